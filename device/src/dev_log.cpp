// libnetconf2's messages on standard error, without the noise of clients that hang up.
#include "dev_log.hpp"

#include <cstdint>

#include <libnetconf2/log.h>
#include <libnetconf2/session.h>

#include <cstdio>
#include <cstring>

namespace octdev {

namespace {

bool g_verbose = false;

void print(const nc_session *s, NC_VERB_LEVEL level, const char *msg) {
    if (!g_verbose && log_is_disconnect(msg)) return;
    static const char *const names[] = {"ERR", "WRN", "INF", "DBG", "DBL"};
    const char *name = level >= NC_VERB_ERROR && level <= NC_VERB_DEBUG_LOWLVL ? names[level] : "?";
    if (s && nc_session_get_id(s))
        std::fprintf(stderr, "Session %u [%s]: %s\n", nc_session_get_id(s), name, msg);
    else
        std::fprintf(stderr, "[%s]: %s\n", name, msg);
}

} // namespace

bool log_is_disconnect(const char *msg) {
    // libssh's texts for a peer that closed or dropped the socket, and libnetconf2's for a closed
    // channel or an end of its socketpair (the transport closes it when the client goes, or
    // before the hello when the client's is refused), in either case.
    static const char *const texts[] = {"Socket error: disconnected", "Socket error: Connection reset by peer",
                                        "Communication channel closed",
                                        "Communication SSH socket unexpectedly closed",
                                        "Communication socket unexpectedly closed",
                                        "Communication file descriptor"};
    for (const char *t : texts)
        if (msg && strcasestr(msg, t)) return true;
    return false;
}

void log_install(bool verbose) {
    g_verbose = verbose;
    nc_set_print_clb_session(print);
}

} // namespace octdev
