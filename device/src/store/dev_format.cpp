// Encoding and checking of the snapshot and journal formats: see dev_format.hpp.
#include "store/dev_format.hpp"

#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace octdev {

namespace {

uint32_t crc(const char *p, size_t n) {
    return uint32_t(crc32_z(0, reinterpret_cast<const Bytef *>(p), n));
}

// Lowest byte first, whatever the machine's own order: put(out, 0x0102, 4) appends 02 01 00 00.
void put(std::string *out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(char((v >> (8 * i)) & 0xff));
}

uint64_t get(const char *p, int bytes) {
    uint64_t v = 0;
    // Starts at the highest byte, the last one stored. The uint8_t cast keeps bytes from 0x80 up
    // from being sign-extended into the bits above.
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(p[i]);
    return v;
}

// Used for writing and for checking, so both sides share one spelling. The longest line, with two
// 20-digit numbers, is 87 characters and fits the buffer.
std::string trailer(uint64_t seq, size_t length, uint32_t sum) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "octdev-snapshot v1 seq=%" PRIu64 " length=%zu crc32=%08x\n", seq, length, sum);
    return buf;
}

std::string separator(const std::string &json) { return !json.empty() && json.back() != '\n' ? "\n" : ""; }

bool all_zero(const std::string &b, size_t from) {
    for (size_t i = from; i < b.size(); ++i)
        if (b[i]) return false;
    return true;
}

std::string at(uint64_t off) { return "byte " + std::to_string(off); }

} // namespace

std::string snapshot_encode(const std::string &json, uint64_t seq) {
    // length and checksum cover the JSON alone, without the separator: "{}" is stored with
    // length=2 and its trailer starts at byte 3.
    return json + separator(json) + trailer(seq, json.size(), crc(json.data(), json.size()));
}

bool snapshot_decode(std::string *bytes, uint64_t *seq, std::string *error) {
    const std::string &b = *bytes;
    if (b.empty() || b.back() != '\n') {
        *error = "no trailer line at the end (" + at(b.size()) + ")";
        return false;
    }
    // The search starts before the final newline, which ends the trailer itself. With no earlier
    // newline the trailer is the whole file, as for an empty text.
    size_t nl = b.size() >= 2 ? b.rfind('\n', b.size() - 2) : std::string::npos;
    size_t start = nl == std::string::npos ? 0 : nl + 1;
    std::string line = b.substr(start);
    uint64_t s = 0;
    size_t length = 0;
    unsigned sum = 0;
    // sscanf accepts looser spellings than the encoder writes, so the line is printed again from
    // the parsed values and has to match exactly: "seq=007" parses as 7 but is refused.
    if (std::sscanf(line.c_str(), "octdev-snapshot v1 seq=%" SCNu64 " length=%zu crc32=%8x", &s, &length, &sum) != 3 ||
        trailer(s, length, sum) != line) {
        *error = "the trailer line at " + at(start) + " is not a snapshot trailer";
        return false;
    }
    // Recomputes whether the encoder added a newline. For "{}" length is 2 and b[1] is not a
    // newline, so start has to be 3; for "{}\n" length and start are both 3.
    bool separated = length > 0 && length <= start && b[length - 1] != '\n';
    if (length > start || start != length + (separated ? 1 : 0)) {
        *error = "the trailer at " + at(start) + " says the text is " + std::to_string(length) +
                 " bytes long, but it ends at " + at(start);
        return false;
    }
    if (crc(b.data(), length) != sum) {
        *error = "the text (bytes 0 to " + std::to_string(length) + ") does not match its checksum";
        return false;
    }
    // b refers to *bytes, so the cut comes after the last check; every failure above leaves the
    // bytes and *seq as they were.
    bytes->resize(length);
    *seq = s;
    return true;
}

std::string journal_header(uint64_t base_seq) {
    std::string h = "OCTDEVJ1";
    put(&h, base_seq, 8);
    put(&h, crc(h.data(), 16), 4);
    put(&h, 0, 4);
    return h;
}

void record_encode(const StoreRecord &r, bool commit, std::string *out) {
    std::string h;
    put(&h, r.payload.size(), 4);
    put(&h, r.seq, 8);
    put(&h, uint8_t(r.kind), 1);
    put(&h, commit ? 1 : 0, 1);
    put(&h, 0, 2);
    // The payload's checksum is part of the 20 bytes that the header checksum covers, so a header
    // can be verified before its payload is looked at.
    put(&h, crc(r.payload.data(), r.payload.size()), 4);
    put(out, crc(h.data(), h.size()), 4);
    out->append(h);
    out->append(r.payload);
}

// Tells a write that stopped short from damage. A tail that ends too early or is all zeros ends
// the loop and counts as torn; a complete record that fails a check refuses the whole journal. On
// false *scan may be partly filled.
bool journal_scan(const std::string &b, JournalScan *scan, std::string *error) {
    *scan = JournalScan{};
    if (b.size() < kJournalHeader || b.compare(0, 8, "OCTDEVJ1") != 0 ||
        get(b.data() + 16, 4) != crc(b.data(), 16)) {
        *error = "no valid journal header at byte 0";
        return false;
    }
    scan->base_seq = get(b.data() + 8, 8);
    scan->good_end = kJournalHeader;
    size_t pos = kJournalHeader, pending = 0; // records of the group being read
    uint64_t last = 0;
    while (pos < b.size()) {
        const char *h = b.data() + pos;
        if (b.size() - pos < kRecordHeader) break; // cut inside a header
        if (get(h, 4) != crc(h + 4, kRecordHeader - 4)) {
            if (all_zero(b, pos)) break; // space the file system had allotted, never written
            *error = "the record header at " + at(pos) + " does not match its checksum";
            return false;
        }
        uint64_t len = get(h + 4, 4), seq = get(h + 8, 8), kind = get(h + 16, 1), flags = get(h + 17, 1);
        // The header has passed its checksum here, so a length past the end means a short file,
        // not a wrong number. Subtracting from the size avoids overflow in pos + len.
        if (len > b.size() - pos - kRecordHeader) break; // cut inside the payload
        std::string where = "the record at " + at(pos) + " (seq " + std::to_string(seq) + ")";
        if (get(h + 20, 4) != crc(h + kRecordHeader, len)) {
            *error = where + " does not match its checksum";
            return false;
        }
        if (kind < 1 || kind > 3 || flags > 1) {
            *error = where + " has an unknown kind or flags";
            return false;
        }
        // Equal numbers may follow each other. A Change has to lie after base_seq, but reserved
        // records may be older, since a compaction carries them over: with base_seq 10, a
        // Candidate at 7 passes and a Change at 10 does not.
        if (seq < last || (seq <= scan->base_seq && kind == uint8_t(RecordKind::Change))) {
            *error = where + " is out of order";
            return false;
        }
        last = seq;
        scan->records.push_back({RecordKind(kind), seq, b.substr(pos + kRecordHeader, len)});
        scan->offsets.push_back(pos);
        ++pending;
        pos += kRecordHeader + len;
        if (flags & 1) {
            pending = 0;
            scan->good_end = pos;
        }
    }
    // Drops the records read after the last commit flag. Three records with the flag on the second
    // leave pending at 1, so two stay and good_end is the end of the second.
    scan->records.resize(scan->records.size() - pending);
    scan->offsets.resize(scan->records.size());
    scan->torn = scan->good_end < b.size();
    return true;
}

} // namespace octdev
