// The OpenConfig side of the device: the mapping library, run on the framework
// stand-in through the libyang conversion library.
//
// An OpenConfig edit becomes a native edit (request type edit). A read of
// OpenConfig becomes a native subtree filter (request type 0 or 10), which selects
// from the native configuration and the private operational state; the native walks
// turn the selection (and, for get, all native operational state) into OpenConfig;
// the client's own OpenConfig filter then selects from the assembled reply.
//
// Translations run at once on as many threads as call: each one's request, records and
// output are its own (the framework stand-in keeps what it reuses per thread), the native
// trees it is given are only read, and the libyang context is only read (its dictionary
// has its own lock). The caller keeps the trees unchanged while a translation reads them.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/dev_translator.hpp"

namespace octdev {

class OcTranslator : public Translator {
public:
    explicit OcTranslator(ly_ctx *ctx) : ctx_(ctx) {}
    MaybeError edit_to_native(const lyd_node *oc_root, Op default_op, const lyd_node *running,
                              lyd_node **native) override;
    MaybeError read_oc(const lyd_node *running, const lyd_node *oper, const lyd_node *priv, bool has_filter,
                       const lyd_node *filter, bool with_state, lyd_node **oc) override;
    // The most translations that have run at once so far (for tests and diagnostics).
    unsigned most_at_once() const { return most_.load(); }
    // List entries of the native configuration translated together in a read (at least 1):
    // a whole read's transient memory is that of one batch, not of the whole configuration.
    static constexpr size_t kBatchEntries = 512;
    // Set before translations run (tests compare batches with the whole).
    void set_batch_entries(size_t n) { batch_ = n ? n : 1; }

private:
    // The OpenConfig view of the part of running that the edit names.
    MaybeError view_of(const lyd_node *oc_root, const lyd_node *running, lyd_node **view);

    // The translations running now, and the most seen at once.
    struct InFlight;

    // The OpenConfig view of a native configuration tree, translated in batches of entries.
    MaybeError native_in_batches(const lyd_node *top, uint32_t type, lyd_node **oc);

    ly_ctx *ctx_;
    size_t batch_ = kBatchEntries;
    std::atomic<unsigned> running_{0}, most_{0};
};

} // namespace octdev
