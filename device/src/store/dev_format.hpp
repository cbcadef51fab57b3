// The byte formats of the snapshot and the journal (docs/device.md, "The state directory").
//
// snapshot.json: the configuration's JSON text, then one trailer line
//     octdev-snapshot v1 seq=<N> length=<bytes of JSON> crc32=<8 hex digits>
// (a newline separates the two when the JSON does not end with one).
//
// journal: a 24-byte header, "OCTDEVJ1", the seq it continues from (u64), the CRC-32 of those
// 16 bytes (u32), 4 zero bytes; then records, each a 24-byte header and its payload:
//     u32 CRC-32 of the next 20 header bytes | u32 payload length | u64 seq | u8 kind |
//     u8 flags (1 = commit: the last record of its group) | u16 zero | u32 CRC-32 of the payload
// All integers little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/dev_store.hpp"

namespace octdev {

constexpr size_t kJournalHeader = 24;
constexpr size_t kRecordHeader = 24;
constexpr uint32_t kMaxPayload = 1u << 30;

std::string snapshot_encode(const std::string &json, uint64_t seq);
// Checks the snapshot's bytes and cuts them down to its JSON text in place; *error names the
// place of the damage (bytes then unchanged).
bool snapshot_decode(std::string *bytes, uint64_t *seq, std::string *error);

std::string journal_header(uint64_t base_seq);
void record_encode(const StoreRecord &r, bool commit, std::string *out);

struct JournalScan {
    uint64_t base_seq = 0;
    std::vector<StoreRecord> records; // of the complete groups
    std::vector<uint64_t> offsets;    // of each record in the file
    uint64_t good_end = 0;            // end of the last complete group
    bool torn = false;                // bytes after good_end were a group cut off in its write
};
// Reads the journal's bytes: a group cut off at the end is torn (left out, scan.torn); any
// other damage is false with *error naming the byte offset.
bool journal_scan(const std::string &bytes, JournalScan *scan, std::string *error);

} // namespace octdev
