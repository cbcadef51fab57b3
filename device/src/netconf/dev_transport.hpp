// The transport in front of libnetconf2. Each client connection gets a thread
// of its own that reads the client's bytes, checks their framing, size and
// pace, checks each message's envelope, and hands libnetconf2 only complete,
// well-framed messages, one at a time, over a socketpair (nc_accept_inout);
// libnetconf2's replies come back over it into a bounded output queue that the
// thread writes to the client. So a silent, slow or non-reading client holds
// only its own thread, never one of libnetconf2's poll threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <poll.h>

#include "netconf/dev_options.hpp"

struct nc_session;

namespace octdev {

// Where the client's bytes come from: a socket or an SSH channel.
class ClientStream {
public:
    virtual ~ClientStream() = default;
    // >0 bytes, 0 at the end of the stream, -1 with errno EAGAIN when nothing is there.
    virtual long read(char *buf, size_t n) = 0;
    // Bytes taken (possibly fewer), -1 on a failed stream.
    virtual long write(const char *buf, size_t n) = 0;
    // Descriptor to poll, and whether input may be waiting that a poll does not show.
    virtual int fd() const = 0;
    virtual bool buffered_input() { return false; }
    // poll(2) events to wait for when reading, and when output is pending.
    virtual short read_events() const { return POLLIN; }
    virtual short write_events() const { return POLLOUT; }
    virtual void close() = 0;
    // How the session ended, for a channel that reports it to the client (an SSH exit-status).
    virtual void set_exit_status(int) {}
    // The peer's network address for the monitoring data; "" for a local socket.
    virtual std::string peer_host() const { return {}; }
};

struct TransportHooks {
    // A session whose hello libnetconf2 accepted; fd is libnetconf2's end of the
    // socketpair, to be closed once libnetconf2 frees the session.
    std::function<void(nc_session *, int fd)> session_started;
    // Just before session_started: who the session is (libnetconf2 2.0.24 keeps no user
    // name for sessions of nc_accept_inout) and where from ("" for the UNIX socket).
    std::function<void(nc_session *, const std::string &user, const std::string &host)> session_origin;
    std::function<void()> bad_hello; // libnetconf2 refused the hello
};

// The hello the transport gives libnetconf2 for every session (base:1.1 only).
const std::string &transport_lnc_hello();

class Transport {
public:
    Transport(const NetconfOptions &args, TransportHooks hooks);
    ~Transport();
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    // Sets a connection up (an SSH key exchange and login; nothing for a UNIX
    // socket) before the given monotonic deadline: the stream and its user, or
    // null when the set-up failed or ran out of time.
    using Setup = std::function<std::unique_ptr<ClientStream>(double deadline, std::string *user)>;
    // Serves a new connection on a thread of its own. Past the session limit it
    // is refused at once: refuse gets the message and closes the connection.
    void start(Setup setup, const std::function<void(const std::string &)> &refuse);
    // Stops every connection and waits for their threads.
    void stop();
    // Whether stop() was called (a set-up in progress gives up).
    bool stopping() const;
    // Connections being served.
    size_t active() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace octdev
