// Fuzz target of one root of the mapping library, through the framework stand-in.
//
// An input is either the byte form of a generated case (every choice of the
// robustness suite's generator, with its junk shapes, read from the bytes) or,
// when it starts with 't', a request file in the text form. Every property the
// robustness suite checks must hold after the request, and a successful edit
// must give well-formed output keys; a broken property aborts with the case.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "random_tree.h"
#include "robust_checks.h"
#include "yfw_sim.hpp"

#ifndef YMAP_FUZZ_MODEL
#error "YMAP_FUZZ_MODEL names the model of the target's root"
#endif

namespace {

constexpr yfwsim::Model kModel = yfwsim::Model::YMAP_FUZZ_MODEL;

// The case of a text input: nullopt when the reader refuses it or it names another model.
std::optional<robust::Case> text_case(std::string_view text) {
    std::string err;
    std::optional<yfwsim::RequestFile> rf = yfwsim::parse_request(text, &err);
    if (!rf || rf->model != kModel) return std::nullopt;
    return robust::Case{rf->model, std::move(rf->tree), rf->type, rf->scope, rf->options, rf->lstrace, rf->debug};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Load the mapping library before the first input, so its coverage counters are known from the start.
    std::string err;
    if (!yfwsim::find_root(yfwsim::model_root_function(kModel), &err)) {
        std::fprintf(stderr, "fuzz target: %s\n", err.c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    robust::Case c;
    if (size && data[0] == 't') {
        std::optional<robust::Case> t = text_case(std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1));
        if (!t) return 0;
        c = std::move(*t);
    } else {
        robust::ByteSource src(data, size);
        c = robust::make_case(kModel, src, {false, true});
    }
    const std::vector<std::string> fails = robust::run_case(c, true);
    if (fails.empty()) return 0;
    for (const std::string &f : fails) std::fprintf(stderr, "property broken: %s\n", f.c_str());
    std::fprintf(stderr, "%s", c.describe().c_str());
    std::abort();
}
