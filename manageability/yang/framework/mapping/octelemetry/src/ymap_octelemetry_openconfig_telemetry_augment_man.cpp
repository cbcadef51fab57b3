// Augment handlers of the OpenConfig telemetry walk. No augmenting module is
// mapped: a foreign-namespace node is refused when the request adds data and
// passed over otherwise. One handler per container and list-entry parser.
#include "ymap_octelemetry_frame.h"
#include "ymap_octelemetry_openconfig_telemetry.h"

namespace {

enum AugmentSite : unsigned { AS_INVALID, AS_SITES };

ymap_status augment_handler(const char *name, ymap::SiteSlots<AS_SITES> &slot, yfw_map_ctx ctx,
                            const yfw_datatree *in, yfw_datatree *out) {
    // The context is asserted only where the refusal record needs it.
    if (!in || !out) YMAP_ASSERT_CTX(ctx);
    YMAP_CHECK_ARGS_AT(ctx, slot[AS_INVALID], name, in, out);
    if (!yfw_map_is_request_add(ctx, in, out)) return 0;
    ymap::report_error_tag(ctx, in->tag);
    return YMAP_ERR_AUGMENT;
}

} // namespace

#define OC_DEFINE_AUGMENT(s)                                                                              \
    extern "C" YMAP_EXPORT ymap_status YMAP_OC_AUGMENT(s)(yfw_map_ctx ctx, const yfw_datatree *in,        \
                                                           yfw_datatree *out) {                           \
        static ymap::SiteSlots<AS_SITES> slots;                                                           \
        return augment_handler(YMAP_STR(YMAP_OC_AUGMENT(s)), slots, ctx, in, out);                        \
    }
#define OC_AUGMENT_CONTAINER(s) OC_DEFINE_AUGMENT(s)
#define OC_AUGMENT_STATE_CONTAINER(s) OC_DEFINE_AUGMENT(s)
#define OC_AUGMENT_LIST(s) OC_DEFINE_AUGMENT(s)
#define OC_AUGMENT_KEY_LEAF(s)
#define OC_AUGMENT_LEAF(s)
#define OC_AUGMENT(kind, s) OC_AUGMENT_##kind(s)
YMAP_OC_NODES(OC_AUGMENT)
