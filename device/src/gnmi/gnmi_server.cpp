// The gRPC server: TLS credentials with the per-call credentials check, the limits,
// and the service that hands each call to the operations or the subscriptions.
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

std::string user_of(const grpc::ServerContextBase &ctx) {
    auto names = ctx.auth_context()->FindPropertyValues("username");
    return names.empty() ? "" : std::string(names[0].data(), names[0].size());
}

class Service final : public ::gnmi::gNMI::WithCallbackMethod_Subscribe<::gnmi::gNMI::Service> {
public:
    Service(Device &dev, Hub &hub) : dev_(dev), hub_(hub) {}

    grpc::Status Capabilities(grpc::ServerContext *, const ::gnmi::CapabilityRequest *req,
                              ::gnmi::CapabilityResponse *resp) override {
        if (grpc::Status s = check_extensions(req->extension()); !s.ok()) return s;
        capabilities(dev_.ctx(), resp);
        return grpc::Status::OK;
    }
    grpc::Status Get(grpc::ServerContext *, const ::gnmi::GetRequest *req, ::gnmi::GetResponse *resp) override {
        grpc::Status s = get(dev_, *req, resp);
        if (!s.ok()) resp->Clear();
        return s;
    }
    grpc::Status Set(grpc::ServerContext *ctx, const ::gnmi::SetRequest *req, ::gnmi::SetResponse *resp) override {
        return set(dev_, *req, "gnmi user " + user_of(*ctx), resp);
    }
    grpc::ServerBidiReactor<::gnmi::SubscribeRequest, ::gnmi::SubscribeResponse> *
    Subscribe(grpc::CallbackServerContext *ctx) override {
        return hub_.open(ctx, user_of(*ctx));
    }

private:
    Device &dev_;
    Hub &hub_;
};

class ServerImpl final : public Server {
public:
    explicit ServerImpl(Device &dev) : hub_(dev), service_(dev, hub_) {}
    ~ServerImpl() override { stop(); }

    bool start(const ServerOptions &opt, std::string *error) {
        std::string cert, key;
        if (!tls_identity(opt.state_dir, opt.cert_file, opt.key_file, &cert, &key, error)) return false;
        grpc::SslServerCredentialsOptions ssl;
        ssl.pem_key_cert_pairs.push_back({key, cert});
        auto creds = grpc::SslServerCredentials(ssl);
        creds->SetAuthMetadataProcessor(std::make_shared<PasswdAuth>(opt.state_dir));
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
    auto s = std::make_unique<ServerImpl>(dev);
    if (!s->start(opt, error)) return nullptr;
    return s;
}

} // namespace octdev::gnmi
