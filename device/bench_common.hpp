// What the device benchmarks' main() and timed loops share: the --config option, reading a
// file whole, and a loop whose iteration time is one call's.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

inline std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Takes "--config FILE" out of argv (the rest is Google Benchmark's) and returns the file
// whole; empty, after the usage line on stderr, when it is missing or empty.
inline std::string config_option(int *argc, char **argv, const char *program) {
    std::string file;
    for (int i = 1; i < *argc; ++i)
        if (!std::strcmp(argv[i], "--config") && i + 1 < *argc) {
            file = argv[i + 1];
            for (int j = i; j + 2 <= *argc; ++j) argv[j] = argv[j + 2];
            *argc -= 2;
            break;
        }
    std::string config = file.empty() ? "" : read_file(file);
    if (config.empty()) std::fprintf(stderr, "usage: %s --config FILE.xml [benchmark flags]\n", program);
    return config;
}

// Each iteration's time is one call of f, which returns false on a failure.
template <typename F> void timed(benchmark::State &state, F &&f, const char *error = "the request failed") {
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = f();
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) state.SkipWithError(error);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

} // namespace bench
