// Keyless paths resolved once: the library passes the same constant path texts
// on every call, so each is split, checked and resolved against the schema once
// per thread. Lookups go by the text's address (its content compared, as a
// buffer may be reused for another text) and then by content.
#include <cstring>
#include <map>
#include <set>

#include "sim_internal.hpp"

namespace yfwsim {
namespace {

constexpr size_t k_max_paths = 4096; // distinct texts kept before the cache starts afresh
constexpr size_t k_max_tags = 16384; // distinct tags interned
constexpr size_t k_slots = 1024;     // address slots

struct Slot {
    const char *addr = nullptr;
    int key = 0;
    const ResolvedPath *path = nullptr;
};

struct Cache {
    std::map<std::string, std::unique_ptr<ResolvedPath>, std::less<>> by_text; // key: mode byte + text
    Slot slots[k_slots];
    std::set<std::string, std::less<>> tags;
};

Cache &cache() {
    thread_local Cache c;
    return c;
}

int mode_of(std::optional<Model> m, bool relative) { return (m ? static_cast<int>(*m) + 1 : 0) * 2 + (relative ? 1 : 0); }

std::unique_ptr<ResolvedPath> build(const char *path, std::optional<Model> m, bool relative) {
    auto r = std::make_unique<ResolvedPath>();
    r->text = path;
    std::string_view p(r->text);
    size_t i = relative ? 0 : 1;
    const SchemaNode *s = (!relative && m) ? schema_root(*m) : nullptr;
    while (i < p.size()) {
        size_t e = p.find('/', i);
        if (e == std::string_view::npos) e = p.size();
        std::string_view name = p.substr(i, e - i);
        if (name.empty() || name.find_first_of("[]") != std::string_view::npos) r->keyless = false;
        s = s ? s->child(name) : nullptr;
        r->comps.push_back({name, s ? s->name.c_str() : intern_tag(name), s});
        i = e + 1;
    }
    return r;
}

} // namespace

const char *intern_tag(std::string_view tag) {
    Cache &c = cache();
    auto it = c.tags.find(tag);
    if (it != c.tags.end()) return it->c_str();
    if (c.tags.size() >= k_max_tags) return nullptr;
    return c.tags.emplace(tag).first->c_str();
}

const ResolvedPath &resolve_path(const char *path, std::optional<Model> m, bool relative) {
    Cache &c = cache();
    const int key = mode_of(m, relative);
    Slot &slot = c.slots[((reinterpret_cast<uintptr_t>(path) >> 3) ^ static_cast<uintptr_t>(key) * 0x9e37) % k_slots];
    if (slot.addr == path && slot.key == key && std::strcmp(slot.path->text.c_str(), path) == 0) return *slot.path;
    std::string k(1, static_cast<char>('a' + key));
    k += path;
    auto it = c.by_text.find(k);
    if (it == c.by_text.end()) {
        if (c.by_text.size() >= k_max_paths) {
            // Entries are used only during one service call: starting afresh is safe between calls.
            for (Slot &s : c.slots) s = Slot{};
            c.by_text.clear();
        }
        it = c.by_text.emplace(std::move(k), build(path, m, relative)).first;
    }
    slot = {path, key, it->second.get()};
    return *it->second;
}

} // namespace yfwsim
