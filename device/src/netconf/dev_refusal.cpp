#include "netconf/dev_refusal.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

namespace octdev {

namespace {

struct Entry {
    RefusalKey key;
    Refusal refusal;
};

constexpr size_t kMaxEntries = 256; // entries nobody takes (another caller's parse) age out

std::mutex g_mutex;
std::deque<Entry> g_entries;
thread_local bool t_no_envelope = false;

} // namespace

RefusalKey refusal_key(const char *text, size_t len) {
    return {std::hash<std::string_view>{}(std::string_view(text, len)), len};
}

void refusal_record(RefusalKey key, Refusal r) {
    std::lock_guard<std::mutex> g(g_mutex);
    if (g_entries.size() >= kMaxEntries) g_entries.pop_front();
    g_entries.push_back({key, std::move(r)});
}

std::optional<Refusal> refusal_take(RefusalKey key) {
    std::lock_guard<std::mutex> g(g_mutex);
    for (auto it = g_entries.begin(); it != g_entries.end(); ++it) {
        if (it->key.hash != key.hash || it->key.len != key.len) continue;
        Refusal r = std::move(it->refusal);
        g_entries.erase(it);
        return r;
    }
    return std::nullopt;
}

bool refusal_no_envelope_take() {
    bool v = t_no_envelope;
    t_no_envelope = false;
    return v;
}

void refusal_no_envelope_mark() { t_no_envelope = true; }

} // namespace octdev
