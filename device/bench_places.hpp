// Sensor groups of a generated OpenConfig configuration (NETCONF XML) by their place in the
// list, for benchmarks of edits of the first, a middle and the last entry: the groups in
// the file's order, and which of them no subscription names (those can be deleted).
#pragma once

#include <set>
#include <string>
#include <vector>

namespace bench {

struct GroupPlaces {
    std::vector<std::string> groups;       // in the configuration's order
    std::vector<std::string> unreferenced; // the same order, only groups no profile names

    // Parses the compact XML of tools/gen-oc-config: an entry is "<sensor-group><sensor-group-id>",
    // a profile's reference "<sensor-group>NAME</sensor-group>".
    explicit GroupPlaces(const std::string &xml) {
        const std::string open = "<sensor-group>", id = "<sensor-group-id>";
        std::set<std::string> named;
        for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
            size_t v = at + open.size();
            if (!xml.compare(v, id.size(), id)) {
                size_t s = v + id.size(), e = xml.find('<', s);
                if (e != std::string::npos) groups.push_back(xml.substr(s, e - s));
            } else if (size_t e = xml.find('<', v); e != std::string::npos && e > v) {
                named.insert(xml.substr(v, e - v));
            }
        }
        for (const std::string &g : groups)
            if (!named.count(g)) unreferenced.push_back(g);
    }
    // The i-th unreferenced group from the start, from the middle, or from the end backwards
    // (empty when there are not that many).
    std::string deletable(int place, size_t i) const {
        size_t n = unreferenced.size(), from = place == 0 ? 0 : place == 1 ? n / 2 : 0;
        if (place == 2) return i < n ? unreferenced[n - 1 - i] : "";
        return from + i < n ? unreferenced[from + i] : "";
    }
};

inline const char *place_name(int place) { return place == 0 ? "first" : place == 1 ? "middle" : "last"; }

} // namespace bench
