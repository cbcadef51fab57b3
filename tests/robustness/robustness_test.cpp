// Random trees of every model through the model's root parser. Whatever the
// status, the walk must leave no trace behind: no walk fault, the request
// tree's bookkeeping and the mapping state's temporaries restored, every owned
// string released exactly once, and an error report that fits the status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "random_tree.h"
#include "robust_checks.h"
#include "yfw_sim.hpp"
#include "ymap_octelemetry.h"

namespace {

using robust::Case;
using robust::run_case;
using yfwsim::Model;
using yfwsim::Request;

constexpr uint32_t kCasesPerModel = 700;

void run_model(Model m) {
    uint32_t failing = 0;
    for (uint32_t i = 0; i < kCasesPerModel; ++i) {
        Case c = robust::make_case(m, i);
        const std::string text = c.describe();
        const std::vector<std::string> fails = run_case(c);
        if (fails.empty()) continue;
        std::string all;
        for (const auto &f : fails) all += "  " + f + "\n";
        ADD_FAILURE() << "case " << i << ":\n" << all << text;
        if (++failing == 5) return; // enough to go on
    }
}

TEST(Robustness, OpenConfigRequests) { run_model(Model::OpenConfig); }
TEST(Robustness, NativeConfigurationRequests) { run_model(Model::NativeCfg); }
TEST(Robustness, NativeOperationalRequests) { run_model(Model::NativeOper); }
TEST(Robustness, PrivateOperationalRequests) { run_model(Model::PrivateOper); }

// Every list entry of the output of a successful edit carries all its key leaves
// with values (in the edit types that require the request's keys with values).
TEST(Robustness, SuccessfulEditsGiveWellFormedOutput) {
    uint32_t succeeded = 0;
    for (const Model m : {Model::OpenConfig, Model::NativeCfg, Model::NativeOper, Model::PrivateOper}) {
        for (uint32_t i = 0; i < 400; ++i) {
            Case c = robust::make_case(m, 100000 + i, true);
            const std::string text = c.describe();
            ymap_status st = 0;
            std::vector<std::string> bad;
            Request r(c.type);
            r.lstrace(c.lstrace).debug_level(c.debug).scope(c.scope).journal(false);
            for (const auto &[off, v] : c.options) robust::set_option(r.record(), off, v);
            st = r.run(c.tree);
            if (st != 0) continue;
            ++succeeded;
            bad = robust::bad_output_keys(r.output(), m);
            std::string all;
            for (const auto &b : bad) all += "  " + b + "\n";
            ASSERT_TRUE(bad.empty()) << "case " << i << " of " << yfwsim::model_name(m) << ":\n"
                                     << all << text << "output:\n"
                                     << r.output_text();
        }
    }
    // The generator must reach successful edits often enough for this to mean something.
    EXPECT_GT(succeeded, 40u);
}

} // namespace

namespace {

// The byte form of a generated case decodes to the same case: the fuzz targets'
// seed corpus is written this way.
TEST(Robustness, RecordedChoicesReplayTheSameCase) {
    for (const Model m : {Model::OpenConfig, Model::NativeCfg, Model::NativeOper, Model::PrivateOper}) {
        for (uint32_t i = 0; i < 60; ++i) {
            for (const bool junk : {false, true}) {
                robust::SeededSource seeded(0xb17e0000u + i * 4u + uint32_t(m));
                robust::RecordingSource rec(seeded);
                const std::string made = robust::make_case(m, rec, {false, junk}).describe();
                robust::ByteSource bytes(rec.bytes().data(), rec.bytes().size());
                ASSERT_EQ(robust::make_case(m, bytes, {false, junk}).describe(), made)
                    << "case " << i << " of " << yfwsim::model_name(m) << (junk ? " with junk" : "");
            }
        }
    }
}

// With plain junk gates the byte form of the suite's case N decodes, junk shapes
// enabled, to that very case.
TEST(Robustness, PlainRecordingOfASuiteCaseReplaysIt) {
    for (const Model m : {Model::OpenConfig, Model::NativeCfg, Model::NativeOper, Model::PrivateOper}) {
        for (uint32_t i = 0; i < 60; ++i) {
            robust::SeededSource seeded(0x5eed0000u + i * 4u + uint32_t(m));
            robust::RecordingSource rec(seeded, true);
            robust::make_case(m, rec, {false, true});
            robust::ByteSource bytes(rec.bytes().data(), rec.bytes().size());
            ASSERT_EQ(robust::make_case(m, bytes, {false, true}).describe(), robust::make_case(m, i).describe())
                << "case " << i << " of " << yfwsim::model_name(m);
        }
    }
}

// Bytes of any kind decode to a case, and no bytes to a small one.
TEST(Robustness, AnyBytesDecodeToACase) {
    robust::ByteSource none(nullptr, 0);
    const Case empty = robust::make_case(Model::OpenConfig, none, {false, true});
    const std::string text = empty.tree.print();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text; // the root alone
    std::vector<uint8_t> ff(5000, 0xff);
    robust::ByteSource full(ff.data(), ff.size());
    Case c = robust::make_case(Model::NativeCfg, full, {false, true});
    EXPECT_TRUE(run_case(c, true).empty());
}

} // namespace
