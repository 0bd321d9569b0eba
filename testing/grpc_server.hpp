#pragma once
// A real gRPC server on 127.0.0.1, playing a script of replies to whatever
// method is called, one call at a time, and recording what each call brought.
// grpc++ stays in the .cpp file.

#include "testing/tls_cert.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct GrpcReply {
    std::optional<std::string> message; // the response message's bytes; none sends no message
    int code = 0;                       // the status that ends the call
    std::string text;
    // After `stream`, answers nothing more until the client gives up on the
    // call, whatever deadline it sent.
    bool stall = false;
    // Messages streamed before `message`, each written on its own.
    std::vector<std::string> stream;
};

struct GrpcCallSeen {
    std::string method;
    std::vector<std::pair<std::string, std::string>> metadata;
    std::string request; // the request message's bytes
    // The time the client's deadline left when the call arrived; none without one.
    std::optional<std::chrono::milliseconds> deadline_left;
};

// Chooses the reply to each call as it arrives; it may wait (the server
// serves no other call meanwhile).
using GrpcResponder = std::function<GrpcReply(const GrpcCallSeen&)>;

class GrpcServer {
public:
    // Calls past the end of the script get Unimplemented.
    explicit GrpcServer(std::vector<GrpcReply> script, std::optional<TlsIdentity> tls = std::nullopt);
    // A server whose replies depend on the call, for clients that make
    // different calls in no fixed order.
    [[nodiscard]] static GrpcServer answering(GrpcResponder responder);
    ~GrpcServer();
    GrpcServer(const GrpcServer&) = delete;
    GrpcServer& operator=(const GrpcServer&) = delete;

    [[nodiscard]] std::uint16_t port() const;
    // "http://127.0.0.1:<port>", or https with a TLS identity.
    [[nodiscard]] std::string address() const;
    [[nodiscard]] std::vector<GrpcCallSeen> calls() const;

private:
    struct AnsweringTag {};
    GrpcServer(AnsweringTag, GrpcResponder responder);
    void start(std::optional<TlsIdentity> tls);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace testing_support
