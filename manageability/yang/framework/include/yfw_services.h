/* Services of the YANG framework and the platform that mapping plug-ins call.
 * A plug-in does not link them: they are resolved when the framework loads it. */
#ifndef YFW_SERVICES_H
#define YFW_SERVICES_H

#include <stddef.h>
#include <stdint.h>

#include "yfw_types.h"

/* Declares the entry points through which a mapping plug-in reaches its host for tracing, error
   reports, bounded string work, request classification, the interim-tree stack and output
   placement. The mapping calls take the per-request yfw_map_ctx first, so request state travels in
   that record. With C linkage a symbol carries no parameter types, so a signature that differs
   from its definition still resolves and then misreads its arguments. Naming struct addrinfo here
   lets the resolver calls pass pointers to it without a socket header. */
struct addrinfo;

#ifdef __cplusplus
extern "C" {
#endif

/* Debug trace and lightweight trace. */
int yfw_debug_should_log(const void *dbg, int level);
/* The attribute counts parameters from 1: log_handle is 1, the five ints are 2 to 6, site_slot is
   7, fmt is 8 and the variable arguments start at 9. A parameter added before fmt must shift both
   numbers. */
void _pemo_dt_log_filter_adv(void *log_handle, int, int, int, int, int, uint32_t *site_slot, const char *fmt, ...)
    __attribute__((format(printf, 8, 9)));
uint32_t ret_nc_yfw_trace_index_incr(void);
/* Takes finished text and no format arguments, so values have to be formatted in before the call. */
void _lstrace(void *lstrace_buf, uint64_t mask, const char *text);

/* Errors and owned strings. */
void yfw_oc_error_path(yfw_map_ctx ctx);
char *yfw_strdup(const char *text, const char *owner);
void pemo_named_free(void *p);

/* Bounded string functions. */
int yfw_strncpy_s(const char *caller, char *dst, size_t dst_size, const char *src, size_t count);
/* The comparison comes back through result, so the returned int must not be read as strcmp's
   answer. Only s1 has a length limit. */
int yfw_strcmp_s(const char *caller, const char *s1, size_t s1_max, const char *s2, int *result);
int memset_s(void *s, size_t s_max, int c, size_t n);

/* Request classification and walk position. */
int yfw_map_do_these_match(const char *a, const char *b);
int yfw_map_is_request_delete(const yfw_datatree *node);
int yfw_map_is_request_add(yfw_map_ctx ctx, const yfw_datatree *in, const yfw_datatree *out);
ymap_status yfw_map_add_to_node_hierarchy(yfw_map_ctx ctx, const yfw_datatree *node, int kind);
ymap_status yfw_map_remove_from_node_hierarchy(yfw_map_ctx ctx, const yfw_datatree *node);
ymap_status yfw_map_update_current_list_node(yfw_map_ctx ctx, const char *list_path);
ymap_status yfw_map_check_oc_leafref(yfw_map_ctx ctx, const char *list_path, const char *container,
                                     const char *key_name, const yfw_datatree *entry);

/* Interim-tree stack. */
ymap_status yfw_map_util_itree_stack_push(yfw_map_ctx ctx, yfw_datatree *subtrees, uint32_t count, yfw_itree_cb cb);
/* Returns just a status; a caller that needs the entry's subtrees or callback reads them with
   yfw_map_util_itree_stack_peak first. */
ymap_status yfw_map_util_itree_stack_pop(yfw_map_ctx ctx);
uint32_t yfw_map_util_itree_stack_size(yfw_map_ctx ctx);
/* The copied entry still points at the same node array. */
ymap_status yfw_map_util_itree_stack_peak(yfw_map_ctx ctx, yfw_itree_entry *top); /* copies the top entry */

/* Output placement. */
ymap_status yfw_map_datatree_add_path_flagged(yfw_map_ctx ctx, yfw_datatree *parent, const char *path, const char *ns,
                                              const char *value, const yfw_datatree *op_node, yfw_datatree **created,
                                              uint32_t list_flag, uint32_t marker);
ymap_status yfw_map_add_leaf_from_xpath(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out, const char *root_path,
                                        const char *ns, const char *const *components, uint32_t count);
ymap_status yfw_map_get_node_info(yfw_map_ctx ctx, const char *list_path, const char *leaf_name, const char **value);
/* Request and result share the one writable record, whose xpath and list_path hold at most 999
   characters and a terminator each. */
ymap_status yfw_map_tree_xpath_operations(yfw_map_ctx ctx, yfw_xpath_op *op);
ymap_status yfw_map_stitch_list_to_list(yfw_map_ctx ctx, yfw_xpath_op *op);
ymap_status yfw_map_auto_stitch_list_to_list(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out, const char *ns,
                                             const char *const *segments, uint32_t count);
ymap_status yfw_add_to_output_list_ctx(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);
ymap_status yfw_remove_from_output_list_ctx(yfw_map_ctx ctx, const yfw_datatree *in, yfw_datatree *out);

/* Platform name resolution, with the arguments and results of POSIX getaddrinfo. */
int getaddrinfo_nabek(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res);
/* Takes the list that a successful getaddrinfo_nabek stored through res; the C library's own
   freeaddrinfo is not its counterpart. */
void freeaddrinfo_nabek(struct addrinfo *res);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* YFW_SERVICES_H */
