/*
 * Keeps a bounded queue of parse errors, guarded by one mutex, and decides what they do to a
 * reply. refusal_record files an error under a key built from the message text; refusal_fix, given
 * the key of the same text, takes the entry out and answers replace, end or keep. Both sides must
 * build the key with refusal_key, or nothing is found and the reply is kept.
 */
#include "netconf/dev_refusal.hpp"

#include <cstring>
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

} // namespace

RefusalKey refusal_key(const char *text, size_t len) {
    len = strnlen(text, len); // libyang reads the text as a C string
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

ReplyFix refusal_fix(RefusalKey key, const std::optional<std::string> &message_id, bool base11) {
    std::optional<Refusal> r = refusal_take(key);
    if (!r) return {};
    // Tested first because an entry with both flags set has to end the session, while the next
    // line would keep the reply.
    if (!base11 && r->ends_base10) return {ReplyFix::Action::End, ""};
    if (!base11 && r->base11_only) return {};
    return {ReplyFix::Action::Replace, error_reply(message_id, {r->type, r->tag, r->message, r->info, r->path})};
}

} // namespace octdev
