// Hand-written function of the dynamic-subscription walk: the filter that
// gives private dynamic-subscription entries their OpenConfig entry in reads.
#include "ymap_octelemetry_frame.h"

extern "C" {

// Only the request type decides; the entry's own leaves are not looked at. The
// entry is added without key: the framework keys it from the private entry
// that the walk has made current.
YMAP_EXPORT ymap_status openconfig_telemetry_filter_configured_subscriptions_high(yfw_map_ctx ctx, const yfw_datatree *in,
                                                                                  yfw_datatree *out) {
    YMAP_ENTRY(ctx, in, out);
    ymap_status st = 0;
    if (ymap::is_read_request(ctx))
        st = yfw_map_datatree_add_path_flagged(ctx, out,
                                               "/telemetry-system/subscriptions/dynamic-subscriptions/dynamic-subscription",
                                               YMAP_NS_OPENCONFIG, nullptr, nullptr, nullptr, 1, 0);
    YMAP_TRACE(ctx, "End");
    return st;
}

} // extern "C"
