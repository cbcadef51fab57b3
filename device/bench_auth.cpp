// Time of a refused password check, the one SSH and gNMI logins share: a user of
// passwd with a wrong password beside a name passwd does not hold (both should cost
// one crypt(3) hash), and the right password for scale. passwd holds 20 users, the
// one asked for in the middle, all hashed with SHA-512 crypt at its default cost.
//
//   bench_auth [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <crypt.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/dev_auth.hpp"

namespace {

std::string g_dir;

void make_passwd() {
    char tmpl[] = "/tmp/bench-auth-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    std::ofstream f(g_dir + "/passwd");
    for (int i = 0; i < 20; ++i) {
        std::string salt = "$6$benchsalt" + std::to_string(100 + i);
        crypt_data data{};
        f << "user" << i << ":" << crypt_r(("password" + std::to_string(i)).c_str(), salt.c_str(), &data) << "\n";
    }
}

void check(benchmark::State &state, const char *user, const char *password, bool want) {
    for (auto _ : state) {
        bool known = false;
        bool ok = octdev::auth_password_ok(g_dir, user, password, &known);
        if (ok != want) state.SkipWithError("unexpected outcome");
        benchmark::DoNotOptimize(known);
    }
}

void BM_RefusalKnownUserWrongPassword(benchmark::State &s) { check(s, "user10", "wrong-password", false); }
void BM_RefusalUnknownUser(benchmark::State &s) { check(s, "nobody", "wrong-password", false); }
void BM_AcceptedPassword(benchmark::State &s) { check(s, "user10", "password10", true); }

BENCHMARK(BM_RefusalKnownUserWrongPassword)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefusalUnknownUser)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AcceptedPassword)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    make_passwd();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink((g_dir + "/passwd").c_str());
    rmdir(g_dir.c_str());
    return 0;
}
