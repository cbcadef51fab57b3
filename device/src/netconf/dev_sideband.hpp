// Reply texts that reach the client beside libnetconf2. A read callback prints its reply's
// data once; handing it to libnetconf2 would copy it into an anydata node, print it again
// into the session and pass it through the socketpair. Instead the callback leaves the text
// here for its session and gives libnetconf2 a reply with a marker in the data's place; the
// session's transport puts the text where the marker stands as it frames the reply for the
// client. Only sessions whose transport has opened a slot take part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace octdev::sideband {

// The transport serves session sid from now on / no longer (what is left there is freed).
void open(uint32_t sid);
void close(uint32_t sid);

// Leaves text (malloc'd, len bytes) for sid's next reply and takes it over; false when
// sid has no slot (the text stays the caller's).
bool put(uint32_t sid, char *text, size_t len);
// What the reply holds in the text's place: an element no data can contain.
const std::string &marker();

struct Text {
    char *data = nullptr; // malloc'd; the taker frees it
    size_t len = 0;
};
// The text left for sid's reply, if any.
Text take(uint32_t sid);

} // namespace octdev::sideband
