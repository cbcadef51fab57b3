// The gRPC server: TLS credentials, the limits, and the service that checks each
// call's credentials and hands it to the operations or the subscriptions.
#include "gnmi/gnmi_server.hpp"

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include <chrono>

#include "core/dev_device.hpp"
#include "gnmi.grpc.pb.h"
#include "gnmi/gnmi_auth.hpp"
#include "gnmi/gnmi_ops.hpp"
#include "gnmi/gnmi_subscribe.hpp"
#include "gnmi/gnmi_tls.hpp"

namespace octdev::gnmi {

namespace {

class Service final : public ::gnmi::gNMI::WithCallbackMethod_Subscribe<::gnmi::gNMI::Service> {
public:
    Service(Device &dev, Hub &hub, const ServerOptions &opt)
        : dev_(dev), hub_(hub), auth_(opt.state_dir, opt.login_backoff) {}

    grpc::Status Capabilities(grpc::ServerContext *ctx, const ::gnmi::CapabilityRequest *req,
                              ::gnmi::CapabilityResponse *resp) override {
        std::string user;
        if (grpc::Status s = auth_.check(*ctx, &user); !s.ok()) return s;
        if (grpc::Status s = check_extensions(req->extension()); !s.ok()) return s;
        capabilities(dev_.ctx(), resp);
        return grpc::Status::OK;
    }
    grpc::Status Get(grpc::ServerContext *ctx, const ::gnmi::GetRequest *req, ::gnmi::GetResponse *resp) override {
        std::string user;
        if (grpc::Status s = auth_.check(*ctx, &user); !s.ok()) return s;
        grpc::Status s = get(dev_, *req, resp);
        if (!s.ok()) resp->Clear();
        return s;
    }
    grpc::Status Set(grpc::ServerContext *ctx, const ::gnmi::SetRequest *req, ::gnmi::SetResponse *resp) override {
        std::string user;
        if (grpc::Status s = auth_.check(*ctx, &user); !s.ok()) return s;
        return set(dev_, *req, "gnmi user " + user, resp);
    }
    grpc::ServerBidiReactor<::gnmi::SubscribeRequest, ::gnmi::SubscribeResponse> *
    Subscribe(grpc::CallbackServerContext *ctx) override {
        std::string user;
        if (grpc::Status s = auth_.check(*ctx, &user); !s.ok()) return hub_.refuse(s);
        return hub_.open(ctx, user);
    }

private:
    Device &dev_;
    Hub &hub_;
    PasswdAuth auth_;
};

class ServerImpl final : public Server {
public:
    ServerImpl(Device &dev, const ServerOptions &opt) : hub_(dev), service_(dev, hub_, opt) {}
    ~ServerImpl() override { stop(); }

    bool start(const ServerOptions &opt, std::string *error) {
        std::string cert, key;
        if (!tls_identity(opt.state_dir, opt.cert_file, opt.key_file, &cert, &key, error)) return false;
        grpc::SslServerCredentialsOptions ssl;
        ssl.pem_key_cert_pairs.push_back({key, cert});
        auto creds = grpc::SslServerCredentials(ssl);
        std::string addr = opt.address.find(':') != std::string::npos ? "[" + opt.address + "]" : opt.address;
        addr += ":" + std::to_string(opt.port);
        grpc::ServerBuilder b;
        b.AddListeningPort(addr, creds);
        b.RegisterService(&service_);
        b.SetMaxReceiveMessageSize(Limits::kMaxMessageBytes);
        b.SetMaxSendMessageSize(Limits::kMaxMessageBytes);
        b.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
        server_ = b.BuildAndStart();
        if (!server_) {
            *error = "cannot listen for gNMI on " + addr;
            return false;
        }
        return true;
    }

    void stop() override {
        if (!server_) return;
        hub_.stop();
        server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
        server_->Wait();
        server_.reset();
    }

private:
    Hub hub_;
    Service service_;
    std::unique_ptr<grpc::Server> server_;
};

} // namespace

std::unique_ptr<Server> server_start(Device &dev, const ServerOptions &opt, std::string *error) {
    auto s = std::make_unique<ServerImpl>(dev, opt);
    if (!s->start(opt, error)) return nullptr;
    return s;
}

} // namespace octdev::gnmi
