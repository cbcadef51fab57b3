#include "netconf/dev_framing.hpp"

#include <algorithm>
#include <cstring>

namespace octdev {

namespace {

constexpr char kEom[] = "]]>]]>";
constexpr size_t kEomLen = sizeof kEom - 1;
constexpr uint64_t kMaxChunk = 4294967295ULL; // RFC 6242's largest chunk-size
constexpr size_t kMaxDigits = 10;

// A buffer that grows past a small size gets room for a whole message at once: one
// reallocation, and no doubling that would copy (and touch) twice the limit.
void grow(std::string &s, size_t more, size_t max) {
    constexpr size_t kSmall = 1 << 20;
    // With a limit of 16 MiB, the first growth past 1 MiB reserves 17 MiB.
    if (s.size() + more > s.capacity() && s.size() + more > kSmall) s.reserve(std::max(s.size() + more, max + kSmall));
}

} // namespace

std::string Framer::frame(const std::string &payload, Mode mode) {
    if (mode == Mode::Eom) return payload + kEom;
    // The size counts bytes: "abc" becomes LF #3 LF abc LF ## LF.
    return "\n#" + std::to_string(payload.size()) + "\n" + payload + "\n##\n";
}

void Framer::frame_into(std::string *out, std::initializer_list<std::string_view> parts, Mode mode) {
    size_t len = 0;
    for (std::string_view p : parts) len += p.size();
    std::string head = mode == Mode::Eom ? "" : "\n#" + std::to_string(len) + "\n";
    const char *tail = mode == Mode::Eom ? kEom : "\n##\n";
    out->reserve(out->size() + head.size() + len + std::strlen(tail));
    *out += head;
    for (std::string_view p : parts) out->append(p.data(), p.size());
    *out += tail;
}

void Framer::append(const char *data, size_t n) {
    grow(buf_, n, max_);
    buf_.append(data, n);
}

Framer::Result Framer::fail(Result r, const char *why) {
    failed_ = r;
    error_ = why;
    return r;
}

// Drops consumed bytes once they are a good part of the buffer.
void Framer::compact() {
    // Erasing moves the unread tail to the front, so waiting for half the buffer keeps the bytes
    // moved no more than those dropped.
    if (pos_ == 0 || pos_ < buf_.size() / 2) return;
    buf_.erase(0, pos_);
    scan_ -= pos_;
    pos_ = 0;
}

Framer::Result Framer::next(std::string *payload) {
    // NeedMore in failed_ stands for "no error so far".
    if (failed_ != Result::NeedMore) return failed_;
    Result r = mode_ == Mode::Eom ? next_eom(payload) : next_chunked(payload);
    compact();
    return r;
}

Framer::Result Framer::next_eom(std::string *payload) {
    if (scan_ < pos_) scan_ = pos_;
    size_t at = buf_.find(kEom, scan_, kEomLen);
    if (at == std::string::npos) {
        // A message of exactly max_ bytes may still lack part of its marker. With a limit of 10,
        // 16 bytes wait and 17 fail.
        if (buf_.size() - pos_ > max_ + kEomLen) return fail(Result::TooBig, "message larger than the limit");
        // The marker may be split between two appends, so the last 5 bytes are searched again:
        // after 100 bytes without a match, the search resumes at 95.
        scan_ = buf_.size() > kEomLen ? std::max(pos_, buf_.size() - kEomLen + 1) : pos_;
        return Result::NeedMore;
    }
    if (at - pos_ > max_) return fail(Result::TooBig, "message larger than the limit");
    payload->assign(buf_, pos_, at - pos_);
    pos_ = at + kEomLen;
    scan_ = pos_;
    return Result::Message;
}

// chunked-message = 1*chunk end-of-chunks; chunk = LF HASH chunk-size LF chunk-data;
// end-of-chunks = LF HASH HASH LF; chunk-size = 1-9 followed by 0-9, at most 4294967295.
Framer::Result Framer::next_chunked(std::string *payload) {
    for (;;) {
        const char *p = buf_.data() + pos_;
        size_t avail = buf_.size() - pos_;
        if (chunk_left_) { // the data of a chunk goes over as it comes
            size_t take = static_cast<size_t>(std::min<uint64_t>(chunk_left_, avail));
            grow(chunks_, take, max_);
            chunks_.append(p, take);
            pos_ += take;
            chunk_left_ -= take;
            if (chunk_left_) return Result::NeedMore;
            continue;
        }
        // The header is checked byte by byte so that a wrong one fails early. pos_ stays at its
        // start until it is complete, and the next call parses it again.
        if (avail < 1) return Result::NeedMore;
        if (p[0] != '\n') return fail(Result::BadFraming, "expected a chunk header");
        if (avail < 2) return Result::NeedMore;
        if (p[1] != '#') return fail(Result::BadFraming, "expected a chunk header");
        if (avail < 3) return Result::NeedMore;
        if (p[2] == '#') {
            if (avail < 4) return Result::NeedMore;
            if (p[3] != '\n') return fail(Result::BadFraming, "bad end-of-chunks marker");
            if (chunks_.empty()) return fail(Result::BadFraming, "end-of-chunks before any chunk");
            payload->swap(chunks_);
            chunks_.clear();
            pos_ += 4;
            return Result::Message;
        }
        if (p[2] < '1' || p[2] > '9') return fail(Result::BadFraming, "bad chunk size");
        uint64_t size = 0;
        size_t i = 2;
        for (; i < avail && p[i] >= '0' && p[i] <= '9'; ++i) {
            if (i - 2 >= kMaxDigits) return fail(Result::BadFraming, "chunk size too long");
            size = size * 10 + static_cast<uint64_t>(p[i] - '0');
        }
        if (i == avail) {
            if (i - 2 > kMaxDigits) return fail(Result::BadFraming, "chunk size too long");
            return Result::NeedMore;
        }
        if (p[i] != '\n') return fail(Result::BadFraming, "bad chunk size");
        if (size > kMaxChunk) return fail(Result::BadFraming, "chunk size above 4294967295");
        // Checked before the data arrives: with a limit of 100 and 60 bytes collected, a chunk of
        // 41 fails at its header.
        if (chunks_.size() + size > max_) return fail(Result::TooBig, "message larger than the limit");
        pos_ += i + 1;
        chunk_left_ = size;
    }
}

} // namespace octdev
