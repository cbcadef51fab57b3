// The password check's work and the login backoff: a refusal costs one crypt(3) hash
// whether the name is known or not, and failures of made-up names or of the shared
// loopback source lock nobody out.
#include <gtest/gtest.h>

#include <crypt.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/dev_auth.hpp"

namespace octdev {
namespace {

class PasswdDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/auth-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        unlink((dir_ + "/passwd").c_str());
        rmdir(dir_.c_str());
    }
    void write_passwd(const std::string &text) { std::ofstream(dir_ + "/passwd") << text; }
    static std::string hash_of(const std::string &password) {
        crypt_data data{};
        return crypt_r(password.c_str(), "$6$testsaltAbCdEf", &data);
    }
    // Hashes computed by one check, and its outcome.
    std::pair<uint64_t, bool> work_of(const std::string &user, const std::string &password, bool *known) {
        uint64_t before = auth_hashes_computed();
        bool ok = auth_password_ok(dir_, user, password, known);
        return {auth_hashes_computed() - before, ok};
    }
    std::string dir_;
};

TEST_F(PasswdDir, EveryRefusalCostsOneHashWhetherTheNameIsKnownOrNot) {
    struct Case {
        const char *what, *passwd, *user, *password;
        bool ok, known;
    };
    std::string alice = "alice:" + hash_of("secret") + "\n";
    std::string lines = "# comment\nbroken line\nbob:!locked\n" + alice;
    const Case cases[] = {
        {"known user, right password", lines.c_str(), "alice", "secret", true, true},
        {"known user, wrong password", lines.c_str(), "alice", "wrong", false, true},
        {"unknown user", lines.c_str(), "mallory", "secret", false, false},
        {"unknown user, a prefix of a known one", lines.c_str(), "ali", "secret", false, false},
        {"user without a usable hash", lines.c_str(), "bob", "x", false, false},
        {"no usable hash in the file", "carol:*\n", "carol", "x", false, false},
        {"no passwd at all", nullptr, "alice", "secret", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.passwd) write_passwd(c.passwd);
        else unlink((dir_ + "/passwd").c_str());
        bool known = !c.known;
        auto [hashes, ok] = work_of(c.user, c.password, &known);
        EXPECT_EQ(hashes, 1u);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(known, c.known);
    }
}

TEST(LoginBackoff, MadeUpNamesAndTheLoopbackSourceLockOutNobody) {
    LoginBackoff b(10);
    double t = 1000;
    for (int i = 0; i < 10000; ++i) b.failed("made-up-" + std::to_string(i), "127.0.0.1", t, false);
    for (int i = 0; i < 10; ++i) b.failed("ghost", "::1", t, false);
    EXPECT_EQ(b.keys(), 0u) << "made-up names or a loopback source were kept";
    EXPECT_TRUE(b.allowed("alice", "127.0.0.1", t));
    EXPECT_TRUE(b.allowed("ghost", "127.0.0.1", t));
    // a user of passwd gets the window; another user from the same source does not
    for (int i = 0; i < 3; ++i) b.failed("alice", "127.0.0.1", t, true);
    EXPECT_FALSE(b.allowed("alice", "127.0.0.1", t));
    EXPECT_TRUE(b.allowed("bob", "127.0.0.1", t));
    EXPECT_TRUE(b.allowed("alice", "127.0.0.1", t + 10.01));
}

TEST(LoginBackoff, SourcesCountWhereNotSharedOrWhenAsked) {
    struct Case {
        const char *source;
        bool count_loopback, locked;
    };
    const Case cases[] = {
        {"127.0.0.1", false, false}, {"127.3.4.5", false, false}, {"::1", false, false},
        {"::ffff:127.0.0.1", false, false}, {"192.0.2.7", false, true}, {"2001:db8::1", false, true},
        {"127.0.0.1", true, true}, {"::1", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + (c.count_loopback ? " counting loopback" : ""));
        LoginBackoff b(10, c.count_loopback);
        for (int i = 0; i < 3; ++i) b.failed("made-up", c.source, 1000, false);
        EXPECT_EQ(!b.allowed("alice", c.source, 1000), c.locked);
        EXPECT_TRUE(b.allowed("alice", "198.51.100.1", 1000));
    }
}

} // namespace
} // namespace octdev
