/*
 * Holds the device's running configuration, operational and private trees, and serves reads,
 * edits, validation and the configuration lock on them. Trees are kept in the native model;
 * OpenConfig nodes pass through the translator, on the way out in read and on the way in through
 * native_edit_of. An edit works on a copy of the running tree, which replaces the original only
 * after it has been checked and saved. data_mutex_ guards the trees, with shared readers and one
 * writer, while lock_mutex_ guards only the id of the session holding the lock.
 */
#include "dev_device.hpp"

#include <cstring>

#include "dev_edit.hpp"
#include "dev_filter.hpp"
#include "dev_integrity.hpp"
#include "dev_store.hpp"
#include "dev_translator.hpp"

namespace octdev {

namespace {

// A node without a schema belongs to no module here, so native_edit_of refuses it unless its
// namespace is the OpenConfig one.
bool in_module(const lyd_node *n, const char *module) {
    return n->schema ? !std::strcmp(n->schema->module->name, module) : false;
}

bool oc_node(const lyd_node *n) { return tree_ns(n) == std::string(Translator::kOcNs); }

lyd_node *dup_all(const lyd_node *t) {
    lyd_node *d = nullptr;
    if (t) lyd_dup_siblings(t, nullptr, LYD_DUP_RECURSIVE, &d);
    return d;
}

// Takes over more and its siblings. libyang may place the new nodes ahead of the current first
// one, so the insert also updates *to, which has to stay the head of the list.
void append(lyd_node **to, lyd_node *more) {
    if (!more) return;
    if (!*to) *to = more;
    else lyd_insert_sibling(*to, more, to);
}

} // namespace

// The context and the translator are borrowed: the destructor frees only the trees, and these must
// be freed while the context still exists.
Device::Device(ly_ctx *ctx, std::string state_dir, Translator *translator)
    : ctx_(ctx), dir_(std::move(state_dir)), translator_(translator) {}

Device::~Device() {
    lyd_free_all(running_);
    lyd_free_all(oper_);
    lyd_free_all(priv_);
}

// Stops at the first file that fails; trees loaded before it stay and are freed by the destructor.
// No mutex is taken, so this has to finish before other threads use the object.
bool Device::load(std::string *error) {
    return store_load(ctx_, dir_, StoreFile::Running, &running_, error) &&
           store_load(ctx_, dir_, StoreFile::Operational, &oper_, error) &&
           store_load(ctx_, dir_, StoreFile::Private, &priv_, error);
}

MaybeError Device::read_native(bool has_filter, const lyd_node *filter, bool with_state, lyd_node **out) {
    // Without with_state only the running configuration is read; the null entries are skipped
    // below.
    const lyd_node *sources[] = {running_, with_state ? oper_ : nullptr, with_state ? priv_ : nullptr};
    for (const lyd_node *src : sources) {
        if (!src) continue;
        if (!has_filter) {
            append(out, dup_all(src));
        } else if (!filter_apply(filter, src, out)) {
            return rpc_error(NC_ERR_OP_FAILED, "", "cannot build the reply");
        }
    }
    return std::nullopt;
}

MaybeError Device::read(bool has_filter, const lyd_node *filter, bool with_state, lyd_node **out) {
    *out = nullptr;
    // Held until the return, so the native and the OpenConfig part of one reply describe the same
    // state and no edit frees running_ meanwhile.
    std::shared_lock<std::shared_mutex> g(data_mutex_);
    // native nodes of the filter select from the native trees; OpenConfig nodes go to the translator
    lyd_node *native_filter = nullptr, *oc_filter = nullptr;
    bool wants_oc = !has_filter, wants_native = !has_filter;
    // A node without a namespace counts for both sides, while a filter of OpenConfig nodes alone
    // skips the native trees. A filter that is present but has no nodes selects nothing, unlike an
    // absent one, which selects everything.
    for (const lyd_node *f = filter; has_filter && f; f = f->next) {
        bool oc = oc_node(f) || tree_ns(f).empty();
        bool native = !oc_node(f);
        wants_oc = wants_oc || oc;
        wants_native = wants_native || native;
    }
    (void)native_filter;
    (void)oc_filter;
    if (wants_native)
        if (MaybeError e = read_native(has_filter, filter, with_state, out)) return e;
    if (wants_oc && translator_) {
        lyd_node *oc = nullptr;
        MaybeError e = translator_->read_oc(running_, with_state ? oper_ : nullptr, with_state ? priv_ : nullptr,
                                            has_filter, filter, with_state, &oc);
        if (e) {
            // The native part is already in *out, so it is dropped: a failed translation gives no
            // partial reply.
            lyd_free_all(*out);
            *out = nullptr;
            return e;
        }
        append(out, oc);
    }
    return std::nullopt;
}

// Turns each top-level node into native form: native ones are copied, OpenConfig ones translated
// against the running tree, and others refused. The caller must hold data_mutex_ because running_
// is read, and must free *native even on an error.
MaybeError Device::native_edit_of(const lyd_node *config, Op default_op, lyd_node **native) {
    *native = nullptr;
    for (const lyd_node *n = config; n; n = n->next) {
        if (in_module(n, kNativeCfgModule)) {
            lyd_node *d = nullptr;
            if (lyd_dup_single(n, nullptr, LYD_DUP_RECURSIVE, &d) != LY_SUCCESS)
                return rpc_error(NC_ERR_OP_FAILED, tree_path(n), "cannot copy the edit");
            append(native, d);
        } else if (oc_node(n) && translator_) {
            lyd_node *t = nullptr;
            if (MaybeError e = translator_->edit_to_native(n, default_op, running_, &t)) return e;
            append(native, t);
        } else {
            return rpc_error(NC_ERR_UNKNOWN_ELEM, tree_path(n),
                             std::string("not a configuration this device keeps: ") + tree_name(n));
        }
    }
    return std::nullopt;
}

// Leaves running_ untouched: on success the caller owns *copy, on an error it is null. The caller
// must hold data_mutex_.
MaybeError Device::apply_to_copy(const lyd_node *config, Op default_op, lyd_node **copy) {
    if (MaybeError e = edit_check_nodes(config)) return e;
    lyd_node *native = nullptr;
    MaybeError e = native_edit_of(config, default_op, &native);
    *copy = dup_all(running_);
    if (!e) e = edit_apply(copy, native, default_op);
    // Reached on errors too, since native may hold the nodes converted before the one that failed.
    lyd_free_all(native);
    // References are checked on the result, not on the edit, so an edit may name a group that is
    // already in the running configuration.
    if (!e) e = integrity_check(*copy);
    if (e) {
        lyd_free_all(*copy);
        *copy = nullptr;
    }
    return e;
}

MaybeError Device::edit(uint32_t sid, const lyd_node *config, const EditOptions &opt) {
    // Exclusive from the copy to the swap; otherwise two edits could start from the same tree and
    // the later swap would lose the earlier change.
    std::unique_lock<std::shared_mutex> g(data_mutex_);
    // Holder 0 means unlocked. With session 5 as holder, session 5 passes and session 7 is denied.
    if (uint32_t holder = lock_holder(); holder && holder != sid) {
        RpcError e = rpc_error(NC_ERR_LOCK_DENIED, "", "the running configuration is locked by session " +
                                                           std::to_string(holder));
        e.type = NC_ERR_TYPE_PROT;
        e.lock_holder = holder;
        return e;
    }
    lyd_node *copy = nullptr;
    if (MaybeError e = apply_to_copy(config, opt.default_op, &copy)) return e;
    // A test-only edit has passed the same checks as a real one by now; only the save and the swap
    // are left out.
    if (opt.test_only) {
        lyd_free_all(copy);
        return std::nullopt;
    }
    std::string err;
    // Saving comes before the swap, so after a failed save running_ still has its old content.
    if (!store_save(dir_, copy, &err)) {
        lyd_free_all(copy);
        return rpc_error(NC_ERR_OP_FAILED, "", "cannot save the running configuration: " + err);
    }
    lyd_free_all(running_);
    running_ = copy;
    return std::nullopt;
}

MaybeError Device::validate_running() {
    std::shared_lock<std::shared_mutex> g(data_mutex_);
    return integrity_check(running_);
}

// Checks a given configuration without changing the running one. Its edit is merged into an empty
// tree instead of a copy of running_, and the result gets the same reference check as an edit.
MaybeError Device::validate_config(const lyd_node *config) {
    if (MaybeError e = edit_check_nodes(config)) return e;
    lyd_node *native = nullptr;
    MaybeError e;
    {
        // Only the conversion reads running_, so the lock ends with this block and the later steps
        // do not hold up an edit.
        std::shared_lock<std::shared_mutex> g(data_mutex_);
        e = native_edit_of(config, Op::Merge, &native);
    }
    lyd_node *tree = nullptr;
    if (!e) e = edit_apply(&tree, native, Op::Merge);
    if (!e) e = integrity_check(tree);
    lyd_free_all(native);
    lyd_free_all(tree);
    return e;
}

// edit calls this while it holds data_mutex_. Code that holds lock_mutex_ must therefore never
// wait for data_mutex_, or the two could deadlock.
uint32_t Device::lock_holder() {
    std::lock_guard<std::mutex> g(lock_mutex_);
    return lock_sid_;
}

MaybeError Device::lock(uint32_t sid) {
    std::lock_guard<std::mutex> g(lock_mutex_);
    // A second request by the holder is denied as well: the lock is not counted.
    if (lock_sid_) {
        RpcError e = rpc_error(NC_ERR_LOCK_DENIED, "", "the running configuration is locked by session " +
                                                           std::to_string(lock_sid_));
        e.type = NC_ERR_TYPE_PROT;
        e.lock_holder = lock_sid_;
        return e;
    }
    lock_sid_ = sid;
    return std::nullopt;
}

MaybeError Device::unlock(uint32_t sid) {
    std::lock_guard<std::mutex> g(lock_mutex_);
    if (lock_sid_ != sid) {
        RpcError e = rpc_error(NC_ERR_OP_FAILED, "", lock_sid_ ? "the lock is held by another session"
                                                               : "the running configuration is not locked");
        e.type = NC_ERR_TYPE_PROT;
        return e;
    }
    lock_sid_ = 0;
    return std::nullopt;
}

// Has to be called when a session ends, or its lock would keep blocking the others. A session that
// does not hold the lock changes nothing.
void Device::session_ended(uint32_t sid) {
    std::lock_guard<std::mutex> g(lock_mutex_);
    if (lock_sid_ == sid) lock_sid_ = 0;
}

} // namespace octdev
