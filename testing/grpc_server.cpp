/*
 * Runs a generic asynchronous gRPC server whose single background thread takes a call, reads its
 * request message, picks a reply, sends it and then asks for the next call. Replies come from a
 * responder or, without one, from a script indexed by call number. The calls seen and the stopping
 * flag sit behind a mutex, because other threads read the former and the destructor sets the
 * latter. Teardown has a fixed order: stop the server, join the thread, drain the completion
 * queue.
 */
#include "testing/grpc_server.hpp"

#include "grpc-channel/grpc_buffers.hpp"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace testing_support {

struct GrpcServer::Impl {
    std::vector<GrpcReply> script;
    GrpcResponder responder;
    bool tls = false;
    int port = 0;
    grpc::AsyncGenericService service;
    std::unique_ptr<grpc::ServerCompletionQueue> queue;
    std::unique_ptr<grpc::Server> server;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<GrpcCallSeen> seen;
    bool stopping = false;
    std::set<void*> arrived; // tags that came while another was awaited

    // False once the queue is shutting down or the tag's operation failed.
    bool await(void* tag) {
        // Events leave the queue in the order they finish, not the order wanted here: a call's
        // done tag may come while a write is awaited. Such a tag is kept, and a later wait for it
        // returns at once.
        if (arrived.erase(tag) > 0) return true;
        for (;;) {
            void* got = nullptr;
            bool ok = false;
            if (!queue->Next(&got, &ok)) return false;
            if (got == tag) return ok;
            arrived.insert(got);
        }
    }

    void serve() {
        for (std::size_t index = 0;; ++index) {
            grpc::GenericServerContext context;
            grpc::GenericServerAsyncReaderWriter stream(&context);
            // Only the addresses of these locals serve as tags. The next round may reuse the same
            // addresses, so a round that goes on to another call first takes its finish and done
            // tags off the queue.
            int call_tag = 0;
            int done_tag = 0;
            int read_tag = 0;
            int finish_tag = 0;
            {
                // grpc++ aborts on a call requested after the server shut down.
                const std::lock_guard lock(mutex);
                if (stopping) break;
                context.AsyncNotifyWhenDone(&done_tag);
                service.RequestCall(&context, &stream, queue.get(), queue.get(), &call_tag);
            }
            // Server shutdown fails the pending request for a call, which wakes this wait and ends
            // the thread.
            if (!await(&call_tag)) break;

            GrpcCallSeen call;
            call.method = context.method();
            for (const auto& [key, value] : context.client_metadata())
                call.metadata.emplace_back(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
            // A call without a deadline reports the maximum time point, which must not be recorded
            // as a huge remaining time.
            if (context.deadline() != std::chrono::system_clock::time_point::max())
                call.deadline_left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    context.deadline() - std::chrono::system_clock::now());
            grpc::ByteBuffer request;
            stream.Read(&request, &read_tag);
            // The read fails when the client sends no message; the recorded request then stays
            // empty.
            if (await(&read_tag)) call.request = rpc_channel::bytes_of(request);
            // With a script of two replies, calls 0 and 1 get them and call 2 gets UNIMPLEMENTED.
            // A responder runs without the mutex held, so it may call calls(), which does not list
            // the current call yet.
            const GrpcReply reply = responder             ? responder(call)
                                    : index < script.size() ? script[index]
                                                            : GrpcReply{std::nullopt, grpc::StatusCode::UNIMPLEMENTED,
                                                                        "not scripted"};
            {
                // Recorded before any reply is sent, so a client that has its answer finds its
                // call in calls().
                const std::lock_guard lock(mutex);
                seen.push_back(std::move(call));
            }
            int write_tag = 0;
            bool written = true;
            for (const std::string& bytes : reply.stream) {
                if (!written) break;
                grpc::Slice slice(bytes);
                grpc::ByteBuffer piece(&slice, 1);
                stream.Write(piece, &write_tag);
                written = await(&write_tag);
            }
            if (reply.stall) {
                // The done tag also arrives when the server shuts down, so a stalled call cannot
                // hold up the destructor's join.
                await(&done_tag);
                stream.Finish(grpc::Status::CANCELLED, &finish_tag);
                await(&finish_tag);
                continue;
            }
            const grpc::Status status(static_cast<grpc::StatusCode>(reply.code), reply.text);
            if (reply.message) {
                grpc::Slice slice(*reply.message);
                grpc::ByteBuffer response(&slice, 1);
                // The message and the status go out as one operation, so either branch leaves
                // exactly one finish tag to await.
                stream.WriteAndFinish(response, grpc::WriteOptions(), status, &finish_tag);
            } else {
                stream.Finish(status, &finish_tag);
            }
            await(&finish_tag);
            await(&done_tag);
        }
    }
};

GrpcServer::GrpcServer(std::vector<GrpcReply> script, std::optional<TlsIdentity> tls)
    : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    start(std::move(tls));
}

GrpcServer::GrpcServer(AnsweringTag, GrpcResponder responder) : impl_(std::make_unique<Impl>()) {
    impl_->responder = std::move(responder);
    start(std::nullopt);
}

// The class can be neither copied nor moved; returning the temporary directly builds it in the
// caller's object.
GrpcServer GrpcServer::answering(GrpcResponder responder) { return GrpcServer(AnsweringTag{}, std::move(responder)); }

void GrpcServer::start(std::optional<TlsIdentity> tls) {
    impl_->tls = tls.has_value();
    std::shared_ptr<grpc::ServerCredentials> credentials;
    if (tls) {
        grpc::SslServerCredentialsOptions options;
        options.pem_key_cert_pairs.push_back({tls->key_pem, tls->cert_pem});
        credentials = grpc::SslServerCredentials(options);
    } else {
        credentials = grpc::InsecureServerCredentials();
    }
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free port, which BuildAndStart stores in impl_->port.
    builder.AddListeningPort("127.0.0.1:0", credentials, &impl_->port);
    builder.RegisterAsyncGenericService(&impl_->service);
    impl_->queue = builder.AddCompletionQueue();
    impl_->server = builder.BuildAndStart();
    if (!impl_->server || impl_->port == 0) throw std::runtime_error("the test gRPC server could not listen");
    // Started last, since serve() uses the queue and service that the builder has just set up.
    impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

GrpcServer::~GrpcServer() {
    {
        // Under the lock, the serving thread has either requested its next call already, which
        // Shutdown then fails, or will see the flag and request none.
        const std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    // The serving thread still starts operations on the queue while the
    // server winds down its calls, so the queue shuts only after it ends.
    impl_->server->Shutdown(std::chrono::system_clock::now());
    impl_->thread.join();
    rpc_channel::shut_down_and_drain(*impl_->queue);
}

std::uint16_t GrpcServer::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::string GrpcServer::address() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<GrpcCallSeen> GrpcServer::calls() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

} // namespace testing_support
