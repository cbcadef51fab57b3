// The transport's framer: messages come out the same however the bytes are split,
// and each framing fault or oversized message stops it with its own result. The poll
// threads' waiter gives sessions that all have input in turn.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "netconf/dev_framing.hpp"
#include "netconf/dev_wait.hpp"

namespace {

using octdev::Framer;
using R = Framer::Result;

struct Outcome {
    std::vector<std::string> messages;
    R last = R::NeedMore;
};

// Feeds the stream in pieces of `step` bytes (0: at once), collecting messages until a stop.
Outcome feed(Framer::Mode mode, const std::string &stream, size_t step, size_t max = 64) {
    Framer f(max);
    f.set_mode(mode);
    Outcome out;
    for (size_t at = 0; at < stream.size();) {
        size_t n = step ? std::min(step, stream.size() - at) : stream.size();
        f.append(stream.data() + at, n);
        at += n;
        std::string m;
        while ((out.last = f.next(&m)) == R::Message) out.messages.push_back(m);
        if (out.last != R::NeedMore) break;
    }
    return out;
}

TEST(Framer, MessagesAreTheSameHoweverTheBytesAreSplit) {
    const struct {
        Framer::Mode mode;
        std::string stream;
        std::vector<std::string> messages;
    } cases[] = {
        {Framer::Mode::Eom, "<a/>]]>]]><b/>]]>]]>", {"<a/>", "<b/>"}},
        {Framer::Mode::Eom, "]]>]]>x]]]>]]>", {"", "x]"}},
        {Framer::Mode::Chunked, "\n#4\n<a/>\n##\n\n#2\n<b\n#3\n c>\n##\n", {"<a/>", "<b c>"}},
        {Framer::Mode::Chunked, "\n#10\n0123456789\n##\n", {"0123456789"}},
    };
    for (const auto &c : cases)
        for (size_t step : {0, 1, 2, 3, 7}) {
            Outcome o = feed(c.mode, c.stream, step);
            EXPECT_EQ(o.messages, c.messages) << c.stream << " step " << step;
            EXPECT_EQ(o.last, R::NeedMore) << c.stream << " step " << step;
        }
}

// A reply framed from parts (the sideband's splice) reads back as the parts joined.
TEST(Framer, PartsFramedReadBackAsOneMessage) {
    for (Framer::Mode mode : {Framer::Mode::Eom, Framer::Mode::Chunked}) {
        std::string out = "x";
        Framer::frame_into(&out, {"<rpc-reply>", std::string(5000, 'd'), "", "</rpc-reply>"}, mode);
        Outcome o = feed(mode, out.substr(1), 0, 1 << 20);
        ASSERT_EQ(o.messages.size(), 1u);
        EXPECT_EQ(o.messages[0], "<rpc-reply>" + std::string(5000, 'd') + "</rpc-reply>");
        EXPECT_EQ(out[0], 'x'); // appended after what was there
    }
}

TEST(Framer, FaultsAndOversizedMessagesStopIt) {
    const struct {
        Framer::Mode mode;
        std::string stream;
        R result;
    } cases[] = {
        {Framer::Mode::Chunked, "\n##\n", R::BadFraming},          // end of chunks before a chunk
        {Framer::Mode::Chunked, "\n#0\n", R::BadFraming},          // size 0
        {Framer::Mode::Chunked, "\n#abc\n", R::BadFraming},        // not a number
        {Framer::Mode::Chunked, "\n#012\n", R::BadFraming},        // leading zero
        {Framer::Mode::Chunked, "\n#4294967296\n", R::BadFraming}, // above the largest size
        {Framer::Mode::Chunked, "\n#12345678901", R::BadFraming},  // 11 digits
        {Framer::Mode::Chunked, "<rpc/>]]>]]>", R::BadFraming},    // end-of-message framing
        {Framer::Mode::Chunked, "\n#2\nab\n#", R::NeedMore},       // incomplete, not wrong
        {Framer::Mode::Chunked, "\n#2\nabX", R::BadFraming},       // no header after the chunk
        {Framer::Mode::Chunked, "\n#65\n", R::TooBig},             // judged at the header
        {Framer::Mode::Chunked, "\n#40\n" + std::string(40, 'x') + "\n#25\n", R::TooBig},
        {Framer::Mode::Eom, std::string(71, 'x'), R::TooBig},       // no marker within the limit
        {Framer::Mode::Eom, std::string(65, 'x') + "]]>]]>", R::TooBig},
    };
    for (const auto &c : cases)
        for (size_t step : {0, 1, 5}) EXPECT_EQ(feed(c.mode, c.stream, step).last, c.result) << c.stream << " step " << step;
    // exactly the limit is a message
    EXPECT_EQ(feed(Framer::Mode::Eom, std::string(64, 'x') + "]]>]]>", 1).messages.size(), 1u);
    EXPECT_EQ(feed(Framer::Mode::Chunked, "\n#64\n" + std::string(64, 'x') + "\n##\n", 3).messages.size(), 1u);
}

TEST(Framer, ModeSwitchAppliesToTheBytesAfterTheMessage) {
    Framer f(64);
    std::string stream = "<hello/>]]>]]>\n#3\nabc\n##\n", m;
    f.append(stream.data(), stream.size());
    ASSERT_EQ(f.next(&m), R::Message);
    EXPECT_EQ(m, "<hello/>");
    f.set_mode(Framer::Mode::Chunked);
    ASSERT_EQ(f.next(&m), R::Message);
    EXPECT_EQ(m, "abc");
    EXPECT_EQ(f.partial(), 0u);
}

// Sessions that always have their next request ready are taken in turn: none waits while
// the others keep having input.
TEST(InputWaiter, SessionsWithInputAreTakenInTurn) {
    int pairs[4][2];
    octdev::InputWaiter waiter;
    for (auto &p : pairs) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
        ASSERT_EQ(write(p[1], "x", 1), 1); // input that stays unread
        waiter.watch(p[0]);
    }
    std::vector<int> taken;
    for (int i = 0; i < 12; ++i) {
        int fd = waiter.take(1000);
        ASSERT_GE(fd, 0);
        taken.push_back(fd);
        waiter.release(fd);
    }
    for (size_t i = 4; i < taken.size(); ++i) EXPECT_EQ(taken[i], taken[i - 4]) << i;
    std::vector<int> first(taken.begin(), taken.begin() + 4);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(std::unique(first.begin(), first.end()), first.end()) << "a session was taken twice in one turn";
    for (auto &p : pairs) {
        waiter.unwatch(p[0]);
        close(p[0]);
        close(p[1]);
    }
}

} // namespace
