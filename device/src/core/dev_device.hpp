// The device: the native datastore, the operations on it and the lock.
//
// Edits are serialized and applied to a copy of the running configuration, which
// replaces it only when the whole edit succeeded, the references are intact and the
// copy is saved; reads see one consistent state.
#pragma once

#include <libyang/libyang.h>

#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/dev_error.hpp"
#include "core/dev_tree.hpp"

namespace octdev {

class Translator;

struct EditOptions {
    Op default_op = Op::Merge;
    bool test_only = false;
};

class Device {
public:
    Device(ly_ctx *ctx, std::string state_dir, Translator *translator);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    bool load(std::string *error);
    ly_ctx *ctx() const { return ctx_; }

    // The selection of the running configuration (and, with state, of the operational
    // state) by the filter siblings; no filter (has_filter false) selects everything.
    MaybeError read(bool has_filter, const lyd_node *filter, bool with_state, lyd_node **out);
    MaybeError edit(uint32_t sid, const lyd_node *config, const EditOptions &opt);
    MaybeError validate_running();
    MaybeError validate_config(const lyd_node *config);
    MaybeError lock(uint32_t sid);
    MaybeError unlock(uint32_t sid);
    void session_ended(uint32_t sid);
    uint32_t lock_holder();

private:
    // Applies a client's config to *target: native parts as they are, OpenConfig parts translated.
    MaybeError apply_config(lyd_node **target, const lyd_node *config, Op default_op);
    MaybeError apply_to_copy(const lyd_node *config, Op default_op, lyd_node **copy);
    MaybeError read_native(bool has_filter, const lyd_node *filter, bool with_state, lyd_node **out);

    ly_ctx *ctx_;
    std::string dir_;
    Translator *translator_;
    lyd_node *running_ = nullptr;
    lyd_node *oper_ = nullptr;
    lyd_node *priv_ = nullptr;
    std::shared_mutex data_mutex_;
    std::mutex lock_mutex_;
    uint32_t lock_sid_ = 0;
};

} // namespace octdev
