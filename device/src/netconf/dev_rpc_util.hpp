// Shared by the NETCONF rpc callbacks (dev_rpc*.cpp): what they act on, the parameters of
// an rpc, and the replies. Internal to the front end.
#pragma once

#include <libnetconf2/messages_server.h>
#include <libnetconf2/session_server.h>
#include <libyang/libyang.h>

#include <string>

#include "core/dev_author.hpp"
#include "core/dev_error.hpp"
#include "netconf/dev_rpc.hpp"

namespace octdev {

namespace rpc {

struct Targets {
    Device *dev = nullptr;
    Candidate *cand = nullptr;
    ConfirmedCommit *confirm = nullptr;
    Monitoring *mon = nullptr;
    Notifier *notifier = nullptr;
};
extern Targets g; // set once by rpc_register()

const lyd_node *param(const lyd_node *rpc, const char *name);
const char *param_value(const lyd_node *rpc, const char *name);
nc_server_reply *reply_error(const RpcError &e);
nc_server_reply *reply_or_ok(const MaybeError &e);
// The reply whose output "data" holds value: a data tree or a string, owned (freed here
// when the reply cannot be built).
nc_server_reply *reply_any(const lyd_node *rpc, void *value, LYD_ANYDATA_VALUETYPE type);
// The XML content of an anyxml parameter as a data tree (typed where the schema allows,
// opaque elsewhere); the request's own tree when libyang parsed it so (*owned stays null).
MaybeError parse_any(const lyd_node *any, const lyd_node **tree, lyd_node **owned);
bool is_xpath_filter(const lyd_node *filter);
// The datastore a parameter (target, source) names: running, candidate, startup, or
// "config" for an inline configuration; "" when it names none.
std::string datastore_of(const lyd_node *rpc, const char *name);
MaybeError only_running_or_candidate(const std::string &ds);
// The session as the author of a change: its id, user and source address.
Author author_of(nc_session *s);

// get and get-config (dev_rpc_read.cpp)
nc_server_reply *get(lyd_node *rpc, nc_session *s);
nc_server_reply *get_config(lyd_node *rpc, nc_session *s);
// the datastore operations (dev_rpc_datastore.cpp)
nc_server_reply *edit_config(lyd_node *rpc, nc_session *s);
nc_server_reply *validate(lyd_node *rpc, nc_session *s);
nc_server_reply *lock(lyd_node *rpc, nc_session *s);
nc_server_reply *unlock(lyd_node *rpc, nc_session *s);
nc_server_reply *copy_config(lyd_node *rpc, nc_session *s);
nc_server_reply *commit(lyd_node *rpc, nc_session *s);
nc_server_reply *cancel_commit(lyd_node *rpc, nc_session *s);
nc_server_reply *discard_changes(lyd_node *rpc, nc_session *s);

} // namespace rpc
} // namespace octdev
