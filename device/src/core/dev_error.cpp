// The names of the core's error tags, and the cut of the client's values a message echoes.
#include "core/dev_error.hpp"

#include <algorithm>

namespace octdev {

const char *err_tag_name(ErrTag tag) {
    switch (tag) {
    case ErrTag::InUse: return "in-use";
    case ErrTag::InvalidValue: return "invalid-value";
    case ErrTag::TooBig: return "too-big";
    case ErrTag::MissingAttr: return "missing-attribute";
    case ErrTag::BadAttr: return "bad-attribute";
    case ErrTag::UnknownAttr: return "unknown-attribute";
    case ErrTag::MissingElem: return "missing-element";
    case ErrTag::BadElem: return "bad-element";
    case ErrTag::UnknownElem: return "unknown-element";
    case ErrTag::UnknownNs: return "unknown-namespace";
    case ErrTag::AccessDenied: return "access-denied";
    case ErrTag::LockDenied: return "lock-denied";
    case ErrTag::ResDenied: return "resource-denied";
    case ErrTag::RollbackFailed: return "rollback-failed";
    case ErrTag::DataExists: return "data-exists";
    case ErrTag::DataMissing: return "data-missing";
    case ErrTag::OpNotSupported: return "operation-not-supported";
    case ErrTag::OpFailed: return "operation-failed";
    case ErrTag::MalformedMsg: return "malformed-message";
    }
    return "operation-failed";
}

namespace {

// The first max bytes of s, not ending inside a UTF-8 sequence.
size_t utf8_cut(std::string_view s, size_t max) {
    if (s.size() <= max) return s.size();
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

void put_clipped(std::string *out, std::string_view run) {
    size_t n = utf8_cut(run, kEchoMax);
    out->append(run.substr(0, n));
    if (n < run.size()) out->append("\u2026");
}

} // namespace

std::string clip_echoes(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), 2 * kEchoMax));
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\'' || c == '"') {
            // a quoted literal, up to its closing quote (or the end of the text)
            size_t end = text.find(c, i + 1);
            std::string_view lit = text.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
            out += c;
            put_clipped(&out, lit);
            if (end == std::string_view::npos) break;
            out += c;
            i = end + 1;
        } else if (c == ' ') {
            out += c;
            ++i;
        } else {
            size_t end = text.find_first_of(" '\"", i);
            if (end == std::string_view::npos) end = text.size();
            put_clipped(&out, text.substr(i, end - i));
            i = end;
        }
    }
    if (out.size() > 16 * kEchoMax) {
        out.resize(utf8_cut(out, 16 * kEchoMax));
        out += "\u2026";
    }
    return out;
}

} // namespace octdev
