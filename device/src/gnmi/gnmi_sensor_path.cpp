// The sensor-path parser and its gNMI form.
#include "gnmi/gnmi_sensor_path.hpp"

#include <cstring>

namespace octdev::gnmi {

namespace {

bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

class Parser {
public:
    Parser(std::string_view t, std::string *error) : t_(t), error_(error) {}

    bool path(std::vector<SensorElem> *out) {
        skip_space();
        if (t_.size() - i_ == 0) return fail("an empty sensor path");
        accept('/');
        for (;;) {
            if (out->size() == kMaxSensorPathElems)
                return fail("more than " + std::to_string(kMaxSensorPathElems) + " elements");
            SensorElem e;
            if (!elem(&e)) return false;
            out->push_back(std::move(e));
            if (at_end()) return true;
            if (!accept('/')) return fail("'/' or '[' expected");
            if (at_end()) return true; // a trailing slash names the same node
        }
    }

private:
    bool fail(const std::string &what) {
        *error_ = what + " at offset " + std::to_string(i_);
        return false;
    }
    bool at_end() {
        size_t j = i_;
        while (j < t_.size() && (t_[j] == ' ' || t_[j] == '\t')) ++j;
        if (j < t_.size()) return false;
        i_ = j;
        return true;
    }
    void skip_space() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
    }
    bool accept(char c) {
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool ident(std::string *out) {
        if (i_ >= t_.size() || !ident_start(t_[i_])) return fail("a name expected");
        size_t start = i_;
        while (i_ < t_.size() && ident_char(t_[i_])) ++i_;
        *out = std::string(t_.substr(start, i_ - start));
        return true;
    }
    bool elem(SensorElem *e) {
        for (const char *wild : {"...", "*"}) // any levels, any one level
            if (t_.substr(i_, std::strlen(wild)) == wild) {
                i_ += std::strlen(wild);
                e->name = wild;
                return true;
            }
        if (!ident(&e->name)) return false;
        if (accept(':')) {
            e->prefix = std::move(e->name);
            if (!ident(&e->name)) return false;
        }
        while (accept('[')) {
            std::string k, v;
            skip_space();
            if (!ident(&k)) return false;
            if (accept(':') && !ident(&k)) return false; // a prefixed key name: the name counts
            skip_space();
            if (!accept('=')) return fail("'=' expected after the key " + k);
            skip_space();
            if (!value(&v)) return false;
            skip_space();
            if (!accept(']')) return fail("']' expected after the value of " + k);
            for (auto &kv : e->keys)
                if (kv.first == k) return fail("the key " + k + " given twice");
            e->keys.emplace_back(std::move(k), std::move(v));
        }
        return true;
    }
    // 'text' or "text" (XPath literals), else bare up to ']' with "\]" and "\\" escaped.
    bool value(std::string *out) {
        if (i_ < t_.size() && (t_[i_] == '\'' || t_[i_] == '"')) {
            char q = t_[i_++];
            size_t end = t_.find(q, i_);
            if (end == std::string_view::npos) return fail("an unterminated quoted value");
            *out = std::string(t_.substr(i_, end - i_));
            i_ = end + 1;
            return true;
        }
        while (i_ < t_.size() && t_[i_] != ']') {
            if (t_[i_] == '\\' && i_ + 1 < t_.size() && (t_[i_ + 1] == ']' || t_[i_ + 1] == '\\')) ++i_;
            out->push_back(t_[i_++]);
        }
        while (!out->empty() && (out->back() == ' ' || out->back() == '\t')) out->pop_back();
        if (out->empty()) return fail("an empty key value");
        return true;
    }

    std::string_view t_;
    size_t i_ = 0;
    std::string *error_;
};

const lys_module *module_named(const ly_ctx *ctx, const std::string &prefix) {
    if (const lys_module *m = ly_ctx_get_module_implemented(ctx, prefix.c_str())) return m;
    uint32_t idx = 0;
    for (const lys_module *m; (m = ly_ctx_get_module_iter(ctx, &idx));)
        if (m->implemented && m->prefix && prefix == m->prefix) return m;
    return nullptr;
}

// The one implemented module with a top data node of this name, or null.
const lys_module *module_of_top(const ly_ctx *ctx, const std::string &name) {
    const lys_module *found = nullptr;
    uint32_t idx = 0;
    for (const lys_module *m; (m = ly_ctx_get_module_iter(ctx, &idx));) {
        if (!m->implemented || !lys_find_child(nullptr, m, name.c_str(), 0, 0, 0)) continue;
        if (found) return nullptr;
        found = m;
    }
    return found;
}

} // namespace

bool parse_sensor_path(std::string_view text, std::vector<SensorElem> *out, std::string *error) {
    out->clear();
    if (text.size() > kMaxSensorPathBytes) {
        *error = "a sensor path longer than " + std::to_string(kMaxSensorPathBytes) + " bytes";
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) // no configuration holds one; a log would show it
        if ((static_cast<unsigned char>(text[i]) < 0x20 && text[i] != '\t') || text[i] == 0x7f) {
            *error = "a control character at offset " + std::to_string(i);
            return false;
        }
    if (!Parser(text, error).path(out)) {
        out->clear();
        return false;
    }
    return true;
}

::gnmi::Path sensor_gnmi_path(const ly_ctx *ctx, const std::vector<SensorElem> &elems) {
    ::gnmi::Path p;
    for (size_t i = 0; i < elems.size(); ++i) {
        const SensorElem &e = elems[i];
        std::string module;
        if (!e.prefix.empty()) {
            const lys_module *m = module_named(ctx, e.prefix);
            module = m ? m->name : e.prefix;
        } else if (i == 0 && e.name != "telemetry-system") {
            if (const lys_module *m = module_of_top(ctx, e.name)) module = m->name;
        }
        auto *pe = p.add_elem();
        pe->set_name(module.empty() ? e.name : module + ":" + e.name);
        for (auto &[k, v] : e.keys) (*pe->mutable_key())[k] = v;
    }
    return p;
}

} // namespace octdev::gnmi
