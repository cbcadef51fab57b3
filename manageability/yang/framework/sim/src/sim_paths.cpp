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
constexpr int k_modes = 10;          // (no model or one of four) x (absolute or relative)

struct Slot {
    const char *addr = nullptr;
    int key = 0;
    const ResolvedPath *path = nullptr;
};

struct ListSlot {
    const char *addr = nullptr;
    std::string text;
    ListsOfPath lists;
};

struct Cache {
    ListSlot list_slots[256];
    std::map<std::string, std::unique_ptr<ResolvedPath>, std::less<>> by_text[k_modes]; // per mode
    Slot slots[k_slots];
    size_t count = 0;
    std::set<std::string, std::less<>> tags;
};

// Per thread, reached through one pointer (cheap thread-local access); released when the thread ends.
struct Holder {
    Cache *c = nullptr;
    ~Holder() { delete c; }
};
thread_local Holder t_cache __attribute__((tls_model("initial-exec")));

Cache &cache() {
    if (!t_cache.c) t_cache.c = new Cache;
    return *t_cache.c;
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
        const bool key = s && s->list && s->is_key(name);
        s = s ? s->child(name) : nullptr;
        r->comps.push_back({name, s ? s->name.c_str() : intern_tag(name), s, key});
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
    auto &texts = c.by_text[key];
    auto it = texts.find(std::string_view(path));
    if (it == texts.end()) {
        if (c.count >= k_max_paths) {
            // Entries are used only during one service call: starting afresh is safe between calls.
            for (Slot &s : c.slots) s = Slot{};
            for (auto &t : c.by_text) t.clear();
            c.count = 0;
        }
        it = texts.emplace(std::string(path), build(path, m, relative)).first;
        ++c.count;
    }
    slot = {path, key, it->second.get()};
    return *it->second;
}

const ListsOfPath &lists_of_path(const char *path) {
    ListSlot &s = cache().list_slots[(reinterpret_cast<uintptr_t>(path) >> 3) % 256];
    if (s.addr == path && s.text == path) return s.lists;
    s.addr = path;
    s.text = path;
    s.lists.any = schema_of_list_path(path);
    for (int m = 0; m < 4; ++m) {
        const SchemaNode *n = schema_at(static_cast<Model>(m), path);
        s.lists.in[m] = n && n->list ? n : nullptr;
    }
    return s.lists;
}

} // namespace yfwsim
