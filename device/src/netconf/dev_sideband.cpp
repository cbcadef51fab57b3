#include "netconf/dev_sideband.hpp"

#include <cstdlib>
#include <mutex>
#include <random>
#include <unordered_map>

namespace octdev::sideband {

namespace {

std::mutex g_mutex;
std::unordered_map<uint32_t, Text> g_slots;

} // namespace

void open(uint32_t sid) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_slots.emplace(sid, Text{});
}

void close(uint32_t sid) {
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = g_slots.find(sid);
    if (it == g_slots.end()) return;
    std::free(it->second.data);
    g_slots.erase(it);
}

bool put(uint32_t sid, char *text, size_t len) {
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = g_slots.find(sid);
    if (it == g_slots.end()) return false;
    std::free(it->second.data); // a reply that never came out
    it->second = Text{text, len};
    return true;
}

const std::string &marker() {
    // a namespace of the process's own: no element of the data or of a request has it
    static const std::string m = [] {
        std::random_device rd;
        return "<reply-text xmlns=\"urn:octelemetry:reply-text:" + std::to_string(rd()) + "-" + std::to_string(rd()) +
               "\"/>";
    }();
    return m;
}

Text take(uint32_t sid) {
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = g_slots.find(sid);
    if (it == g_slots.end()) return {};
    Text t = it->second;
    it->second = Text{};
    return t;
}

} // namespace octdev::sideband
