// Models, formats, libyang messages and paths.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ye_internal.hpp"

namespace yangedge {

namespace {
// Ties models to their YANG modules and reads a model, format, message or path out of what libyang
// or the input gives. model_of takes the module name of a typed or opaque top node, looks it up
// through model_of_module and then checks the root's name. The message functions share the error
// list kept in the ly_ctx: last_messages leaves it as it is, while take_errors empties it, so
// their order matters.
struct ModelModule {
    Model model;
    const char *module;
};
// module_of_model indexes this table by the enum value, so the rows must stay in the numeric order
// of Model, starting at 0.
const ModelModule k_modules[] = {
    {Model::OpenConfig, kOpenConfigModule},
    {Model::NativeCfg, kNativeCfgModule},
    {Model::NativeOper, kNativeOperModule},
    {Model::PrivateOper, kPrivateOperModule},
};
} // namespace

Model model_of_module(std::string_view module_name, bool *found) {
    for (const auto &m : k_modules)
        if (module_name == m.module) {
            *found = true;
            return m.model;
        }
    *found = false;
    // A placeholder: the caller must test *found before using the model.
    return Model::OpenConfig;
}

const char *module_of_model(Model m) { return k_modules[static_cast<int>(m)].module; }

std::optional<Model> model_of(const lyd_node *top) {
    if (!top) return std::nullopt;
    const char *mod = nullptr;
    const char *name = nullptr;
    if (top->schema) {
        mod = top->schema->module->name;
        name = top->schema->name;
    } else {
        auto *o = reinterpret_cast<const lyd_node_opaq *>(top);
        mod = opaq_module(o);
        name = o->name.name;
    }
    bool found = false;
    Model m = model_of_module(mod ? mod : "", &found);
    // Both parts must match: a known module with a different top-level node gives no model.
    if (!found || std::string_view(name) != yfwsim::model_root_tag(m)) return std::nullopt;
    return m;
}

std::optional<Format> detect_format(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '<') return Format::Xml;
        if (c == '{') return Format::Json;
        return std::nullopt;
    }
    return std::nullopt;
}

void Timings::add(const char *phase, double seconds) {
    uint64_t rss = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        unsigned long size = 0, resident = 0;
        // statm counts pages, the second field being the resident ones: 2560 pages of 4096 bytes
        // give 10485760. If the read fails, rss stays 0.
        if (std::fscanf(f, "%lu %lu", &size, &resident) == 2) rss = uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE));
        std::fclose(f);
    }
    phases.push_back({phase, seconds, rss});
}

std::string last_messages(const ly_ctx *ctx) {
    std::string s;
    for (const ly_err_item *e = ly_err_first(ctx); e; e = e->next) {
        if (!s.empty()) s += "; ";
        s += e->msg ? e->msg : "(no message)";
        if (e->path) s += std::string(" (") + e->path + ")";
    }
    return s.empty() ? std::string("no message from libyang") : s;
}

std::vector<Diag> take_errors(const ly_ctx *ctx) {
    std::vector<Diag> out;
    for (const ly_err_item *e = ly_err_first(ctx); e; e = e->next) {
        if (e->level != LY_LLERR) continue;
        Diag d;
        d.message = e->msg ? e->msg : "(no message)";
        if (e->path) {
            std::string p = e->path;
            // Parser locations read "Data location \"/a:b\", line number 3." or "Line number 3."
            size_t ln = p.find("ine number ");
            // Leaving out the first letter matches both "Line" and "line". The searched text is 11
            // characters long and strtoul stops at the final dot, so "Line number 3." gives 3.
            if (ln != std::string::npos) d.line = static_cast<uint32_t>(std::strtoul(p.c_str() + ln + 11, nullptr, 10));
            size_t q1 = p.find('"');
            size_t q2 = q1 == std::string::npos ? q1 : p.find('"', q1 + 1);
            if (q2 != std::string::npos) d.path = p.substr(q1 + 1, q2 - q1 - 1);
            else if (!p.empty() && p[0] == '/') d.path = p;
        }
        // libyang logs some errors twice.
        if (!out.empty() && out.back().message == d.message && out.back().path == d.path) continue;
        out.push_back(std::move(d));
    }
    // Drops the skipped warnings too; the diagnostics hold their own copies of the text.
    ly_err_clean(const_cast<ly_ctx *>(ctx), nullptr);
    return out;
}

const char *opaq_module(const lyd_node_opaq *o) {
    // A JSON node already carries its module name; otherwise the namespace must resolve to an
    // implemented module, or the result is null.
    if (o->format == LY_VALUE_JSON) return o->name.module_name;
    const lys_module *m = o->name.module_ns ? ly_ctx_get_module_implemented_ns(o->ctx, o->name.module_ns) : nullptr;
    return m ? m->name : nullptr;
}

const char *opaq_ns(const lyd_node_opaq *o) {
    if (o->format != LY_VALUE_JSON) return o->name.module_ns;
    if (!o->name.module_name) return nullptr;
    const lys_module *m = ly_ctx_get_module_implemented(o->ctx, o->name.module_name);
    return m ? m->ns : nullptr;
}

std::string node_path(const lyd_node *n) {
    char *p = lyd_path(n, LYD_PATH_STD, nullptr, 0);
    if (!p) return "";
    std::string s(p);
    std::free(p);
    return s;
}

} // namespace yangedge
