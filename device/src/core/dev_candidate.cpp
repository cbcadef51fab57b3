// The candidate datastore as a change set against running, and the device's two members
// it needs: a check of edits on running without keeping them, and a read through them.
#include "core/dev_candidate.hpp"

#include <cstring>

#include "core/dev_change.hpp"
#include "core/dev_edit.hpp"
#include "core/dev_limits.hpp"
#include "core/dev_translator.hpp"
#include "ye_models.hpp"

namespace octdev {

namespace {

// Looks at the top-level siblings of each step and stops at the first node in the
// Translator::kOcNs namespace; a step with a null config adds nothing.
bool has_oc_root(const std::vector<EditStep> &steps) {
    for (const EditStep &s : steps)
        for (const lyd_node *n = s.config; n; n = n->next)
            if (tree_ns(n) == std::string(Translator::kOcNs)) return true;
    return false;
}

// Works on a copy, so the tag and the other fields of the error stay as they were and the message
// alone gets the prefix.
RpcError no_longer_applies(const RpcError &e) {
    RpcError out = e;
    out.message = "the candidate does not apply to the running configuration of now: " + e.message;
    return out;
}

RpcError locked_by(uint32_t holder) {
    return lock_denied("the candidate configuration is locked by session " + std::to_string(holder), holder);
}

// <telemetry-model-driven nc:operation="remove"/>: the first edit of a replacement.
lyd_node *remove_native_root(ly_ctx *ctx) {
    const lys_module *mod = ly_ctx_get_module_implemented(ctx, yangedge::kNativeCfgModule);
    lyd_node *root = nullptr;
    if (!mod || lyd_new_inner(nullptr, mod, "telemetry-model-driven", 0, &root) != LY_SUCCESS) return nullptr;
    if (lyd_new_meta(ctx, root, nullptr, "ietf-netconf:operation", "remove", 0, nullptr) != LY_SUCCESS) {
        lyd_free_all(root);
        return nullptr;
    }
    return root;
}

} // namespace

// ---- Device members ----

MaybeError Device::check_steps(const std::vector<EditStep> &steps) {
    std::unique_lock<RwLock> w(data_mutex_);
    Changes rec(&running_);
    MaybeError e;
    for (const EditStep &step : steps) {
        if ((e = edit_check_nodes(step.config))) break;
        if ((e = edit_check_lengths(step.config))) break;
        if ((e = apply_config(&running_, step.config, step.default_op, &rec))) break;
    }
    if (!e && !rec.ok()) e = rpc_error(ErrTag::OpFailed, "", "cannot record the change (out of memory)");
    if (!e && (e = refs_.check_and_count(running_, rec.diff(), has_oc_root(steps)))) {
        rec.undo();
        return e;
    }
    if (e) {
        rec.undo();
        return e;
    }
    lyd_node *d = rec.take_diff();
    rec.undo();
    refs_.uncount(running_, d);
    lyd_free_all(d);
    return std::nullopt;
}

MaybeError Device::read_with(const std::vector<EditStep> &steps, bool has_filter, const lyd_node *filter,
                             lyd_node **out) {
    *out = nullptr;
    std::unique_lock<RwLock> w(data_mutex_);
    Changes rec(&running_);
    MaybeError e;
    for (const EditStep &step : steps)
        if ((e = apply_config(&running_, step.config, step.default_op, &rec))) break;
    if (!e) e = read_native(has_filter, filter, nullptr, false, out);
    if (!e && translator_) {
        lyd_node *oc = nullptr;
        e = translator_->read_oc(running_, nullptr, nullptr, has_filter, filter, false, &oc);
        if (!e && oc) {
            if (*out) lyd_insert_sibling(*out, oc, out);
            else *out = oc;
        }
    }
    rec.undo();
    if (e) {
        lyd_free_all(*out);
        *out = nullptr;
    }
    return e;
}

// ---- Candidate ----

Candidate::~Candidate() { clear_locked(); }

// Frees the copies that edits_ owns. The caller holds mutex_, except in the destructor, when no
// other call may be running.
void Candidate::clear_locked() {
    for (Edit &e : edits_) lyd_free_all(e.config);
    edits_.clear();
}

// The steps borrow the configurations of edits_ and of more, so they are good only while mutex_ is
// held and edits_ is unchanged. The order is that of the edits, with more last, as a later edit
// may build on an earlier one.
std::vector<EditStep> Candidate::steps_locked(const lyd_node *more, Op more_op) const {
    std::vector<EditStep> steps;
    for (const Edit &e : edits_) steps.push_back(EditStep{e.config, e.default_op});
    if (more) steps.push_back(EditStep{more, more_op});
    return steps;
}

// Session 0 stands for "not locked"; the holder itself passes.
MaybeError Candidate::lock_check(uint32_t sid) const {
    if (lock_sid_ && lock_sid_ != sid) return locked_by(lock_sid_);
    return std::nullopt;
}

MaybeError Candidate::edit(uint32_t sid, const lyd_node *config, Op default_op, bool test_only) {
    std::lock_guard<std::mutex> g(mutex_);
    if (MaybeError e = lock_check(sid)) return e;
    if (MaybeError e = dev_->check_steps(steps_locked(config, default_op))) return e;
    if (test_only || !config) return std::nullopt;
    lyd_node *copy = nullptr;
    if (lyd_dup_siblings(config, nullptr, LYD_DUP_RECURSIVE, &copy) != LY_SUCCESS)
        return rpc_error(ErrTag::OpFailed, "", "cannot keep the edit (out of memory)");
    edits_.push_back(Edit{copy, default_op, sid});
    return std::nullopt;
}

MaybeError Candidate::replace(uint32_t sid, const lyd_node *config) {
    std::lock_guard<std::mutex> g(mutex_);
    if (MaybeError e = lock_check(sid)) return e;
    lyd_node *remove = remove_native_root(dev_->ctx());
    lyd_node *copy = nullptr;
    if (!remove || (config && lyd_dup_siblings(config, nullptr, LYD_DUP_RECURSIVE, &copy) != LY_SUCCESS)) {
        lyd_free_all(remove);
        return rpc_error(ErrTag::OpFailed, "", "cannot keep the configuration (out of memory)");
    }
    std::vector<EditStep> steps{{remove, Op::Merge}};
    if (copy) steps.push_back(EditStep{copy, Op::Merge});
    if (MaybeError e = dev_->check_steps(steps)) {
        lyd_free_all(remove);
        lyd_free_all(copy);
        return e;
    }
    clear_locked();
    edits_.push_back(Edit{remove, Op::Merge, sid});
    if (copy) edits_.push_back(Edit{copy, Op::Merge, sid});
    return std::nullopt;
}

MaybeError Candidate::read(bool has_filter, const lyd_node *filter, lyd_node **out) {
    std::lock_guard<std::mutex> g(mutex_);
    MaybeError e = dev_->read_with(steps_locked(), has_filter, filter, out);
    // Without kept edits the error cannot come from the candidate's changes, so it is passed on as
    // it is.
    return e && !edits_.empty() ? no_longer_applies(*e) : e;
}

MaybeError Candidate::validate() {
    std::lock_guard<std::mutex> g(mutex_);
    if (edits_.empty()) return dev_->validate_running();
    MaybeError e = dev_->check_steps(steps_locked());
    return e ? no_longer_applies(*e) : e;
}

MaybeError Candidate::commit(const Author &who) {
    std::lock_guard<std::mutex> g(mutex_);
    if (MaybeError e = lock_check(who.session)) return e;
    if (edits_.empty()) return std::nullopt;
    if (MaybeError e = dev_->transact(who, steps_locked(), false))
        return e->tag == ErrTag::LockDenied ? e : no_longer_applies(*e);
    clear_locked();
    return std::nullopt;
}

MaybeError Candidate::discard(uint32_t sid) {
    std::lock_guard<std::mutex> g(mutex_);
    if (MaybeError e = lock_check(sid)) return e;
    // Drops the edits of all sessions, not just those of sid.
    clear_locked();
    return std::nullopt;
}

MaybeError Candidate::lock(uint32_t sid) {
    std::lock_guard<std::mutex> g(mutex_);
    // Refuses the holder too: a second lock by the same session is an error.
    if (lock_sid_) return locked_by(lock_sid_);
    for (const Edit &e : edits_)
        if (e.sid != sid)
            return lock_denied("the candidate holds changes of session " + std::to_string(e.sid) +
                                   " not yet committed or discarded",
                               e.sid);
    lock_sid_ = sid;
    return std::nullopt;
}

MaybeError Candidate::unlock(uint32_t sid) {
    std::lock_guard<std::mutex> g(mutex_);
    if (lock_sid_ != sid)
        return unlock_refused(lock_sid_ ? "the candidate lock is held by another session"
                                        : "the candidate configuration is not locked");
    lock_sid_ = 0;
    return std::nullopt;
}

uint32_t Candidate::lock_holder() {
    std::lock_guard<std::mutex> g(mutex_);
    return lock_sid_;
}

void Candidate::session_ended(uint32_t sid) {
    std::lock_guard<std::mutex> g(mutex_);
    if (lock_sid_ == sid) lock_sid_ = 0;
    // Edits by sessions 4 and 4 go when 4 ends; with edits by 4 and 5 both stay, since 5's edit
    // was checked on top of 4's. An empty list starts as false and clears nothing.
    bool all_own = !edits_.empty();
    for (const Edit &e : edits_) all_own = all_own && e.sid == sid;
    if (all_own) clear_locked();
}

} // namespace octdev
