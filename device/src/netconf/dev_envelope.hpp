// The envelope of a framed NETCONF message, checked before libnetconf2 reads it:
// its prolog (declaration, comments, processing instructions, no DTD) and the
// start tag of its root element (name, namespace, message-id). Also the rpc-error
// replies the transport sends on its own.
#pragma once

#include <optional>
#include <string>

namespace octdev {

struct Envelope {
    enum class Kind {
        Element,   // a root element (see name, ns)
        NoElement, // nothing but whitespace, declarations, comments or PIs
        Garbage,   // text that is not an element, or a broken start tag
    };
    Kind kind = Kind::NoElement;
    bool dtd = false;              // a document type declaration came first
    std::string name;              // local name of the root element
    std::string ns;                // its namespace
    std::optional<std::string> message_id; // the attribute's text as written (entities kept)

    bool is(const char *local, const char *ns_uri) const {
        return kind == Kind::Element && name == local && ns == ns_uri;
    }
};

inline constexpr const char *kBaseNs = "urn:ietf:params:xml:ns:netconf:base:1.0";

Envelope envelope_read(const std::string &text);

// Local name of the root element's first child element ("" when there is none).
std::string envelope_child_name(const std::string &text);

// Whether a hello lists the base:1.1 (base:1.0) capability.
bool hello_has_base11(const std::string &hello);
bool hello_has_base10(const std::string &hello);

struct WireError {
    const char *type;      // transport, rpc, protocol, application
    const char *tag;       // RFC 6241 appendix A
    std::string message;
    std::string info;      // XML inside <error-info>, may be empty
    std::string path = {}; // error-path, the instance path of the element at fault; may be empty
};

// What the transport does with a message after the hello: hand it to libnetconf2, answer
// it itself, or end the session (a base:1.0 session cannot be sent malformed-message).
struct Verdict {
    enum class Action { Forward, Reply, End } action;
    WireError error;                        // Reply
    std::optional<std::string> message_id; // Reply: of the refused rpc, if it has one
};
Verdict envelope_verdict(const Envelope &env, bool base11);

// An rpc-reply holding the error; message_id as written in the request, if any.
std::string error_reply(const std::optional<std::string> &message_id, const WireError &e);
// Text with &, <, > and " escaped.
std::string xml_escape(const std::string &text);

} // namespace octdev
