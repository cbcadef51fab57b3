// What the device writes of libnetconf2's messages: everything at the chosen level, except
// that a client's normal disconnect (it closed its connection) shows only with --verbose.
#pragma once

namespace octdev {

void log_install(bool verbose);
// Whether a libnetconf2 message tells only that the peer closed its connection.
bool log_is_disconnect(const char *msg);

} // namespace octdev
