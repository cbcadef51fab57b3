// OpenConfig translations on many threads at once: whole and filtered reads (through the
// device, under its shared data lock) and OpenConfig edits (straight to the translator,
// against one native tree all threads read), each result compared with what the same
// translation gives on one thread alone.
#include <gtest/gtest.h>

#include <libyang/libyang.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/dev_context.hpp"
#include "core/dev_device.hpp"
#include "core/dev_oc.hpp"
#include "core/dev_print.hpp"

using namespace octdev;

namespace {

const char *kCfgNs = "http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg";
const char *kNcNs = "urn:ietf:params:xml:ns:netconf:base:1.0";

std::string printed(const lyd_node *t) {
    char *s = nullptr;
    if (t) lyd_print_mem(&s, t, LYD_JSON, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK);
    std::string r = s ? s : "";
    std::free(s);
    return r;
}

std::string printed(const MaybeError &e) {
    return "error " + std::to_string(int(e->tag)) + " at " + e->path + ": " + e->message + " [" + e->app_tag + "]";
}

// A native configuration of n sensor groups (three paths each), n/5 destination groups and
// n/5 subscriptions, each subscription naming a group and a destination.
std::string native_config(int n) {
    std::string groups, dests, subs;
    for (int g = 0; g < n; ++g) {
        groups += "<sensor-group><sensor-group-identifier>G" + std::to_string(g) + "</sensor-group-identifier><sensor-paths>";
        for (int p = 0; p < 3; ++p)
            groups += "<sensor-path><telemetry-sensor-path>/interfaces/interface[name=eth" + std::to_string(p) +
                      "]/state/g" + std::to_string(g) + "</telemetry-sensor-path></sensor-path>";
        groups += "</sensor-paths></sensor-group>";
    }
    for (int d = 0; d < n / 5; ++d) {
        const std::string i = std::to_string(d);
        dests += "<destination-group><destination-id>D" + i + "</destination-id><ipv4-destinations><ipv4-destination>"
                 "<ipv4-address>192.0.2." + std::to_string(d % 250 + 1) + "</ipv4-address><destination-port>" +
                 std::to_string(57000 + d) + "</destination-port></ipv4-destination></ipv4-destinations>"
                 "<ipv6-destinations><ipv6-destination><ipv6-address>2001:db8::" + std::to_string(d + 1) +
                 "</ipv6-address><destination-port>57501</destination-port></ipv6-destination></ipv6-destinations>"
                 "</destination-group>";
        subs += "<subscription><subscription-identifier>S" + i + "</subscription-identifier><sensor-profiles>"
                "<sensor-profile><sensorgroupid>G" + i + "</sensorgroupid><sample-interval>1000</sample-interval>"
                "<heartbeat-interval>5000</heartbeat-interval></sensor-profile></sensor-profiles><destination-profiles>"
                "<destination-profile><destination-id>D" + i + "</destination-id></destination-profile>"
                "</destination-profiles><source-qos-marking>af11</source-qos-marking></subscription>";
    }
    return "<sensor-groups>" + groups + "</sensor-groups><subscriptions>" + subs + "</subscriptions><destination-groups>" +
           dests + "</destination-groups>";
}

// A seeded native configuration: up to n entries in each list, each with a random mix of
// what it may hold (keys with quotes, profiles naming existing groups, empty containers).
std::string random_native_config(uint32_t seed, int n) {
    std::mt19937 rng(seed);
    auto below = [&](int k) { return k > 0 ? int(rng() % unsigned(k)) : 0; };
    auto id = [&](char c, int i) { return std::string(1, c) + (below(6) == 0 ? "'q" : "") + std::to_string(i); };
    const char *qos[] = {"default", "af11", "af43", "cs7", "ef"};
    std::vector<std::string> group_ids, dest_ids;
    std::string groups, subs, dests;
    const int ng = below(n + 1), ns = below(n + 1), nd = below(n + 1);
    for (int g = 0; g < ng; ++g) {
        group_ids.push_back(id('G', g));
        groups += "<sensor-group><sensor-group-identifier>" + group_ids.back() + "</sensor-group-identifier>";
        if (int paths = below(4)) {
            groups += "<sensor-paths>";
            for (int p = 0; p < paths; ++p)
                groups += "<sensor-path><telemetry-sensor-path>/interfaces/interface[name=eth" + std::to_string(p) +
                          "]/state/s" + std::to_string(below(1000)) + "</telemetry-sensor-path></sensor-path>";
            groups += "</sensor-paths>";
        }
        groups += "</sensor-group>";
    }
    for (int d = 0; d < nd; ++d) {
        dest_ids.push_back(id('D', d));
        dests += "<destination-group><destination-id>" + dest_ids.back() + "</destination-id>";
        const char *families[][3] = {{"ipv4", "198.51.100.", "57000"}, {"ipv6", "2001:db8::", "57100"}};
        for (auto &f : families)
            if (int k = below(3)) {
                const std::string fam = f[0];
                dests += "<" + fam + "-destinations>";
                for (int i = 0; i < k; ++i)
                    dests += "<" + fam + "-destination><" + fam + "-address>" + f[1] + std::to_string(below(250) + 1) +
                             "</" + fam + "-address><destination-port>" + std::to_string(std::stoi(f[2]) + i) +
                             "</destination-port></" + fam + "-destination>";
                dests += "</" + fam + "-destinations>";
            }
        dests += "</destination-group>";
    }
    // up to two distinct entries of ids, as profiles of the given element and key
    auto profiles = [&](const std::vector<std::string> &ids, const char *elem, const char *key, bool intervals) {
        const int k = std::min<int>(below(3), int(ids.size()));
        const int first = below(int(ids.size()));
        std::string r;
        for (int p = 0; p < k; ++p) {
            r += std::string("<") + elem + "><" + key + ">" + ids[(first + p) % ids.size()] + "</" + key + ">";
            if (intervals && below(2)) r += "<sample-interval>" + std::to_string(below(60000)) + "</sample-interval>";
            if (intervals && below(2)) r += "<heartbeat-interval>" + std::to_string(below(60000)) + "</heartbeat-interval>";
            r += std::string("</") + elem + ">";
        }
        return r;
    };
    for (int s = 0; s < ns; ++s) {
        subs += "<subscription><subscription-identifier>" + id('S', s) + "</subscription-identifier>";
        std::string sp = profiles(group_ids, "sensor-profile", "sensorgroupid", true);
        std::string dp = profiles(dest_ids, "destination-profile", "destination-id", false);
        if (!sp.empty()) subs += "<sensor-profiles>" + sp + "</sensor-profiles>";
        if (!dp.empty()) subs += "<destination-profiles>" + dp + "</destination-profiles>";
        if (below(2)) subs += std::string("<source-qos-marking>") + qos[below(5)] + "</source-qos-marking>";
        if (below(3) == 0) subs += "<source-interface>192.0.2." + std::to_string(below(250) + 1) + "</source-interface>";
        subs += "</subscription>";
    }
    // a list with no entries: its container left out or left empty
    auto box = [&](const char *name, const std::string &body) {
        if (body.empty() && below(2)) return std::string();
        return "<" + std::string(name) + ">" + body + "</" + name + ">";
    };
    return box("sensor-groups", groups) + box("subscriptions", subs) + box("destination-groups", dests);
}

// Every typed value of the tree holds its canonical text: reading a value then writes
// nothing into the tree (libyang makes the text on first read for some types).
bool texts_stored(const lyd_node *tree, std::string *which) {
    for (const lyd_node *top = tree; top; top = top->next) {
        const lyd_node *n;
        LYD_TREE_DFS_BEGIN(top, n) {
            if (n->schema && (n->schema->nodetype & LYD_NODE_TERM) &&
                !reinterpret_cast<const lyd_node_term *>(n)->value._canonical) {
                *which = n->schema->name;
                return false;
            }
            LYD_TREE_DFS_END(top, n);
        }
    }
    return true;
}

class ConcurrentTranslations : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        ly_log_options(LY_LOSTORE_LAST);
        ctx_ = context_new(context_search_dirs({}), &err);
        ASSERT_NE(ctx_, nullptr) << err;
        char tmpl[] = "/tmp/octdev-translate-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        oc_ = std::make_unique<OcTranslator>(ctx_);
        dev_ = std::make_unique<Device>(ctx_, dir_, oc_.get());
        ASSERT_TRUE(dev_->load(&err)) << err;
    }
    void TearDown() override {
        dev_.reset();
        for (lyd_node *t : trees_) lyd_free_all(t);
        ly_ctx_destroy(ctx_);
        std::system(("rm -rf " + dir_).c_str());
    }
    const lyd_node *parse(const std::string &root, const char *ns, const std::string &body) {
        std::string xml = "<" + root + " xmlns=\"" + ns + "\" xmlns:nc=\"" + kNcNs + "\">" + body + "</" + root + ">";
        lyd_node *t = nullptr;
        EXPECT_EQ(lyd_parse_data_mem(ctx_, xml.c_str(), LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, &t), LY_SUCCESS)
            << ly_errmsg(ctx_);
        trees_.push_back(t);
        return t;
    }
    const lyd_node *native(const std::string &body) { return parse("telemetry-model-driven", kCfgNs, body); }
    const lyd_node *oc(const std::string &body) { return parse("telemetry-system", Translator::kOcNs, body); }

    // A read through the device, printed; the simulated interfaces as at one moment.
    std::string read(const lyd_node *filter, bool with_state) {
        lyd_node *out = nullptr;
        MaybeError e = dev_->read(filter != nullptr, filter, with_state, &out, kAt);
        std::string r = e ? printed(e) : printed(out);
        lyd_free_all(out);
        return r;
    }
    // The native edit of an OpenConfig edit against the given native configuration, printed.
    std::string edit(const lyd_node *oc_root, Op op, const lyd_node *running) {
        lyd_node *out = nullptr;
        MaybeError e = oc_->edit_to_native(oc_root, op, running, &out);
        std::string r = e ? printed(e) : printed(out);
        lyd_free_all(out);
        return r;
    }

    static constexpr int64_t kAt = 1798990573000000000;
    ly_ctx *ctx_ = nullptr;
    std::string dir_;
    std::unique_ptr<OcTranslator> oc_;
    std::unique_ptr<Device> dev_;
    std::vector<lyd_node *> trees_;
};

std::string oc_group(const std::string &id, const std::string &attr = "", const std::string &inner = "") {
    return "<sensor-groups><sensor-group" + attr + "><sensor-group-id>" + id + "</sensor-group-id>" + inner +
           "</sensor-group></sensor-groups>";
}

using WholeReads = ConcurrentTranslations;

// The list entries of a native configuration tree, each list's counted alone.
size_t entries_of(const lyd_node *native) {
    size_t n = 0;
    for (const lyd_node *c = native ? lyd_child(native) : nullptr; c; c = c->next)
        for (const lyd_node *e = lyd_child(c); e; e = e->next) ++n;
    return n;
}

// Reads of the OpenConfig configuration, whole and filtered, with and without state: each
// read in batches of entries prints exactly what the read of the whole configuration at
// once prints, for seeded configurations of several sizes and batches on either side of
// the entry count (one entry, a few, one less than all, all, one more).
TEST_F(WholeReads, InBatchesPrintWhatTheWholeTranslationPrints) {
    struct Read {
        const char *name;
        const lyd_node *filter;
        bool with_state;
    };
    const std::vector<Read> reads = {
        {"whole", nullptr, false},
        {"whole with state", nullptr, true},
        {"OpenConfig root", oc(""), false},
        {"sensor groups", oc("<sensor-groups/>"), false},
        {"subscriptions with state", oc("<subscriptions/>"), true},
        {"destination groups", oc("<destination-groups/>"), false},
    };
    for (uint32_t seed = 1; seed <= 8; ++seed)
        for (int size : {0, 2, 9, 40}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", size " + std::to_string(size));
            MaybeError loaded = dev_->edit(Author{}, native(random_native_config(seed, size)), EditOptions{Op::Replace, false});
            ASSERT_FALSE(loaded) << printed(loaded);
            lyd_node *running = nullptr;
            ASSERT_FALSE(dev_->read(true, native(""), false, &running));
            const size_t total = entries_of(running);
            lyd_free_all(running);
            for (const Read &r : reads) {
                oc_->set_batch_entries(SIZE_MAX);
                const std::string whole = read(r.filter, r.with_state);
                if (total && !r.filter) {
                    EXPECT_NE(whole.find("openconfig-telemetry:telemetry-system"), std::string::npos);
                }
                for (size_t batch : {size_t(1), size_t(2), size_t(3), size_t(7), total - 1, total, total + 1}) {
                    if (batch == 0 || batch == SIZE_MAX) continue;
                    oc_->set_batch_entries(batch);
                    EXPECT_EQ(read(r.filter, r.with_state), whole) << r.name << ", batches of " << batch;
                }
            }
        }
    // keys too long for the OpenConfig view, in the last batches of two lists: the error of the whole read
    std::string cfg = random_native_config(5, 40);
    cfg.insert(cfg.find("</sensor-groups>"), "<sensor-group><sensor-group-identifier>" + std::string(1200, 'k') +
                                                 "</sensor-group-identifier></sensor-group>");
    cfg.insert(cfg.find("</destination-groups>"), "<destination-group><destination-id>" + std::string(1100, 'd') +
                                                      "</destination-id></destination-group>");
    MaybeError loaded = dev_->edit(Author{}, native(cfg), EditOptions{Op::Replace, false});
    ASSERT_FALSE(loaded) << printed(loaded);
    oc_->set_batch_entries(SIZE_MAX);
    const std::string refused = read(nullptr, false);
    EXPECT_EQ(refused.rfind("error ", 0), 0u) << refused;
    for (size_t batch : {1, 3, 16}) {
        oc_->set_batch_entries(batch);
        EXPECT_EQ(read(nullptr, false), refused) << "batches of " << batch;
    }
    // a configuration larger than the default batch, read with the default
    ASSERT_FALSE(dev_->edit(Author{}, native(random_native_config(99, 1500)), EditOptions{Op::Replace, false}));
    oc_->set_batch_entries(SIZE_MAX);
    const std::string whole = read(nullptr, false);
    oc_->set_batch_entries(OcTranslator::kBatchEntries);
    EXPECT_EQ(read(nullptr, false), whole);
}

// Eight threads run a table of reads and edits, each thread in its own order, over and
// over; every result is the one the translation gave alone, and translations did run at once.
TEST_F(ConcurrentTranslations, GiveTheResultsEachGivesAlone) {
    ASSERT_FALSE(dev_->edit(Author{}, native(native_config(100)), {}));
    for (uint64_t id = 1; id <= 3; ++id) {
        DynamicSubscription d;
        d.id = id;
        d.destination_address = "127.0.0.1";
        d.destination_port = std::to_string(5000 + id);
        d.sample_interval_ms = 100;
        d.protocol = "dialin";
        d.encoding = "gnmi-json";
        d.paths = {"/a", "/b" + std::to_string(id)};
        ASSERT_FALSE(dev_->put_dynamic_subscription(d));
    }
    // the native configuration as the device keeps it, for the edits to be judged against
    lyd_node *running = nullptr;
    ASSERT_FALSE(dev_->read(true, native(""), false, &running));
    trees_.push_back(running);
    std::string untyped;
    ASSERT_TRUE(texts_stored(running, &untyped)) << untyped << " has no stored text";

    const std::string del = " nc:operation=\"delete\"", create = " nc:operation=\"create\"";
    // every tree parsed here, before the threads: they only read them
    enum Kind { Read, ReadState, Edit };
    struct Case {
        const char *name;
        Kind kind;
        const lyd_node *tree; // the filter or the edit
        Op op;
        bool error; // what the case gives alone
    };
    const std::vector<Case> cases = {
        {"whole read", Read, nullptr, Op::Merge, false},
        {"whole read with state", ReadState, nullptr, Op::Merge, false},
        {"one group", Read, oc(oc_group("G42")), Op::Merge, false},
        {"one destination group, with state", ReadState,
         oc("<destination-groups><destination-group><group-id>D3</group-id></destination-group></destination-groups>"),
         Op::Merge, false},
        {"merge of a new group", Edit, oc(oc_group("N1", "", "<config><sensor-group-id>N1</sensor-group-id></config>")),
         Op::Merge, false},
        {"delete of a group", Edit, oc(oc_group("G9", del)), Op::Merge, false},
        {"create of an existing group", Edit, oc(oc_group("G5", create)), Op::Merge, true},
        {"delete of a missing group", Edit, oc(oc_group("NONE", del)), Op::Merge, true},
        {"default operation none", Edit,
         oc(oc_group("G7", "", "<sensor-paths><sensor-path><path>/interfaces/interface[name=eth1]/state/g7</path>"
                               "</sensor-path></sensor-paths>")),
         Op::None, false},
        {"replace of a subscription", Edit,
         oc("<subscriptions><persistent-subscriptions><persistent-subscription><name>S2</name><config><name>S2</name>"
            "</config></persistent-subscription></persistent-subscriptions></subscriptions>"),
         Op::Replace, false},
        {"a config copy unlike its key", Edit,
         oc(oc_group("K1", "", "<config><sensor-group-id>K2</sensor-group-id></config>")), Op::Merge, true},
    };
    auto run_case = [&](const Case &c) {
        return c.kind == Edit ? edit(c.tree, c.op, running) : read(c.tree, c.kind == ReadState);
    };
    std::vector<std::string> alone;
    for (const Case &c : cases) {
        alone.push_back(run_case(c));
        EXPECT_EQ(alone.back().rfind("error ", 0) == 0, c.error) << c.name << ": " << alone.back().substr(0, 300);
        EXPECT_GT(alone.back().size(), 2u) << c.name;
    }
    EXPECT_EQ(oc_->most_at_once(), 1u);

    const int threads = 8, rounds = 4, most_rounds = 200;
    std::atomic<int> wrong{0};
    std::vector<std::string> first_wrong(threads);
    std::vector<std::thread> run;
    for (int t = 0; t < threads; ++t)
        run.emplace_back([&, t] {
            // until translations were seen at once, or the rounds run out
            for (int r = 0; r < rounds || (r < most_rounds && oc_->most_at_once() < 2); ++r)
                for (size_t i = 0; i < cases.size(); ++i) {
                    size_t k = (i + size_t(t) * 3 + size_t(r)) % cases.size();
                    if (run_case(cases[k]) != alone[k] && wrong++ == 0) first_wrong[t] = cases[k].name;
                }
        });
    for (auto &t : run) t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (const std::string &w : first_wrong) EXPECT_EQ(w, "") << "the first result unlike its translation alone";
    EXPECT_GE(oc_->most_at_once(), 2u) << "the translations ran one at a time";
}

} // namespace

namespace {

// A translator whose reads wait, inside the device's data lock, until the test lets them go.
class HeldReads : public Translator {
public:
    MaybeError edit_to_native(const lyd_node *, Op, const lyd_node *, lyd_node **native) override {
        *native = nullptr;
        return std::nullopt;
    }
    MaybeError read_oc(const lyd_node *, const lyd_node *, const lyd_node *, bool, const lyd_node *, bool,
                       lyd_node **oc) override {
        *oc = nullptr;
        std::unique_lock<std::mutex> g(m_);
        const int me = ++entered_;
        most_inside_ = std::max(most_inside_, ++inside_);
        cv_.notify_all();
        cv_.wait(g, [&] { return let_go_ >= me; });
        --inside_;
        return std::nullopt;
    }
    bool wait_entered(int n) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(30), [&] { return entered_ >= n; });
    }
    void let_go(int n) {
        std::lock_guard<std::mutex> g(m_);
        let_go_ = n;
        cv_.notify_all();
    }
    int most_inside() {
        std::lock_guard<std::mutex> g(m_);
        return most_inside_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int entered_ = 0, inside_ = 0, most_inside_ = 0, let_go_ = 0;
};

using ReadPath = std::function<MaybeError(Device &)>;

// Four whole reads come by the path given, the first one translating; then an edit. The edit
// waits for the read inside alone: the others wait for their turn before the data lock, behind it.
void writer_behind_held_reads(const ReadPath &read_path) {
    std::string err;
    ly_log_options(LY_LOSTORE_LAST);
    ly_ctx *ctx = context_new(context_search_dirs({}), &err);
    ASSERT_NE(ctx, nullptr) << err;
    char tmpl[] = "/tmp/octdev-turns-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    HeldReads held;
    {
        Device dev(ctx, dir, &held);
        ASSERT_TRUE(dev.load(&err)) << err;
        const int readers = 4;
        std::vector<std::thread> run;
        for (int r = 0; r < readers; ++r) {
            run.emplace_back([&] { EXPECT_FALSE(read_path(dev)); });
            if (r == 0) {
                ASSERT_TRUE(held.wait_entered(1));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the others queue up
        std::string xml = std::string("<telemetry-model-driven xmlns=\"") + kCfgNs +
                          "\"><sensor-groups><sensor-group><sensor-group-identifier>W</sensor-group-identifier>"
                          "</sensor-group></sensor-groups></telemetry-model-driven>";
        lyd_node *edit = nullptr;
        ASSERT_EQ(lyd_parse_data_mem(ctx, xml.c_str(), LYD_XML, LYD_PARSE_ONLY, 0, &edit), LY_SUCCESS);
        auto written = std::async(std::launch::async, [&] { return dev.edit(Author{}, edit, {}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the edit waits at the data lock
        // reads let go one at a time until the edit is in: the first alone should do
        int released = 0;
        while (released < readers && written.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            held.let_go(++released);
            written.wait_for(std::chrono::seconds(5));
        }
        EXPECT_EQ(released, 1) << "the edit waited for the reads that came after the first";
        EXPECT_EQ(held.most_inside(), 1) << "reads translated inside the data lock at once";
        held.let_go(readers);
        for (auto &t : run) t.join();
        EXPECT_FALSE(written.get());
        lyd_free_all(edit);
    }
    ly_ctx_destroy(ctx);
    std::system(("rm -rf " + dir).c_str());
}

// Both of the device's whole reads: the tree (gNMI, filtered NETCONF) and the printed one
// (NETCONF get-config of running).
TEST(ReadTurns, AWriterWaitsForTheOneTranslatingReadAlone) {
    const struct {
        const char *name;
        ReadPath read;
    } paths[] = {
        {"tree", [](Device &dev) {
             lyd_node *out = nullptr;
             MaybeError e = dev.read(false, nullptr, false, &out);
             lyd_free_all(out);
             return e;
         }},
        {"printed", [](Device &dev) {
             XmlPrinter out;
             return dev.read_xml(false, nullptr, false, out);
         }},
    };
    for (const auto &p : paths) {
        SCOPED_TRACE(p.name);
        writer_behind_held_reads(p.read);
    }
}

} // namespace
