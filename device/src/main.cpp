// octelemetry-device: a device whose running configuration is native telemetry
// configuration, served over NETCONF and gNMI in the native and the OpenConfig models.
// Wires the layers: the store under the core, both front ends on the one core.
#include <cstdint>

#include <libnetconf2/log.h>
#include <libnetconf2/session.h>
#include <libyang/libyang.h>

#include <sys/resource.h>

#include <csignal>
#include <ctime>
#include <cstdio>
#include <memory>

#include "dev_args.hpp"
#include "dev_log.hpp"
#include "octelemetry_version.h"
#include "core/core.hpp"
#include "gnmi/gnmi.hpp"
#include "netconf/netconf.hpp"

using namespace octdev;

namespace {

// Runs in signal context, so whatever server_stop() does has to stay async-signal-safe.
void on_signal(int) { server_stop(); }

void install_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);
}

// The soft descriptor limit up to the hard one: connections, not descriptors, are what
// the options limit (the gNMI accept keeps 64 descriptors free for the store and NETCONF).
void raise_descriptor_limit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == rl.rlim_max) return;
    rl.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) std::perror("octelemetry-device: setrlimit(RLIMIT_NOFILE)");
}

// Returns the exit status 1, so a caller can print and set its result in one statement.
int fail(const std::string &msg) {
    std::fprintf(stderr, "octelemetry-device: %s\n", msg.c_str());
    return 1;
}

// What each NETCONF session's start, polls and end tell the core and the NETCONF modules.
ServerHooks netconf_hooks(Device &dev, Candidate &cand, ConfirmedCommit &confirm, Monitoring &mon,
                          Notifier &notifier) {
    ServerHooks hooks;
    hooks.session_ended = [&dev, &cand, &confirm, &mon, &notifier](nc_session *s) {
        confirm.session_ended(nc_session_get_id(s)); // a confirmed commit without persist goes back
        notifier.session_ended(s); // reads the monitoring's record of the session
        dev.session_ended(nc_session_get_id(s));
        cand.session_ended(nc_session_get_id(s));
        mon.session_ended(s);
    };
    hooks.session_started = [&mon, &notifier](nc_session *s, const std::string &user, const std::string &host) {
        mon.session_started(s, user, host);
        notifier.session_started(nc_session_get_id(s));
    };
    hooks.bad_hello = [&mon] { mon.bad_hello(); };
    hooks.initialized = rpc_capabilities;
    hooks.polled = [&mon, &notifier](nc_session *s, int r) {
        monitoring_count(&mon, s, r);
        notifier.polled(s, r);
    };
    return hooks;
}

// The gNMI front end's options from the command line (with --gnmi).
gnmi::ServerOptions gnmi_options(const Args &a) {
    gnmi::ServerOptions go{*a.gnmi_address, a.gnmi_port, a.state_dir, a.gnmi_cert, a.gnmi_key, a.login_backoff};
    go.backoff_loopback = a.login_backoff_loopback;
    go.max_connections = a.gnmi_max_connections;
    go.handshake_timeout = a.gnmi_handshake_timeout;
    go.idle_timeout = a.idle_timeout;
    go.streams = {a.gnmi_max_paths, a.gnmi_queue_budget};
    return go;
}

} // namespace

int main(int argc, char **argv) {
    std::string error;
    auto args = args_parse(argc, argv, &error);
    if (!args) {
        std::fprintf(stderr, "octelemetry-device: %s\n%s", error.c_str(), args_usage());
        return 2;
    }
    if (args->help) {
        std::fputs(args_usage(), stdout);
        return 0;
    }
    if (args->version) {
        std::printf("octelemetry-device %s\n", OCTELEMETRY_VERSION);
        return 0;
    }
    nc_verbosity(args->verbose ? NC_VERB_WARNING : NC_VERB_ERROR);
    log_install(args->verbose);
    ly_log_options(args->verbose ? LY_LOLOG | LY_LOSTORE_LAST : LY_LOSTORE_LAST);
    install_signals();
    raise_descriptor_limit();

    ly_ctx *ctx = context_new(context_search_dirs(args->yang_paths), &error);
    if (!ctx) return fail(error);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto ifs = interfaces_load(args->interfaces_profile, args->interfaces, context_search_dirs(args->yang_paths),
                               int64_t(now.tv_sec) * 1000000000 + now.tv_nsec, &error);
    if (!ifs) {
        ly_ctx_destroy(ctx);
        return fail(error);
    }
    int rc = 1;
    {
        OcTranslator oc(ctx);
        Device dev(ctx, args->state_dir, &oc);
        if (args->compact_bytes) dev.set_compact_threshold(args->compact_bytes);
        dev.set_interfaces(std::move(ifs));
        // loaded before any other thread runs: the journal's replay may fork helpers
        bool loaded = dev.load(&error);
        if (loaded && args->verbose && dev.replay_helpers_used())
            std::fprintf(stderr, "octelemetry-device: the journal's changes were folded on %u helper processes\n",
                         dev.replay_helpers_used());
        Candidate cand(&dev);
        Monitoring mon;
        Notifier notifier(ctx, &mon, args->notification_queue, [](uint32_t sid) { server_end_session(sid); });
        uint64_t commits = dev.subscribe_commits([&notifier](const CommitEvent &ev) { notifier.commit(ev); });
        ConfirmedCommit confirm(&dev, &cand, [&notifier](const char *event, uint32_t sid, uint32_t timeout_s) {
            notifier.confirmed_commit(event, sid, timeout_s);
        });
        // a confirmed commit the journal holds is taken up (or rolled back) before any session
        if (std::string r = loaded ? confirm.restore() : ""; !r.empty())
            std::fprintf(stderr, "octelemetry-device: %s\n", r.c_str());
        if (!loaded) {
            rc = fail(error);
        } else if (!rpc_register(ctx, &dev, &cand, &confirm, &mon, &notifier)) {
            rc = fail("cannot register the NETCONF operations");
        } else {
            ServerHooks hooks = netconf_hooks(dev, cand, confirm, mon, notifier);
            // gNMI serves beside NETCONF on the same device, and stops before it goes
            std::unique_ptr<gnmi::Server> gnmi_server;
            if (args->gnmi_address) {
                gnmi_server = gnmi::server_start(dev, gnmi_options(*args), &error);
                if (gnmi_server)
                    std::fprintf(stderr, "octelemetry-device: gNMI on %s port %u\n", args->gnmi_address->c_str(),
                                 unsigned(args->gnmi_port));
            }
            if (args->gnmi_address && !gnmi_server) {
                rc = fail(error);
            } else {
                rc = server_run(*args, ctx, hooks, &error);
                if (gnmi_server) gnmi_server->stop();
                if (rc) fail(error);
            }
        }
        dev.unsubscribe_commits(commits);
    }
    ly_ctx_destroy(ctx);
    return rc;
}
