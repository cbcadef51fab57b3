// Refusals found while libnetconf2 parses a message, handed to the transport.
// libnetconf2 answers every failed rpc parse with operation-failed; the parse
// hook records the RFC 6241 error of the failure here under the message's text,
// and the session's transport, which knows the text it handed over, puts that
// error in place of libnetconf2's reply.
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
    bool base11_only; // malformed-message: not for a base:1.0 session
};

struct RefusalKey {
    size_t hash = 0;
    size_t len = 0;
};
RefusalKey refusal_key(const char *text, size_t len);

void refusal_record(RefusalKey key, Refusal r);
// The refusal recorded for this key, removed from the record.
std::optional<Refusal> refusal_take(RefusalKey key);

// Set by the parse hook when a message gets no envelope (libnetconf2 then sends
// no reply to a base:1.0 session); read and cleared by the poll thread.
bool refusal_no_envelope_take();
void refusal_no_envelope_mark();

} // namespace octdev
