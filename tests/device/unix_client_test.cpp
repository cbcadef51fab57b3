// libnetconf2's client against octelemetry-device over its UNIX socket.
#include <gtest/gtest.h>

#include <libnetconf2/messages_client.h>
#include <libnetconf2/netconf.h>
#include <libnetconf2/session_client.h>
#include <libyang/libyang.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/dev_context.hpp"
#include "device_context_test.hpp"

namespace fs = std::filesystem;

namespace {

// A path that cannot be opened gives an empty string and no error, so a wrong example name shows
// only in what the caller does with the text.
std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The body of an example (its XML declaration-free document).
std::string example(const std::string &name) { return read_file(std::string(OCTDEV_EXAMPLES) + "/" + name); }

// Starts as NC_MSG_ERROR with empty strings, so a request that was never sent cannot pass for an
// answered one.
struct Reply {
    NC_MSG_TYPE type = NC_MSG_ERROR;
    std::string envelope; // the rpc-reply as XML
    std::string data;     // the output of get-config (its data), as XML
};

// Each test gets its own device process, state directory, socket and session, so no configuration
// carries over from one test to the next.
class UnixClient : public octdev_test::DeviceContextTest {
protected:
    static void SetUpTestSuite() {
        nc_client_init();
        DeviceContextTest::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        DeviceContextTest::TearDownTestSuite();
        nc_client_destroy();
    }

    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/octdev-unix-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        sock_ = dir_ + "/netconf.sock";
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            execl(OCTDEV_BINARY, OCTDEV_BINARY, "--state-dir", dir_.c_str(), "--unix", sock_.c_str(), nullptr);
            // Reached only when execl fails. _exit keeps the forked copy from running the test
            // program's exit handlers or flushing its buffers a second time.
            _exit(127);
        }
        // Up to 600 tries with 50 ms between them, about 30 seconds plus the time spent
        // connecting. The socket file can exist before the device accepts, so a failed connect is
        // retried too.
        for (int i = 0; i < 600 && !session_; ++i) {
            if (fs::exists(sock_)) session_ = nc_connect_unix(sock_.c_str(), ctx_);
            if (!session_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(session_, nullptr) << "no session on " << sock_;
    }

    void TearDown() override {
        nc_session_free(session_, nullptr);
        // TearDown runs even after a failed SetUp. With pid_ still -1, kill would signal every
        // process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            // The device has to turn SIGTERM into a normal exit with 0; dying from the signal
            // fails the test. The number printed is the raw wait status, so exit code 1 shows as
            // 256.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "device exit status " << status;
        }
        fs::remove_all(dir_);
    }

    // Takes over rpc and frees it on both ways out, so callers can pass a fresh one inline. It is
    // freed last because nc_recv_reply needs it to parse the answer. Timeouts are 10 s to send and
    // 60 s for the reply.
    static Reply call(nc_session *s, nc_rpc *rpc) {
        Reply r;
        uint64_t id = 0;
        if (nc_send_rpc(s, rpc, 10000, &id) != NC_MSG_RPC) {
            nc_rpc_free(rpc);
            return r;
        }
        lyd_node *envp = nullptr, *op = nullptr;
        r.type = nc_recv_reply(s, rpc, id, 60000, &envp, &op);
        char *text = nullptr;
        if (envp) lyd_print_mem(&text, envp, LYD_XML, LYD_PRINT_SHRINK);
        r.envelope = text ? text : "";
        free(text);
        // Cleared after the free, so a reply without data neither reads nor frees the envelope's
        // text again.
        text = nullptr;
        if (op) lyd_print_mem(&text, op, LYD_XML, LYD_PRINT_SHRINK);
        r.data = text ? text : "";
        free(text);
        lyd_free_all(envp);
        lyd_free_all(op);
        nc_rpc_free(rpc);
        return r;
    }
    Reply edit(const std::string &body, nc_session *s = nullptr) {
        return call(s ? s : session_, nc_rpc_edit(NC_DATASTORE_RUNNING, NC_RPC_EDIT_DFLTOP_MERGE,
                                                  NC_RPC_EDIT_TESTOPT_UNKNOWN, NC_RPC_EDIT_ERROPT_UNKNOWN,
                                                  body.c_str(), NC_PARAMTYPE_DUP_AND_FREE));
    }
    // NC_PARAMTYPE_CONST leaves the filter uncopied; it must stay valid until call() has freed the
    // rpc.
    Reply get_config(const char *filter) {
        return call(session_, nc_rpc_getconfig(NC_DATASTORE_RUNNING, filter, NC_WD_UNKNOWN, NC_PARAMTYPE_CONST));
    }

    std::string dir_, sock_;
    pid_t pid_ = -1;
    nc_session *session_ = nullptr;
};

// An empty element in a subtree filter selects everything below it, here one model's whole tree.
const char *kOcFilter = "<telemetry-system xmlns=\"http://openconfig.net/yang/telemetry\"/>";
const char *kNativeFilter =
    "<telemetry-model-driven xmlns=\"http://kelpa-nabek.com/ns/yang/Kelpa-NABEK-telemetry-model-driven-cfg\"/>";

TEST_F(UnixClient, OpenConfigEditReadsBackInBothModels) {
    Reply r = edit(example("oc-edit-create.xml"));
    // An rpc-error is a reply as well, so the type alone does not prove success; the ok element in
    // the envelope does.
    ASSERT_EQ(r.type, NC_MSG_REPLY);
    EXPECT_NE(r.envelope.find("<ok"), std::string::npos) << r.envelope;
    r = get_config(kOcFilter);
    EXPECT_NE(r.data.find("<sensor-group-id>G2</sensor-group-id>"), std::string::npos) << r.data;
    EXPECT_NE(r.data.find("<heartbeat-interval>5</heartbeat-interval>"), std::string::npos) << r.data;
    r = get_config(kNativeFilter);
    // The same interval in the other model's unit: 5 seconds become 5000 milliseconds.
    EXPECT_NE(r.data.find("<heartbeat-interval>5000</heartbeat-interval>"), std::string::npos) << r.data;
    EXPECT_NE(r.data.find("<source-qos-marking>af11</source-qos-marking>"), std::string::npos) << r.data;
    EXPECT_EQ(r.data.find("telemetry-system"), std::string::npos) << r.data;
}

TEST_F(UnixClient, RefusalCarriesPathTagAndMessage) {
    ASSERT_EQ(edit(example("oc-edit-create.xml")).type, NC_MSG_REPLY);
    // The same create a second time: the entries now exist, so the device must refuse it.
    Reply r = edit(example("oc-edit-create.xml"));
    EXPECT_NE(r.envelope.find("<error-tag>data-exists</error-tag>"), std::string::npos) << r.envelope;
    EXPECT_NE(r.envelope.find("<error-type>application</error-type>"), std::string::npos) << r.envelope;
    EXPECT_NE(r.envelope.find("sensor-group[sensor-group-id='G1']</error-path>"), std::string::npos) << r.envelope;
    EXPECT_NE(r.envelope.find("<error-message"), std::string::npos) << r.envelope;
}

TEST_F(UnixClient, LockOfOneSessionDeniesTheOther) {
    nc_session *other = nc_connect_unix(sock_.c_str(), ctx_);
    ASSERT_NE(other, nullptr);
    Reply r = call(session_, nc_rpc_lock(NC_DATASTORE_RUNNING));
    EXPECT_NE(r.envelope.find("<ok"), std::string::npos) << r.envelope;
    r = edit(example("oc-edit-create.xml"), other);
    EXPECT_NE(r.envelope.find("<error-tag>lock-denied</error-tag>"), std::string::npos) << r.envelope;
    // This reply is not examined; the other session's edit succeeding next is the proof that the
    // lock is gone.
    r = call(session_, nc_rpc_unlock(NC_DATASTORE_RUNNING));
    r = edit(example("oc-edit-create.xml"), other);
    EXPECT_NE(r.envelope.find("<ok"), std::string::npos) << r.envelope;
    nc_session_free(other, nullptr);
}

} // namespace
