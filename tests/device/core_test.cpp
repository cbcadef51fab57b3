// The core's entry points shared by the protocol front ends: transactions of several
// steps, commit events, and the live dynamic subscriptions.
#include <gtest/gtest.h>

#include <libyang/libyang.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dev_context.hpp"
#include "core/dev_confirm.hpp"
#include "core/dev_device.hpp"
#include "core/dev_oc.hpp"

using namespace octdev;

namespace {

// Must be exactly the namespace of the configuration module, or the envelope built in config()
// would not be recognised as its container.
const char *kCfg = "http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg";

class Core : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        ly_log_options(LY_LOSTORE_LAST);
        ctx_ = context_new(context_search_dirs({}), &err);
        ASSERT_NE(ctx_, nullptr) << err;
        char tmpl[] = "/tmp/octdev-core-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        dev_ = new Device(ctx_, dir_, nullptr);
        ASSERT_TRUE(dev_->load(&err)) << err;
    }
    void TearDown() override {
        delete dev_;
        for (lyd_node *t : trees_) lyd_free_all(t);
        ly_ctx_destroy(ctx_);
        std::system(("rm -rf " + dir_).c_str());
    }
    const lyd_node *config(const std::string &body) {
        std::string xml = std::string("<telemetry-model-driven xmlns=\"") + kCfg +
                          "\" xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\">" + body + "</telemetry-model-driven>";
        lyd_node *t = nullptr;
        EXPECT_EQ(lyd_parse_data_mem(ctx_, xml.c_str(), LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, &t), LY_SUCCESS);
        trees_.push_back(t);
        return t;
    }
    // The whole datastore as JSON: running, and with state the operational trees too.
    std::string read_all(bool with_state = false) {
        lyd_node *out = nullptr;
        EXPECT_FALSE(dev_->read(false, nullptr, with_state, &out));
        return json_of(out);
    }
    // A read's result as JSON (empty for none); the tree is freed.
    static std::string json_of(lyd_node *out) {
        char *s = nullptr;
        if (out) lyd_print_mem(&s, out, LYD_JSON, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK);
        std::string r = s ? s : "";
        free(s);
        lyd_free_all(out);
        return r;
    }
    static std::string group(const char *id) {
        return std::string("<sensor-groups><sensor-group><sensor-group-identifier>") + id +
               "</sensor-group-identifier></sensor-group></sensor-groups>";
    }

    // The null start values matter: gtest runs TearDown even when SetUp stopped at a failed
    // ASSERT, and deleting a null device does nothing.
    ly_ctx *ctx_ = nullptr;
    std::string dir_;
    Device *dev_ = nullptr;
    std::vector<lyd_node *> trees_;
};

TEST_F(Core, TransactionIsAllOrNothingAndLaterStepsSeeEarlierOnes) {
    // the second step deletes what the first created: fine in one transaction
    ASSERT_FALSE(dev_->transact(Author{}, {{config(group("A")), Op::Merge},
                                    {config("<sensor-groups><sensor-group nc:operation=\"delete\">"
                                            "<sensor-group-identifier>A</sensor-group-identifier>"
                                            "</sensor-group></sensor-groups>"), Op::Merge},
                                    {config(group("B")), Op::Merge}},
                                false));
    std::string before = read_all();
    EXPECT_EQ(before.find("\"A\""), std::string::npos) << before;
    EXPECT_NE(before.find("\"B\""), std::string::npos) << before;
    // a failing last step leaves nothing of the earlier ones
    MaybeError e = dev_->transact(Author{}, {{config(group("C")), Op::Merge},
                                      {config("<sensor-groups><sensor-group nc:operation=\"create\">"
                                              "<sensor-group-identifier>B</sensor-group-identifier>"
                                              "</sensor-group></sensor-groups>"), Op::Merge}},
                                  false);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, ErrTag::DataExists);
    EXPECT_EQ(read_all(), before);
}

TEST_F(Core, CommitEventsCarryTheChangeInOrderAndNotForTestOnlyOrFailures) {
    std::vector<std::pair<uint64_t, std::string>> seen;
    uint64_t id = dev_->subscribe_commits([&](const CommitEvent &ev) {
        char *s = nullptr;
        lyd_print_mem(&s, ev.diff, LYD_JSON, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK);
        seen.emplace_back(ev.seq, s ? s : "");
        free(s);
    });
    ASSERT_FALSE(dev_->edit(author_netconf(3), config(group("A")), {}));
    ASSERT_FALSE(dev_->edit(author_netconf(3), config(group("B")), EditOptions{Op::Merge, true})); // test-only
    ASSERT_TRUE(dev_->edit(author_netconf(3), config("<sensor-groups><sensor-group nc:operation=\"create\">"
                                     "<sensor-group-identifier>A</sensor-group-identifier>"
                                     "</sensor-group></sensor-groups>"), {}));
    ASSERT_FALSE(dev_->edit(author_netconf(3), config("<sensor-groups><sensor-group nc:operation=\"delete\">"
                                      "<sensor-group-identifier>A</sensor-group-identifier>"
                                      "</sensor-group></sensor-groups>"), {}));
    dev_->unsubscribe_commits(id);
    ASSERT_FALSE(dev_->edit(author_netconf(3), config(group("C")), {}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_LT(seen[0].first, seen[1].first);
    EXPECT_NE(seen[0].second.find("\"yang:operation\":\"create\""), std::string::npos) << seen[0].second;
    EXPECT_NE(seen[1].second.find("\"yang:operation\":\"delete\""), std::string::npos) << seen[1].second;
}

TEST_F(Core, ConcurrentEditsAreCommittedInGroupsWithNoneLostAndEventsInOrder) {
    std::vector<uint64_t> seqs;
    dev_->subscribe_commits([&](const CommitEvent &ev) { seqs.push_back(ev.seq); });
    const int threads = 8, edits = 25;
    std::vector<std::vector<const lyd_node *>> mine(threads);
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < edits; ++i) mine[t].push_back(config(group(("T" + std::to_string(t) + "-" + std::to_string(i)).c_str())));
    std::vector<int> failed(threads, 0);
    std::vector<std::thread> run;
    for (int t = 0; t < threads; ++t)
        run.emplace_back([&, t] {
            for (const lyd_node *c : mine[t]) failed[t] += bool(dev_->edit(author_netconf(uint32_t(t + 1)), c, {}));
        });
    for (auto &th : run) th.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(failed[t], 0) << t;
    ASSERT_EQ(seqs.size(), size_t(threads * edits));
    for (size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], seqs[i - 1] + 1);
    // every answered edit is in the configuration, and in it after a restart
    auto all_there = [&](const std::string &r) {
        for (int t = 0; t < threads; ++t)
            for (int i = 0; i < edits; ++i)
                if (r.find("\"T" + std::to_string(t) + "-" + std::to_string(i) + "\"") == std::string::npos) return false;
        return true;
    };
    std::string before = read_all();
    EXPECT_TRUE(all_there(before));
    delete dev_;
    dev_ = new Device(ctx_, dir_, nullptr);
    std::string err;
    ASSERT_TRUE(dev_->load(&err)) << err;
    EXPECT_EQ(read_all(), before);
}

TEST_F(Core, AFailedJournalWriteFailsEveryEditOfItsGroupAndChangesNothing) {
    ASSERT_FALSE(dev_->edit(author_netconf(1), config(group("A")), {}));
    std::string before = read_all();
    // the journal may not grow: a write past the limit fails (EFBIG) instead of raising SIGXFSZ
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit low = old;
    low.rlim_cur = std::filesystem::file_size(dir_ + "/journal") + 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const int threads = 6;
    std::vector<MaybeError> got(threads);
    std::vector<const lyd_node *> edits;
    for (int t = 0; t < threads; ++t) edits.push_back(config(group(("F" + std::to_string(t)).c_str())));
    std::vector<std::thread> run;
    for (int t = 0; t < threads; ++t) run.emplace_back([&, t] { got[t] = dev_->edit(author_netconf(uint32_t(t + 1)), edits[t], {}); });
    for (auto &th : run) th.join();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    for (int t = 0; t < threads; ++t) {
        ASSERT_TRUE(got[t]) << t;
        EXPECT_EQ(got[t]->tag, ErrTag::OpFailed) << t;
        EXPECT_NE(got[t]->message.find("cannot save"), std::string::npos) << got[t]->message;
    }
    EXPECT_EQ(read_all(), before);
    // with room again the same edits commit, and a restart has exactly them
    for (int t = 0; t < threads; ++t) ASSERT_FALSE(dev_->edit(author_netconf(uint32_t(t + 1)), edits[t], {})) << t;
    std::string after = read_all();
    EXPECT_NE(after, before);
    delete dev_;
    dev_ = new Device(ctx_, dir_, nullptr);
    std::string err;
    ASSERT_TRUE(dev_->load(&err)) << err;
    EXPECT_EQ(read_all(), after);
}

// Readers of the device that always overlap: each new one comes in while the one before it
// is still inside (the rollback point's callback runs under the read lock) and leaves only
// once the next is in, or after a bounded wait for it. They keep coming until done() holds
// or 30 s have passed; start() runs once the first is in. Whether done() came to hold while
// they were still coming.
bool done_while_readers_overlap(Device *dev, const std::function<void()> &start, const std::function<bool()> &done) {
    std::mutex m;
    std::condition_variable cv;
    int entered = -1;
    auto reader = [&](int k) {
        std::string err;
        EXPECT_TRUE(dev->save_rollback_point(
            [&, k](uint64_t) {
                std::unique_lock<std::mutex> g(m);
                entered = std::max(entered, k);
                cv.notify_all();
                cv.wait_for(g, std::chrono::seconds(2), [&] { return entered > k; });
                return std::string();
            },
            &err))
            << err;
    };
    std::deque<std::thread> run;
    bool in_time = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int k = 0; !in_time && std::chrono::steady_clock::now() < end; ++k) {
        run.emplace_back(reader, k);
        std::unique_lock<std::mutex> g(m);
        if (!cv.wait_for(g, std::chrono::seconds(30), [&] { return entered >= k; })) break;
        g.unlock();
        if (k == 0) start();
        in_time = done();
        while (run.size() > 2) { // the ones before the last two are leaving
            run.front().join();
            run.pop_front();
        }
    }
    {
        std::lock_guard<std::mutex> g(m);
        entered = std::numeric_limits<int>::max(); // the last one need not wait for a next
    }
    cv.notify_all();
    for (auto &t : run) t.join();
    return in_time;
}

// An edit that comes while overlapping readers keep coming still gets in: the next reader
// waits behind it.
TEST_F(Core, AnEditGetsInWhileOverlappingReadersKeepComing) {
    std::future<MaybeError> edit;
    bool in_time = done_while_readers_overlap(
        dev_, [&] { edit = std::async(std::launch::async, [&] { return dev_->edit(author_netconf(2), config(group("W")), {}); }); },
        [&] { return edit.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_TRUE(in_time) << "the edit waited until the readers stopped coming";
    EXPECT_FALSE(edit.get());
    EXPECT_NE(read_all().find("\"W\""), std::string::npos);
}

// A confirmed commit's timeout rolls it back on time while overlapping readers keep coming.
TEST_F(Core, AConfirmedCommitIsRolledBackOnTimeWhileOverlappingReadersKeepComing) {
    Candidate cand(dev_);
    std::atomic<bool> timed_out{false};
    ConfirmedCommit cc(dev_, &cand, [&](const char *ev, uint32_t, uint32_t) {
        if (!std::strcmp(ev, "timeout")) timed_out = true;
    });
    ASSERT_FALSE(cand.edit(1, config(group("C")), Op::Merge, false));
    CommitRequest confirmed;
    confirmed.confirmed = true;
    confirmed.timeout_s = 1;
    ASSERT_FALSE(cc.commit(author_netconf(1), confirmed));
    ASSERT_NE(read_all().find("\"C\""), std::string::npos);
    bool in_time = done_while_readers_overlap(dev_, [] {}, [&] { return timed_out.load(); });
    EXPECT_TRUE(in_time) << "the rollback waited until the readers stopped coming";
    EXPECT_EQ(read_all().find("\"C\""), std::string::npos);
}

TEST_F(Core, DynamicSubscriptionsComeAndGo) {
    auto entry = [](uint64_t id, const char *address = "127.0.0.1") {
        DynamicSubscription d;
        d.id = id;
        d.destination_address = address;
        d.destination_port = "5000";
        d.sample_interval_ms = 100;
        d.protocol = "dialin";
        d.encoding = "gnmi-json";
        d.paths = {"/a", "/b", "/a"};
        return d;
    };
    auto count = [](const std::string &s, const std::string &what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
        return n;
    };
    auto state = [&] { return read_all(true); };
    EXPECT_EQ(dev_->next_dynamic_subscription_id(), 1u);
    ASSERT_FALSE(dev_->put_dynamic_subscription(entry(7)));
    ASSERT_FALSE(dev_->put_dynamic_subscription(entry(8)));
    ASSERT_FALSE(dev_->put_dynamic_subscription(entry(7))); // replaces, no duplicate
    std::string s = state();
    // an entry names its id twice: its key and its state's id
    EXPECT_EQ(count(s, "\"id\":\"7\""), 2u) << s;
    EXPECT_EQ(count(s, "\"path\":\"/a\""), 4u) << s; // each path once per entry, key and state
    EXPECT_EQ(dev_->next_dynamic_subscription_id(), 9u);
    dev_->remove_dynamic_subscription(7);
    s = state();
    EXPECT_EQ(s.find("\"id\":\"7\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"id\":\"8\""), std::string::npos) << s;
    // a value the model refuses adds nothing
    EXPECT_TRUE(dev_->put_dynamic_subscription(entry(9, "not an address")));
    EXPECT_EQ(state().find("\"id\":\"9\""), std::string::npos);
}

} // namespace

namespace {

// The device with the OpenConfig translation, for the key limits.
class Limits : public Core {
protected:
    void SetUp() override {
        Core::SetUp();
        delete dev_;
        oc_ = std::make_unique<OcTranslator>(ctx_);
        dev_ = new Device(ctx_, dir_, oc_.get());
        std::string err;
        ASSERT_TRUE(dev_->load(&err)) << err;
    }
    const lyd_node *oc_config(const std::string &body) {
        std::string xml = "<telemetry-system xmlns=\"http://openconfig.net/yang/telemetry\" "
                          "xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\">" + body + "</telemetry-system>";
        lyd_node *t = nullptr;
        EXPECT_EQ(lyd_parse_data_mem(ctx_, xml.c_str(), LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, &t), LY_SUCCESS);
        trees_.push_back(t);
        return t;
    }
    // The OpenConfig view alone, as JSON.
    std::string read_oc() {
        lyd_node *out = nullptr;
        MaybeError e = dev_->read(true, oc_config(""), false, &out);
        EXPECT_FALSE(e) << (e ? e->message.substr(0, 200) : "");
        return json_of(out);
    }
    std::unique_ptr<OcTranslator> oc_;
};

// Each limited key at its limit (kept, and read back through OpenConfig) and one byte
// over it (refused on the node, naming the limit), through a native and an OpenConfig
// edit; then a delete of a longer entry that a store from before the check holds.
TEST_F(Limits, EachKeyIsKeptUpToTheLengthTheOpenConfigViewCanNameAndNoFurther) {
    struct Case {
        const char *leaf;
        size_t limit;
        bool oc;
        std::function<std::string(const std::string &)> body;
    };
    auto group = [](const std::string &id, const std::string &inner = "") {
        return "<sensor-groups><sensor-group><sensor-group-identifier>" + id + "</sensor-group-identifier>" + inner +
               "</sensor-group></sensor-groups>";
    };
    auto oc_group = [](const std::string &id, const std::string &inner = "") {
        return "<sensor-groups><sensor-group><sensor-group-id>" + id + "</sensor-group-id><config><sensor-group-id>" +
               id + "</sensor-group-id></config>" + inner + "</sensor-group></sensor-groups>";
    };
    auto sub = [](const std::string &id, const std::string &inner = "") {
        return "<subscriptions><subscription><subscription-identifier>" + id + "</subscription-identifier>" + inner +
               "</subscription></subscriptions>";
    };
    auto oc_sub = [](const std::string &id, const std::string &inner = "") {
        return "<subscriptions><persistent-subscriptions><persistent-subscription><name>" + id +
               "</name><config><name>" + id + "</name></config>" + inner +
               "</persistent-subscription></persistent-subscriptions></subscriptions>";
    };
    auto dest = [](const std::string &id) {
        return "<destination-groups><destination-group><destination-id>" + id +
               "</destination-id></destination-group></destination-groups>";
    };
    auto oc_dest = [](const std::string &id) {
        return "<destination-groups><destination-group><group-id>" + id + "</group-id><config><group-id>" + id +
               "</group-id></config></destination-group></destination-groups>";
    };
    const std::vector<Case> cases = {
        {"sensor-group-identifier", 934, false, [&](const std::string &v) { return group(v); }},
        {"sensor-group-id", 934, true, [&](const std::string &v) { return oc_group(v); }},
        {"telemetry-sensor-path", 964, false,
         [&](const std::string &v) {
             return group("G", "<sensor-paths><sensor-path><telemetry-sensor-path>" + v +
                                   "</telemetry-sensor-path></sensor-path></sensor-paths>");
         }},
        {"path", 964, true,
         [&](const std::string &v) {
             return oc_group("G", "<sensor-paths><sensor-path><path>" + v + "</path><config><path>" + v +
                                      "</path></config></sensor-path></sensor-paths>");
         }},
        {"subscription-identifier", 909, false, [&](const std::string &v) { return sub(v); }},
        {"name", 909, true, [&](const std::string &v) { return oc_sub(v); }},
        {"destination-id", 931, false, [&](const std::string &v) { return dest(v); }},
        {"group-id", 931, true, [&](const std::string &v) { return oc_dest(v); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + (c.oc ? " (OpenConfig)" : " (native)"));
        auto edit = [&](const std::string &body) { return dev_->edit(author_netconf(1), c.oc ? oc_config(body) : config(body), {}); };
        // '/' first: a sensor path is a path
        std::string at(c.limit, 'a'), over(c.limit + 1, 'b');
        at[0] = over[0] = '/';
        ASSERT_FALSE(edit(c.body(at)));
        EXPECT_NE(read_oc().find(at), std::string::npos);
        MaybeError e = edit(c.body(over));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->tag, ErrTag::InvalidValue);
        EXPECT_NE(e->message.find(std::string(c.leaf) + " of " + std::to_string(c.limit + 1) + " bytes: at most " +
                                  std::to_string(c.limit)),
                  std::string::npos)
            << e->message;
        EXPECT_NE(e->path.find(c.leaf), std::string::npos) << e->path.substr(0, 100);
        EXPECT_EQ(read_oc().find(over), std::string::npos);
    }
}

// A key one byte over its limit on an entry the check did not see (a store written before
// it): a sensor path of the entry and the entry itself go with OpenConfig deletes.
TEST_F(Limits, AnEntryWithALongerKeyKeptFromBeforeCanBeDeletedOverOpenConfig) {
    delete dev_;
    dev_ = new Device(ctx_, dir_, nullptr);
    std::string err;
    ASSERT_TRUE(dev_->load(&err)) << err;
    std::string old(935, 'o');
    ASSERT_FALSE(dev_->edit(Author{},
                            config("<sensor-groups><sensor-group><sensor-group-identifier>" + old +
                                   "</sensor-group-identifier><sensor-paths><sensor-path><telemetry-sensor-path>/p"
                                   "</telemetry-sensor-path></sensor-path></sensor-paths></sensor-group></sensor-groups>"),
                            {}));
    delete dev_;
    dev_ = new Device(ctx_, dir_, oc_.get());
    ASSERT_TRUE(dev_->load(&err)) << err;
    ASSERT_FALSE(dev_->edit(author_netconf(1), oc_config("<sensor-groups><sensor-group><sensor-group-id>" + old +
                                         "</sensor-group-id><sensor-paths><sensor-path nc:operation=\"delete\">"
                                         "<path>/p</path></sensor-path></sensor-paths></sensor-group></sensor-groups>"),
                            {}));
    {
        lyd_node *native = nullptr; // the native part alone (the OpenConfig view fails while the entry is there)
        ASSERT_FALSE(dev_->read(true, config(""), false, &native));
        char *s = nullptr;
        lyd_print_mem(&s, native, LYD_JSON, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK);
        std::string text = s ? s : "";
        free(s);
        lyd_free_all(native);
        EXPECT_NE(text.find(old), std::string::npos);
        EXPECT_EQ(text.find("\"/p\""), std::string::npos);
    }
    ASSERT_FALSE(dev_->edit(author_netconf(1), oc_config("<sensor-groups><sensor-group nc:operation=\"delete\"><sensor-group-id>" + old +
                                         "</sensor-group-id></sensor-group></sensor-groups>"),
                            {}));
    EXPECT_EQ(read_all().find(old), std::string::npos);
    read_oc();
}

} // namespace

namespace {

// Echoes of a client's values in messages and paths: each long quoted literal and each
// long run without a space cut at 256 bytes (never inside a UTF-8 character), short
// text as it was, a message at most 16 such lengths.
TEST(ClipEchoes, LongEchoesAreCutAndTheRestStays) {
    const std::string k300(300, 'k'), k256(256, 'k'), cut = k256 + "\u2026";
    std::string euro; // 3-byte characters: byte 256 falls inside one
    for (int i = 0; i < 100; ++i) euro += "\u20ac";
    const std::string euro_cut = euro.substr(0, 255) + "\u2026";
    std::string words;
    for (int i = 0; i < 3000; ++i) words += "ab ";
    const struct {
        std::string in, out;
    } cases[] = {
        {"invalid value 'x' of y", "invalid value 'x' of y"},
        {"invalid value '" + k300 + "' of y", "invalid value '" + cut + "' of y"},
        {"/m:a/b[k=\"" + k300 + "\"]/c: bad", "/m:a/b[k=\"" + cut + "\"]/c: bad"},
        {"the path /a[k=" + k300 + "] is bad", "the path " + ("/a[k=" + k300).substr(0, 256) + "\u2026 is bad"},
        {"'" + euro + "'", "'" + euro_cut + "'"},
        {"unclosed '" + k300, "unclosed '" + cut},
        {k256, k256},
    };
    for (const auto &c : cases) EXPECT_EQ(clip_echoes(c.in), c.out) << c.in.substr(0, 40);
    std::string many = clip_echoes(words);
    EXPECT_EQ(many.size(), 16 * kEchoMax + std::string("\u2026").size());
    EXPECT_EQ(many.substr(0, 30), words.substr(0, 30));
}

} // namespace
