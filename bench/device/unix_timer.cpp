// Times an edit-config of a file and a get-config of everything against octelemetry-device
// over its UNIX socket with libnetconf2's client, each from sending the request to the
// parsed reply.
//
//   octdev-unix-timer SOCKET CONFIG.xml [ROUNDS]
//
// Each round replaces the running configuration with an empty native one (untimed),
// then times the edit (default operation merge) and the get-config. Prints one line per
// round: "edit S get S reply-bytes N".
#include <libnetconf2/messages_client.h>
#include <libnetconf2/netconf.h>
#include <libnetconf2/session_client.h>
#include <libyang/libyang.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "dev_context.hpp"

namespace {

constexpr int kTimeoutMs = 600000;
constexpr const char *kEmptyNative =
    "<telemetry-model-driven xmlns=\"http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg\"/>";

// Sends rpc and waits for its reply; false (with a message) on an rpc-error or failure.
bool exchange(nc_session *s, nc_rpc *rpc, size_t *reply_bytes) {
    uint64_t id = 0;
    if (nc_send_rpc(s, rpc, kTimeoutMs, &id) != NC_MSG_RPC) {
        std::fprintf(stderr, "cannot send the request\n");
        return false;
    }
    lyd_node *envp = nullptr, *op = nullptr;
    NC_MSG_TYPE t = nc_recv_reply(s, rpc, id, kTimeoutMs, &envp, &op);
    bool ok = t == NC_MSG_REPLY;
    for (const lyd_node *c = envp ? lyd_child(envp) : nullptr; c; c = c->next)
        if (!std::string(LYD_NAME(c)).compare("rpc-error")) ok = false;
    if (!ok) {
        char *text = nullptr;
        if (envp) lyd_print_mem(&text, envp, LYD_XML, LYD_PRINT_WITHSIBLINGS);
        std::fprintf(stderr, "request failed: %s\n", text ? text : "no reply");
        std::free(text);
    }
    if (reply_bytes) {
        char *text = nullptr;
        *reply_bytes = 0;
        if (op && lyd_print_mem(&text, op, LYD_XML, LYD_PRINT_WITHSIBLINGS) == LY_SUCCESS && text)
            *reply_bytes = std::string(text).size();
        std::free(text);
    }
    lyd_free_all(envp);
    lyd_free_all(op);
    return ok;
}

bool edit(nc_session *s, const std::string &content, NC_RPC_EDIT_DFLTOP dflt) {
    nc_rpc *rpc = nc_rpc_edit(NC_DATASTORE_RUNNING, dflt, NC_RPC_EDIT_TESTOPT_UNKNOWN, NC_RPC_EDIT_ERROPT_UNKNOWN,
                              content.c_str(), NC_PARAMTYPE_CONST);
    bool ok = rpc && exchange(s, rpc, nullptr);
    nc_rpc_free(rpc);
    return ok;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOCKET CONFIG.xml [ROUNDS]\n", argv[0]);
        return 2;
    }
    std::ifstream f(argv[2]);
    std::stringstream ss;
    ss << f.rdbuf();
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    const std::string content = ss.str();
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
    std::string err;
    ly_ctx *ctx = octdev::context_new(octdev::context_search_dirs({}), &err);
    if (!ctx) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }
    nc_client_init();
    nc_session *s = nc_connect_unix(argv[1], ctx);
    int rc = s ? 0 : 2;
    if (!s) std::fprintf(stderr, "cannot connect to %s\n", argv[1]);
    for (int i = 0; i < rounds && rc == 0; ++i) {
        if (!edit(s, kEmptyNative, NC_RPC_EDIT_DFLTOP_REPLACE)) rc = 1;
        auto t0 = std::chrono::steady_clock::now();
        if (rc == 0 && !edit(s, content, NC_RPC_EDIT_DFLTOP_MERGE)) rc = 1;
        double edit_s = seconds_since(t0);
        nc_rpc *get = nc_rpc_getconfig(NC_DATASTORE_RUNNING, nullptr, NC_WD_UNKNOWN, NC_PARAMTYPE_CONST);
        size_t bytes = 0;
        t0 = std::chrono::steady_clock::now();
        if (rc == 0 && !exchange(s, get, &bytes)) rc = 1;
        double get_s = seconds_since(t0);
        nc_rpc_free(get);
        if (rc == 0) std::printf("edit %.3f get %.3f reply-bytes %zu\n", edit_s, get_s, bytes);
    }
    nc_session_free(s, nullptr);
    nc_client_destroy();
    ly_ctx_destroy(ctx);
    return rc;
}
