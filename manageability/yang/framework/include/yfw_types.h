/* Records exchanged between the YANG framework and its mapping plug-ins.
 *
 * The framework allocates and owns every record here and fixes its byte
 * layout; a plug-in reads them and writes only the fields it is allowed to.
 * Bytes that are not named belong to the framework (its reserved areas). */
#ifndef YFW_TYPES_H
#define YFW_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ymap_status;

/* Edit operations, in the order NETCONF lists them. */
enum {
    YFW_OP_MERGE = 0,
    YFW_OP_REPLACE = 1,
    YFW_OP_CREATE = 2,
    YFW_OP_DELETE = 3,
    YFW_OP_REMOVE = 4
};

/* Request types that the walk names; every other value is an edit. */
enum {
    YFW_REQ_READ_CONFIG = 0,
    YFW_REQ_READ_ALL = 10
};

/* Bits of yfw_datatree.flags. */
enum {
    YFW_NODE_HAS_VALUE = 0x002,
    YFW_NODE_HAS_OP = 0x010,
    YFW_NODE_HAS_SUBTREES = 0x040,
    YFW_NODE_KEY_USED = 0x200,
    YFW_NODE_ERROR = 0x800
};

/* Values of yfw_datatree.node_kind recorded by the walk. */
enum {
    YFW_KIND_LEAF = 1,
    YFW_KIND_CONTAINER = 3,
    YFW_KIND_LIST_ENTRY = 4,
    YFW_KIND_MATCH_LEAF = 6
};

/* Bit of yfw_datatree.hier_flags set with every node_kind assignment. */
#define YFW_HIER_KIND_SET 0x04u
/* node_status value that marks an xpath error node (with YFW_NODE_ERROR). */
#define YFW_NODE_STATUS_XPATH_ERROR 5u

/* Bits of yfw_map_state.walk_flags. */
enum {
    YFW_WALK_REPLACE_REMOVE = 0x040,
    YFW_WALK_REPLACE_MERGE = 0x080,
    YFW_WALK_ERROR_NODE = 0x100
};

/* Bits of yfw_map_state.select_flags. */
enum {
    YFW_SEL_WHOLE = 0x1,
    YFW_SEL_SELECTION_LEAF = 0x2,
    YFW_SEL_MATCH_LEAF = 0x4,
    YFW_SEL_MATCH_SEEN = 0x10000
};

/* One data-tree node; children are one contiguous array of whole records. */
typedef struct yfw_datatree {
    const char *tag;                 /* 0 */
    const char *value;               /* 8 */
    const char *ns;                  /* 16 */
    uint8_t fw_rsv24[4];             /* 24 */
    uint32_t operation;              /* 28 */
    void *fw_priv[2];                /* 32: framework bookkeeping */
    struct yfw_datatree *subtrees;   /* 48 */
    uint32_t subtree_count;          /* 56 */
    uint8_t fw_rsv60[16];            /* 60 */
    uint32_t node_kind;              /* 76 */
    uint8_t fw_rsv80[12];            /* 80 */
    uint8_t hier_flags;              /* 92 */
    uint8_t fw_rsv93[3];             /* 93 */
    uint8_t is_key;                  /* 96 */
    uint8_t fw_rsv97[79];            /* 97 */
    uint32_t node_status;            /* 176 */
    uint8_t fw_rsv180[48];           /* 180 */
    uint32_t flags;                  /* 228 */
} yfw_datatree;

/* The framework's record of the request itself. */
typedef struct yfw_request {
    uint32_t type;                   /* 0 */
    uint8_t fw_rsv4[1408];
    uint8_t opt_1412;                /* 1412, mask 0x0f */
    uint8_t fw_rsv1413[43];
    uint8_t opt_1456;                /* 1456, mask 0x03 */
    uint8_t fw_rsv1457[23];
    uint8_t opt_1480;                /* 1480, mask 0x03 */
    uint8_t fw_rsv1481[7];
    uint8_t opt_1488;                /* 1488, mask 0x07 */
    uint8_t fw_rsv1489[59];
    uint32_t opt_1548;               /* 1548, mask 0x3ffff */
    uint8_t opt_1552;                /* 1552, mask 0x03 */
    uint8_t fw_rsv1553[7];
    uint32_t request_scope;          /* 1560 */
    uint8_t fw_rsv1564[24];
    uint8_t opt_1588;                /* 1588, mask 0x0f */
    uint8_t fw_rsv1589[3];
    uint8_t opt_1592;                /* 1592, mask 0x07 */
    uint8_t fw_rsv1593[705];
    uint8_t opt_2298;                /* 2298, mask 0x01 */
    uint8_t fw_rsv2299[1];
} yfw_request;

/* The framework's per-request mapping state. */
typedef struct yfw_map_state {
    yfw_request *request_type;       /* 0 */
    uint8_t fw_rsv8[40];
    char *error_tag;                 /* 48 */
    uint8_t fw_rsv56[212];
    uint32_t walk_flags;             /* 268 */
    uint8_t output_depth;            /* 272 */
    uint8_t fw_rsv273[53691];
    uint32_t delete_walk;            /* 53964 */
    uint32_t subtree_walk;           /* 53968 */
    uint8_t fw_rsv53972[76];
    uint32_t select_flags;           /* 54048 */
    uint8_t fw_rsv54052[12];
    char *error_message;             /* 54064 */
    uint8_t fw_rsv54072[44];
    uint32_t replace_pending;        /* 54116 */
} yfw_map_state;

/* Opaque debug-filter descriptor; only its address is handed on. */
typedef struct yfw_debug_desc {
    uint8_t opaque[16];
} yfw_debug_desc;

/* The per-request mapping context. */
struct yfw_map_ctx_s {
    void *fw_priv;                   /* 0: framework bookkeeping */
    yfw_map_state *state;            /* 8 */
    yfw_debug_desc dbg;              /* 16 */
    void *err_log;                   /* 32 */
    void *trc_log;                   /* 40 */
    void *lstrace_buf;               /* 48 */
    uint32_t lstrace_on;             /* 56 */
    uint8_t fw_rsv60[792];
    uint32_t list_operation;         /* 852 */
};
typedef struct yfw_map_ctx_s *yfw_map_ctx;

/* Entry of the interim-tree stack. */
typedef ymap_status (*yfw_itree_cb)(yfw_map_ctx ctx, yfw_datatree *node, yfw_datatree *out, int arg);
typedef struct yfw_itree_entry {
    yfw_datatree *subtrees;          /* 0 */
    uint32_t count;                  /* 8 */
    yfw_itree_cb callback;           /* 16 */
} yfw_itree_entry;

/* Keyed-path record of the xpath operations and the list stitch. */
typedef struct yfw_xpath_op {
    yfw_datatree *root;              /* 0 */
    yfw_datatree *result;            /* 8 */
    uint32_t kind;                   /* 16 */
    uint32_t op;                     /* 20 */
    uint8_t reserved[300];           /* 24 */
    char ns[250];                    /* 324 */
    char xpath[1000];                /* 574 */
    char list_path[1000];            /* 1574 */
} yfw_xpath_op;

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layouts are an ABI: every field is pinned to its byte offset. */
#ifdef __cplusplus
#define YFW_STATIC_ASSERT static_assert
#else
#define YFW_STATIC_ASSERT _Static_assert
#endif
#define YFW_AT(type, field, off) YFW_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " offset")

YFW_AT(yfw_datatree, tag, 0);
YFW_AT(yfw_datatree, value, 8);
YFW_AT(yfw_datatree, ns, 16);
YFW_AT(yfw_datatree, operation, 28);
YFW_AT(yfw_datatree, fw_priv, 32);
YFW_AT(yfw_datatree, subtrees, 48);
YFW_AT(yfw_datatree, subtree_count, 56);
YFW_AT(yfw_datatree, node_kind, 76);
YFW_AT(yfw_datatree, hier_flags, 92);
YFW_AT(yfw_datatree, is_key, 96);
YFW_AT(yfw_datatree, node_status, 176);
YFW_AT(yfw_datatree, flags, 228);
YFW_STATIC_ASSERT(sizeof(yfw_datatree) == 232, "yfw_datatree size");

YFW_AT(struct yfw_map_ctx_s, state, 8);
YFW_AT(struct yfw_map_ctx_s, dbg, 16);
YFW_AT(struct yfw_map_ctx_s, err_log, 32);
YFW_AT(struct yfw_map_ctx_s, trc_log, 40);
YFW_AT(struct yfw_map_ctx_s, lstrace_buf, 48);
YFW_AT(struct yfw_map_ctx_s, lstrace_on, 56);
YFW_AT(struct yfw_map_ctx_s, list_operation, 852);

YFW_AT(yfw_map_state, request_type, 0);
YFW_AT(yfw_map_state, error_tag, 48);
YFW_AT(yfw_map_state, walk_flags, 268);
YFW_AT(yfw_map_state, output_depth, 272);
YFW_AT(yfw_map_state, delete_walk, 53964);
YFW_AT(yfw_map_state, subtree_walk, 53968);
YFW_AT(yfw_map_state, select_flags, 54048);
YFW_AT(yfw_map_state, error_message, 54064);
YFW_AT(yfw_map_state, replace_pending, 54116);

YFW_AT(yfw_request, type, 0);
YFW_AT(yfw_request, opt_1412, 1412);
YFW_AT(yfw_request, opt_1456, 1456);
YFW_AT(yfw_request, opt_1480, 1480);
YFW_AT(yfw_request, opt_1488, 1488);
YFW_AT(yfw_request, opt_1548, 1548);
YFW_AT(yfw_request, opt_1552, 1552);
YFW_AT(yfw_request, request_scope, 1560);
YFW_AT(yfw_request, opt_1588, 1588);
YFW_AT(yfw_request, opt_1592, 1592);
YFW_AT(yfw_request, opt_2298, 2298);

YFW_AT(yfw_itree_entry, subtrees, 0);
YFW_AT(yfw_itree_entry, count, 8);
YFW_AT(yfw_itree_entry, callback, 16);

YFW_AT(yfw_xpath_op, root, 0);
YFW_AT(yfw_xpath_op, result, 8);
YFW_AT(yfw_xpath_op, kind, 16);
YFW_AT(yfw_xpath_op, op, 20);
YFW_AT(yfw_xpath_op, reserved, 24);
YFW_AT(yfw_xpath_op, ns, 324);
YFW_AT(yfw_xpath_op, xpath, 574);
YFW_AT(yfw_xpath_op, list_path, 1574);
YFW_STATIC_ASSERT(sizeof(yfw_xpath_op) == 2576, "yfw_xpath_op size");

#endif /* YFW_TYPES_H */
