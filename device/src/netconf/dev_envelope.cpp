/*
 * Scans a NETCONF message as plain text, up to the end of its root start tag, and decides whether
 * it can go on to the library. envelope_read() walks the prolog with a Reader and fills an
 * Envelope; envelope_verdict() turns that into forward, reply or end, and error_reply() writes the
 * reply. The message-id travels through all three as written, entities included, so it can be
 * echoed without decoding. The body of the message is not checked here. The hello and child-name
 * helpers search the text on their own and do not need an Envelope.
 */
#include "netconf/dev_envelope.hpp"

#include <cctype>
#include <cstring>
#include <map>

namespace octdev {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// A colon counts as a name character, so a prefixed name is read in one piece; '\0' does not,
// since peek() returns it at the end.
bool is_name_char(char c) {
    return !is_space(c) && c != '>' && c != '/' && c != '=' && c != '<' && c != '"' && c != '\'' && c != '\0';
}

// A cursor over the text. It holds a reference, so the string must outlive the reader.
class Reader {
public:
    explicit Reader(const std::string &t) : t_(t) {}
    bool at_end() const { return i_ >= t_.size(); }
    bool starts(const char *s) const { return t_.compare(i_, std::strlen(s), s) == 0; }
    void skip_space() {
        while (i_ < t_.size() && is_space(t_[i_])) ++i_;
    }
    // Moves past the next occurrence of s; false when there is none.
    bool skip_past(const char *s) {
        size_t at = t_.find(s, i_);
        if (at == std::string::npos) return false;
        i_ = at + std::strlen(s);
        return true;
    }
    // The internal subset's brackets may hold '>' in declarations.
    bool skip_doctype() {
        // A '[' before the first '>' opens an internal subset, and the search resumes at its ']'.
        // A '[' after that '>' belongs to later content and is ignored.
        size_t gt = t_.find('>', i_), open = t_.find('[', i_);
        if (open != std::string::npos && (gt == std::string::npos || open < gt)) {
            size_t close = t_.find(']', open);
            if (close == std::string::npos) return false;
            i_ = close;
        }
        return skip_past(">");
    }
    std::string name() {
        size_t start = i_;
        while (i_ < t_.size() && is_name_char(t_[i_])) ++i_;
        return t_.substr(start, i_ - start);
    }
    bool attr_value(std::string *out) {
        // The value ends at the same quote that opened it, so the other kind may stand inside.
        if (at_end() || (t_[i_] != '"' && t_[i_] != '\'')) return false;
        char q = t_[i_++];
        size_t end = t_.find(q, i_);
        if (end == std::string::npos) return false;
        *out = t_.substr(i_, end - i_);
        i_ = end + 1;
        return true;
    }
    char peek() const { return at_end() ? '\0' : t_[i_]; }
    // Has no bounds check: callers step over a character they have already seen.
    void advance() { ++i_; }

private:
    const std::string &t_;
    size_t i_ = 0;
};

std::string local_of(const std::string &qname) {
    size_t c = qname.find(':');
    return c == std::string::npos ? qname : qname.substr(c + 1);
}
// Without a colon the prefix is empty, which is also the key of the default namespace in
// read_start_tag().
std::string prefix_of(const std::string &qname) {
    size_t c = qname.find(':');
    return c == std::string::npos ? std::string() : qname.substr(0, c);
}

// An attribute value as XML allows it: no '<', and each '&' starting a reference.
bool well_formed_value(const std::string &v) {
    // The message-id is later copied into a reply undecoded, so a raw '<' or a bare '&' let
    // through here would break that reply. "a&#38;b" passes; "a&b" and "&;" do not.
    if (v.find('<') != std::string::npos) return false;
    for (size_t at = v.find('&'); at != std::string::npos; at = v.find('&', at + 1)) {
        size_t i = at + 1;
        while (i < v.size() && (std::isalnum(static_cast<unsigned char>(v[i])) || v[i] == '#')) ++i;
        if (i == at + 1 || i >= v.size() || v[i] != ';') return false;
    }
    return true;
}

// The root start tag, the reader standing on its '<'.
Envelope read_start_tag(Reader &r, Envelope env) {
    r.advance();
    std::string qname = r.name();
    if (qname.empty()) return env.kind = Envelope::Kind::Garbage, env;
    std::map<std::string, std::string> ns; // prefix ("" = default) -> namespace
    std::optional<std::string> message_id;
    for (;;) {
        r.skip_space();
        char c = r.peek();
        // Both '>' and '/>' end the tag; the comma expression steps over the slash to look at what
        // follows it.
        if (c == '>' || (c == '/' && (r.advance(), r.peek() == '>'))) break;
        std::string attr = r.name();
        r.skip_space();
        // At the end of the text name() is empty, so an unfinished tag leaves the loop here as
        // Garbage.
        if (attr.empty() || r.peek() != '=') return env.kind = Envelope::Kind::Garbage, env;
        r.advance();
        r.skip_space();
        std::string value;
        if (!r.attr_value(&value) || !well_formed_value(value)) return env.kind = Envelope::Kind::Garbage, env;
        if (attr == "xmlns") ns[""] = value;
        else if (attr.rfind("xmlns:", 0) == 0) ns[attr.substr(6)] = value;
        else if (attr == "message-id") message_id = value; // unprefixed: the rpc element's own
    }
    env.kind = Envelope::Kind::Element;
    env.name = local_of(qname);
    // Looked up after the loop because the xmlns attribute may come after others in the tag. An
    // undeclared prefix leaves env.ns empty, and the rpc test in envelope_verdict() then fails.
    auto it = ns.find(prefix_of(qname));
    if (it != ns.end()) env.ns = it->second;
    env.message_id = message_id;
    return env;
}

} // namespace

Envelope envelope_read(const std::string &text) {
    Reader r(text);
    Envelope env;
    for (;;) {
        r.skip_space();
        if (r.at_end()) return env; // NoElement
        if (r.starts("<?")) {
            if (!r.skip_past("?>")) return env.kind = Envelope::Kind::Garbage, env;
        } else if (r.starts("<!--")) {
            if (!r.skip_past("-->")) return env.kind = Envelope::Kind::Garbage, env;
        } else if (r.starts("<!DOCTYPE")) {
            // Set before the skip, so a declaration that is cut short is still reported as a DTD.
            env.dtd = true;
            if (!r.skip_doctype()) return env.kind = Envelope::Kind::Garbage, env;
        } else if (r.peek() == '<') {
            return read_start_tag(r, env);
        } else {
            env.kind = Envelope::Kind::Garbage;
            return env;
        }
    }
}

std::string envelope_child_name(const std::string &text) {
    size_t root = text.find('<');
    // Steps over the declaration and other prolog markup to the first '<' that opens an element.
    while (root != std::string::npos && (text.compare(root, 2, "<?") == 0 || text.compare(root, 2, "<!") == 0))
        root = text.find('<', root + 1);
    size_t child = root == std::string::npos ? root : text.find('<', root + 1);
    while (child != std::string::npos && text.compare(child, 4, "<!--") == 0) child = text.find('<', text.find("-->", child));
    // A '/' after the '<' is an end tag, so the root has no child element.
    if (child == std::string::npos || child + 1 >= text.size() || text[child + 1] == '/') return "";
    // Copies at most 256 characters, enough for a name, rather than the rest of a message that may
    // be large. tail must stay a named variable, as the reader refers to it.
    std::string tail = text.substr(child, 256);
    Reader r(tail);
    r.advance();
    return local_of(r.name());
}

namespace {

// <capability> elements (any prefix) whose text, trimmed, is the URI.
bool hello_has(const std::string &hello, const std::string &uri) {
    for (size_t at = hello.find(uri); at != std::string::npos; at = hello.find(uri, at + 1)) {
        size_t before = at;
        while (before > 0 && is_space(hello[before - 1])) --before;
        size_t after = at + uri.size();
        while (after < hello.size() && is_space(hello[after])) ++after;
        // The URI must fill the whole text between two tags; one followed by more characters, such
        // as a '?' and parameters, is passed over.
        if (before == 0 || hello[before - 1] != '>' || after >= hello.size() || hello[after] != '<') continue;
        // before - 1 is the index of the '>', so the name has before - 2 - open characters. For an
        // nc:capability tag at offset 0, the '>' is at 14 and before is 15, which gives 13
        // characters, and local_of() drops the prefix.
        size_t open = hello.rfind('<', before - 1);
        if (open != std::string::npos && local_of(hello.substr(open + 1, before - 2 - open)) == "capability") return true;
    }
    return false;
}

} // namespace

bool hello_has_base11(const std::string &hello) { return hello_has(hello, "urn:ietf:params:netconf:base:1.1"); }
bool hello_has_base10(const std::string &hello) { return hello_has(hello, "urn:ietf:params:netconf:base:1.0"); }

Verdict envelope_verdict(const Envelope &env, bool base11) {
    using A = Verdict::Action;
    bool element = env.kind == Envelope::Kind::Element;
    // A DTD is refused even when a proper rpc follows it, and it takes precedence in the message
    // text. The namespace is the same for base:1.0 and base:1.1 sessions.
    if (!element || env.dtd || !env.is("rpc", kBaseNs)) {
        const char *why = env.dtd ? "a document type declaration is not allowed"
                          : element ? "the message is not an rpc"
                                    : "the message holds no element";
        if (!base11) return {A::End, {"rpc", "malformed-message", why, ""}, std::nullopt};
        return {A::Reply, {"rpc", "malformed-message", why, ""}, element ? env.message_id : std::nullopt};
    }
    // Unlike a malformed message, a missing message-id is answered in both protocol versions, and
    // the session goes on.
    if (!env.message_id)
        return {A::Reply,
                {"rpc", "missing-attribute", "the rpc has no message-id",
                 "<bad-attribute>message-id</bad-attribute><bad-element>rpc</bad-element>"},
                std::nullopt};
    return {A::Forward, {"", "", "", ""}, env.message_id};
}

// Works one character at a time into a new string, so the '&' of an inserted entity is not escaped
// again. Apostrophes stay as they are, so the result fits an attribute only in double quotes.
std::string xml_escape(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string error_reply(const std::optional<std::string> &message_id, const WireError &e) {
    std::string out = std::string("<rpc-reply xmlns=\"") + kBaseNs + "\"";
    if (message_id) {
        std::string id = *message_id;
        // The id is still in its escaped form, and xml_escape() would escape its entities twice.
        // Just the double quote needs care, as the request may have used single quotes around it.
        // The replacement holds no '"', so searching again from the same place ends.
        for (size_t at = id.find('"'); at != std::string::npos; at = id.find('"', at))
            id.replace(at, 1, "&quot;");
        out += " message-id=\"" + id + "\"";
    }
    // Keep the order of the elements below: the schema in RFC 6241 defines rpc-error as a
    // sequence.
    out += "><rpc-error><error-type>";
    out += e.type;
    out += "</error-type><error-tag>";
    out += e.tag;
    out += "</error-tag><error-severity>error</error-severity>";
    if (!e.path.empty()) out += "<error-path>" + xml_escape(e.path) + "</error-path>";
    out += "<error-message xml:lang=\"en\">";
    out += xml_escape(e.message) + "</error-message>";
    // info is XML already and goes in unescaped, so whoever fills it must escape any text inside.
    if (!e.info.empty()) out += "<error-info>" + e.info + "</error-info>";
    out += "</rpc-error></rpc-reply>";
    return out;
}

} // namespace octdev
