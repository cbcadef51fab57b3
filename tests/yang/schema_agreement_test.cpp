// The YANG modules agree with what the library and the stand-in know of the
// four models: namespaces and roots, every list with its keys in order, and
// every schema path that the library names.
#include <libyang/libyang.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "yfw_sim.hpp"

namespace {

using yfwsim::Model;

constexpr Model k_models[] = {Model::OpenConfig, Model::NativeCfg, Model::NativeOper, Model::PrivateOper};

// A context with every module of the project and openconfig-telemetry with
// its deviations, as the tools load them.
class YangModules : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dirs = std::string(YANG_TEST_MODULE_DIR) + ":" + YANG_TEST_PUBLISHED_DIR + "/openconfig:" +
                                 YANG_TEST_PUBLISHED_DIR + "/ietf";
        ASSERT_EQ(ly_ctx_new(dirs.c_str(), 0, &ctx_), LY_SUCCESS);
        for (const char *name : {"openconfig-telemetry", "Kelpa-NABEK-telemetry-model-driven-cfg",
                                 "Kelpa-NABEK-telemetry-model-driven-oper", "Kelpa-NABEK-PRIVATE-oc-telemetry-oper",
                                 "octelemetry-openconfig-telemetry-deviations"})
            ASSERT_NE(ly_ctx_load_module(ctx_, name, nullptr, nullptr), nullptr) << name;
    }
    static void TearDownTestSuite() {
        ly_ctx_destroy(ctx_);
        ctx_ = nullptr;
    }

    // The module that implements a model's namespace.
    static const lys_module *module_of(Model m) { return ly_ctx_get_module_implemented_ns(ctx_, yfwsim::model_ns(m)); }

    // A keyless schema path of the stand-in's form ("/root/a/b") in a model's module.
    static const lysc_node *find(Model m, const std::string &path) {
        const lys_module *mod = module_of(m);
        if (!mod || path.size() < 2 || path[0] != '/') return nullptr;
        const std::string qualified = "/" + std::string(mod->name) + ":" + path.substr(1);
        return lys_find_path(ctx_, nullptr, qualified.c_str(), 0);
    }

    static ly_ctx *ctx_;
};
ly_ctx *YangModules::ctx_ = nullptr;

TEST_F(YangModules, EachModelNamespaceIsAModuleWithTheModelsRoot) {
    for (Model m : k_models) {
        SCOPED_TRACE(yfwsim::model_name(m));
        const lys_module *mod = module_of(m);
        ASSERT_NE(mod, nullptr) << yfwsim::model_ns(m);
        const lysc_node *root = find(m, std::string("/") + yfwsim::model_root_tag(m));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->nodetype, LYS_CONTAINER);
    }
}

TEST_F(YangModules, EveryListOfTheStandInHasItsKeysInOrder) {
    for (Model m : k_models) {
        for (const yfwsim::ListInfo &li : yfwsim::lists(m)) {
            SCOPED_TRACE(li.path);
            const lysc_node *node = find(m, li.path);
            ASSERT_NE(node, nullptr);
            ASSERT_EQ(node->nodetype, LYS_LIST);
            std::vector<std::string> keys;
            for (const lysc_node *c = lysc_node_child(node); c && (c->flags & LYS_KEY); c = c->next)
                keys.emplace_back(c->name);
            EXPECT_EQ(keys, li.keys);
            EXPECT_EQ((node->flags & LYS_KEYLESS) != 0, li.keys.empty());
        }
    }
}

// The keyless absolute paths under the models' roots in the library's file:
// every output path its handlers write and every list path its walks name.
std::set<std::string> library_paths() {
    std::ifstream in(YANG_TEST_LIBRARY, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::set<std::string> paths;
    std::string run;
    for (char c : bytes) {
        if (c != '\0') {
            run += c;
            continue;
        }
        const bool shape = !run.empty() && run.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-/") == std::string::npos &&
                           run.find("//") == std::string::npos && run.back() != '/';
        if (shape && (run.rfind("/telemetry-system", 0) == 0 || run.rfind("/telemetry-model-driven", 0) == 0 ||
                      run.rfind("/octelemetry", 0) == 0))
            paths.insert(run);
        run.clear();
    }
    return paths;
}

TEST_F(YangModules, EveryPathTheLibraryNamesIsInTheSchemas) {
    const std::set<std::string> paths = library_paths();
    unsigned oc = 0, native = 0, priv = 0;
    for (const std::string &p : paths) {
        SCOPED_TRACE(p);
        if (p.rfind("/telemetry-system", 0) == 0) {
            // OpenConfig output stays in the schema with the deviations applied.
            EXPECT_NE(find(Model::OpenConfig, p), nullptr);
            ++oc;
        } else if (p.rfind("/octelemetry", 0) == 0) {
            EXPECT_NE(find(Model::PrivateOper, p), nullptr);
            ++priv;
        } else {
            EXPECT_TRUE(find(Model::NativeCfg, p) || find(Model::NativeOper, p));
            ++native;
        }
    }
    // The scan found each kind at all (else it checked nothing).
    EXPECT_GT(oc, 0u);
    EXPECT_GT(native, 0u);
    EXPECT_GT(priv, 0u);
}

} // namespace
