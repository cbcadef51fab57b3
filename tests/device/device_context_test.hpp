// A test suite's libyang context of the device, and native configuration trees
// parsed from the XML body of the configuration root.
#pragma once

#include <gtest/gtest.h>
#include <libyang/libyang.h>

#include <string>

#include "core/dev_context.hpp"

namespace octdev_test {

class DeviceContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string err;
        ly_log_options(LY_LOSTORE_LAST);
        ctx_ = octdev::context_new(octdev::context_search_dirs({}), &err);
        ASSERT_NE(ctx_, nullptr) << err;
    }
    static void TearDownTestSuite() {
        ly_ctx_destroy(ctx_);
        ctx_ = nullptr;
    }
    // The native configuration root around body, with the NETCONF prefix nc bound; opaque
    // nodes allowed unless opts say otherwise. The caller owns the tree.
    static lyd_node *parse_native(const std::string &body, uint32_t opts = LYD_PARSE_OPAQ) {
        std::string xml = "<telemetry-model-driven xmlns=\"http://kelpa-nabek.com/ns/yang/"
                          "Kelpa-NABEK-telemetry-model-driven-cfg\" xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\">" +
                          body + "</telemetry-model-driven>";
        lyd_node *t = nullptr;
        EXPECT_EQ(lyd_parse_data_mem(ctx_, xml.c_str(), LYD_XML, LYD_PARSE_ONLY | opts, 0, &t), LY_SUCCESS)
            << ly_errmsg(ctx_);
        return t;
    }

    inline static ly_ctx *ctx_ = nullptr;
};

} // namespace octdev_test
