// Message framing of a NETCONF session's input (RFC 6242): end-of-message
// markers before and without base:1.1, chunks after a 1.1 hello. Only complete,
// well-framed messages within the size limit come out; a bad chunk header or an
// oversized message is an error that ends the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace octdev {

class Framer {
public:
    enum class Mode { Eom, Chunked };
    enum class Result { NeedMore, Message, BadFraming, TooBig };

    explicit Framer(size_t max_message) : max_(max_message) {}

    // Framing of the next message (the bytes already held are read in it).
    void set_mode(Mode m) { mode_ = m; }
    Mode mode() const { return mode_; }
    // Appends received bytes; call next() until it answers NeedMore.
    void append(const char *data, size_t n);
    // One complete message's text in *payload, or what stops the reading. After an
    // error the framer holds its state and keeps answering it.
    Result next(std::string *payload);
    // Bytes held of a message not yet complete (0 between messages).
    size_t partial() const { return chunks_.size() + buf_.size() - pos_; }
    // Why the last BadFraming was answered.
    const std::string &error() const { return error_; }

    // The payload framed for the other side of the given mode (one chunk).
    static std::string frame(const std::string &payload, Mode mode);
    // The payload made of the parts in turn, framed so (one chunk), appended to *out.
    static void frame_into(std::string *out, std::initializer_list<std::string_view> parts, Mode mode);

private:
    Result next_eom(std::string *payload);
    Result next_chunked(std::string *payload);
    Result fail(Result r, const char *why);
    void compact();

    size_t max_;
    Mode mode_ = Mode::Eom;
    std::string buf_;
    size_t pos_ = 0;       // start of the message being read
    size_t scan_ = 0;      // EOM: where the marker search goes on
    std::string chunks_;   // chunked: the data of the current message's chunks so far
    uint64_t chunk_left_ = 0; // chunked: bytes of the current chunk not yet read
    Result failed_ = Result::NeedMore;
    std::string error_;
};

} // namespace octdev
