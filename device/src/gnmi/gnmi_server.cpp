// The gRPC server: TLS credentials, the limits, the device's accept loop ahead of it,
// and the service (gRPC's callback API
// throughout) that checks each call's credentials and hands it to the operations, on
// a pool of threads, or to the subscriptions.
#include "gnmi/gnmi_server.hpp"

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "core/dev_device.hpp"
#include "gnmi.grpc.pb.h"
#include "gnmi/gnmi_auth.hpp"
#include "gnmi/gnmi_server_accept.hpp"
#include "gnmi/gnmi_ops.hpp"
#include "gnmi/gnmi_peer.hpp"
#include "gnmi/gnmi_status.hpp"
#include "gnmi/gnmi_subscribe.hpp"
#include "gnmi/gnmi_tls.hpp"
#include "gnmi/gnmi_worker.hpp"

namespace octdev::gnmi {

namespace {

using CallbackBase = ::gnmi::gNMI::CallbackService;

// Unary calls run on a pool of the device's threads, not on gRPC's own: a long Get
// (a whole configuration) must not hold up gRPC's event threads, and a callback call
// costs less than a call of gRPC's synchronous server (0.1 ms less here).
class Pool {
public:
    static constexpr size_t kThreads = 8;
    Pool() {
        for (size_t i = 0; i < kThreads; ++i) workers_.push_back(std::make_unique<Worker>());
    }
    void post(std::function<void()> job) { workers_[next_++ % workers_.size()]->post(std::move(job)); }

private:
    std::vector<std::unique_ptr<Worker>> workers_;
    std::atomic<size_t> next_{0};
};

class Service final : public CallbackBase {
public:
    Service(Device &dev, Hub &hub, Pool &pool, const ServerOptions &opt)
        : dev_(dev), hub_(hub), pool_(pool), auth_(opt.state_dir, opt.login_backoff, opt.backoff_loopback) {}

    grpc::ServerUnaryReactor *Capabilities(grpc::CallbackServerContext *ctx, const ::gnmi::CapabilityRequest *req,
                                           ::gnmi::CapabilityResponse *resp) override {
        return run(ctx, [this, req, resp](const std::string &) {
            if (grpc::Status s = check_extensions(req->extension()); !s.ok()) return s;
            capabilities(dev_.ctx(), resp);
            return grpc::Status::OK;
        });
    }
    grpc::ServerUnaryReactor *Get(grpc::CallbackServerContext *ctx, const ::gnmi::GetRequest *req,
                                  ::gnmi::GetResponse *resp) override {
        return run(ctx, [this, req, resp](const std::string &) {
            grpc::Status s = get(dev_, *req, resp);
            if (!s.ok()) resp->Clear();
            return s;
        });
    }
    grpc::ServerUnaryReactor *Set(grpc::CallbackServerContext *ctx, const ::gnmi::SetRequest *req,
                                  ::gnmi::SetResponse *resp) override {
        return run(ctx, [this, ctx, req, resp](const std::string &user) {
            std::string host, port;
            split_peer(ctx->peer(), &host, &port);
            return set(dev_, *req, author_gnmi(user, host), resp);
        });
    }
    grpc::ServerBidiReactor<::gnmi::SubscribeRequest, ::gnmi::SubscribeResponse> *
    Subscribe(grpc::CallbackServerContext *ctx) override {
        std::string user;
        if (grpc::Status s = auth_.check(*ctx, &user); !s.ok()) return hub_.refuse(s);
        return hub_.open(ctx, user);
    }

    // A connection gone: the pairs accepted on it are no longer its.
    void connection_closed(const std::string &peer) { auth_.forget_connection(peer); }

private:
    // The credentials checked, then the work, on the pool; the call finishes there.
    template <typename F> grpc::ServerUnaryReactor *run(grpc::CallbackServerContext *ctx, F work) {
        grpc::ServerUnaryReactor *r = ctx->DefaultReactor();
        pool_.post([this, ctx, r, work = std::move(work)] {
            std::string user;
            grpc::Status s = auth_.check(*ctx, &user);
            if (s.ok()) s = work(user);
            r->Finish(clipped(s));
        });
        return r;
    }

    Device &dev_;
    Hub &hub_;
    Pool &pool_;
    PasswdAuth auth_;
};

class ServerImpl final : public Server {
public:
    ServerImpl(Device &dev, const ServerOptions &opt)
        : hub_(dev, opt.streams), service_(dev, hub_, pool_, opt), accept_(accept_options(opt)) {}
    ~ServerImpl() override { stop(); }

    bool start(const ServerOptions &opt, std::string *error) {
        std::string cert, key;
        if (!tls_identity(opt.state_dir, opt.cert_file, opt.key_file, &cert, &key, error)) return false;
        if (!accept_.listen(opt.address, opt.port, error)) return false;
        grpc::SslServerCredentialsOptions ssl;
        ssl.pem_key_cert_pairs.push_back({key, cert});
        // the device accepts the connections (see gnmi_server_accept.hpp); gRPC has no port
        grpc::ServerBuilder b;
        auto to = b.experimental().AddExternalConnectionAcceptor(
            grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD, grpc::SslServerCredentials(ssl));
        b.RegisterService(&service_);
        b.SetMaxReceiveMessageSize(Limits::kMaxMessageBytes);
        b.SetMaxSendMessageSize(Limits::kMaxMessageBytes);
        b.AddChannelArgument(GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS, int(opt.handshake_timeout * 1000));
        b.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS, int(opt.idle_timeout * 1000));
        server_ = b.BuildAndStart();
        if (!server_) {
            *error = "cannot start the gNMI server";
            return false;
        }
        to_ = std::move(to);
        accept_.start(to_.get());
        return true;
    }

    void stop() override {
        if (!server_) return;
        accept_.stop();
        hub_.stop();
        server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
        server_->Wait();
        server_.reset();
    }

private:
    Acceptor::Options accept_options(const ServerOptions &opt) {
        Acceptor::Options a;
        a.max_connections = opt.max_connections;
        a.spare_fds = Limits::kSpareDescriptors;
        a.closed = [this](const std::string &peer) { service_.connection_closed(peer); };
        return a;
    }

    Hub hub_;
    Pool pool_; // outlives the server: calls in flight finish on it during the shutdown
    Service service_;
    Acceptor accept_;
    std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> to_;
    std::unique_ptr<grpc::Server> server_;
};

} // namespace

std::unique_ptr<Server> server_start(Device &dev, const ServerOptions &opt, std::string *error) {
    auto s = std::make_unique<ServerImpl>(dev, opt);
    if (!s->start(opt, error)) return nullptr;
    return s;
}

} // namespace octdev::gnmi
