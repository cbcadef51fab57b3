// Refusals found while libnetconf2 parses a message, handed to the transport.
// libnetconf2 answers every failed rpc parse with operation-failed (or, with no
// envelope, malformed-message without message-id); the parse hook records the
// RFC 6241 error of the failure here under the message's text, and the session's
// transport, which knows the text it handed over and the rpc's message-id, puts
// that error in place of libnetconf2's reply.
#pragma once

#include <optional>
#include <string>

#include "netconf/dev_envelope.hpp"

namespace octdev {

struct Refusal {
    const char *type;
    const char *tag;
    std::string message;
    std::string info;
    bool base11_only; // malformed-message: a base:1.0 session keeps libnetconf2's reply ...
    bool ends_base10; // ... or, when the rpc had no envelope, ends
    std::string path = {}; // error-path, "" when unknown
};

struct RefusalKey {
    size_t hash = 0;
    size_t len = 0;
};
RefusalKey refusal_key(const char *text, size_t len);

void refusal_record(RefusalKey key, Refusal r);
// The refusal recorded for this key, removed from the record.
std::optional<Refusal> refusal_take(RefusalKey key);

// What becomes of libnetconf2's reply to the message of key in a session of the given base.
struct ReplyFix {
    enum class Action { Keep, Replace, End } action = Action::Keep;
    std::string reply; // Replace
};
ReplyFix refusal_fix(RefusalKey key, const std::optional<std::string> &message_id, bool base11);

} // namespace octdev
