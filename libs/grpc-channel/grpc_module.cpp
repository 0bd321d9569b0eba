// The gRPC module: the program's one file that uses grpc++, built as a
// library of its own that the program opens with its first channel.

#include "grpc-channel/grpc_buffers.hpp"
#include "grpc-channel/module.hpp"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace rpc_channel {

namespace {

// Picks one bundle: the caller's file first, then the file named in OpenSSL's environment
// variable, then OpenSSL's built-in path. Extra roots are added to that bundle and never stand in
// for it, so an unreadable bundle fails even when extra roots are given.
std::expected<std::string, std::string> read_roots(const ChannelOptions& options) {
    std::filesystem::path file;
    if (options.roots_file) {
        file = *options.roots_file;
    } else if (const char* env = std::getenv(X509_get_default_cert_file_env()); env != nullptr && *env != '\0') {
        file = env;
    } else {
        file = X509_get_default_cert_file();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("the certificate roots in " + file.string() + " cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    std::string pem = std::move(text).str();
    // Only the marker is looked for; nothing is parsed here. A match also means the text is not
    // empty, which back() below relies on.
    if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        return std::unexpected(file.string() + " holds no certificate");
    if (!options.extra_roots_pem.empty()) {
        // Without the line break, the bundle's last END line and the first BEGIN line of the extra
        // roots would run together.
        if (pem.back() != '\n') pem += '\n';
        pem += options.extra_roots_pem;
    }
    return pem;
}

// Drives one generic stream with a single operation pending at a time. Each operation is posted
// with a null tag and waited for before the method returns, so the next event on the queue has to
// be its own. Posting a second operation before the first has come back would break that pairing.
class GrpcCall final : public Call {
  public:
    GrpcCall(std::shared_ptr<grpc::Channel> channel, const CallOptions& options) : quiet_(options.quiet) {
        // The limit becomes a fixed point in time here, so time spent between construction and
        // start() counts against it.
        if (options.deadline) context_.set_deadline(std::chrono::system_clock::now() + *options.deadline);
        for (const auto& [key, value] : options.metadata)
            context_.AddMetadata(key, value);
        context_.set_compression_algorithm(GRPC_COMPRESS_NONE);
        grpc::GenericStub stub(std::move(channel));
        // Only sets the stream up on context_ and queue_; the call itself begins with StartCall in
        // start().
        stream_ = stub.PrepareCall(&context_, options.method, &queue_);
    }

    ~GrpcCall() override {
        // Finish may only be posted on a started stream, hence the flag. Cancelling first keeps
        // finish() from waiting on a server that is still busy.
        if (started_ && !finished_) {
            context_.TryCancel();
            (void)finish();
        }
        // A completion queue has to be shut down and emptied before it is destroyed, and the
        // members go right after this body.
        shut_down_and_drain(queue_);
    }

    Step start() override {
        started_ = true;
        stream_->StartCall(nullptr);
        return wait();
    }

    Step write(std::string_view message, bool last) override {
        // This constructor copies the bytes, so the caller's buffer is not tied to the operation.
        grpc::Slice slice(message.data(), message.size());
        grpc::ByteBuffer out(&slice, 1);
        if (last)
            stream_->WriteLast(out, grpc::WriteOptions(), nullptr);
        else
            stream_->Write(out, nullptr);
        return wait();
    }

    Step read(std::string& message) override {
        grpc::ByteBuffer reply;
        stream_->Read(&reply, nullptr);
        const Step step = wait();
        // After Failed or Quiet the caller's string keeps what it held before.
        if (step == Step::Done) message = bytes_of(reply);
        return step;
    }

    void cancel() override { context_.TryCancel(); }

    // Waits without the quiet limit, so it lasts until the call ends by itself, by its deadline or
    // by a cancel. The stored result answers repeated calls, as Finish may be posted only once on
    // a stream.
    CallStatus finish() override {
        if (!finished_) {
            grpc::Status status;
            stream_->Finish(&status, nullptr);
            (void)next_ok(queue_);
            finished_ = CallStatus{static_cast<int>(status.error_code()), status.error_message()};
        }
        return *finished_;
    }

  private:
    // A quiet limit cancels the call and still waits for the operation to come
    // back, so nothing outlives the queue.
    Step wait() {
        if (!quiet_) return next_ok(queue_) ? Step::Done : Step::Failed;
        void* tag = nullptr;
        bool ok = false;
        // The limit is counted anew for each operation: with 5000 ms, a stream may run for minutes
        // as long as no single step waits over five seconds.
        const auto status = queue_.AsyncNext(&tag, &ok, std::chrono::system_clock::now() + *quiet_);
        if (status == grpc::CompletionQueue::GOT_EVENT) return ok ? Step::Done : Step::Failed;
        if (status == grpc::CompletionQueue::SHUTDOWN) return Step::Failed;
        // The late operation still points at locals of its caller, such as the reply buffer in
        // read(), so its event must be taken before returning. Its outcome is dropped: the step is
        // Quiet even if the operation went through in the meantime.
        context_.TryCancel();
        (void)next_ok(queue_);
        return Step::Quiet;
    }

    std::optional<std::chrono::milliseconds> quiet_;
    grpc::ClientContext context_;
    grpc::CompletionQueue queue_;
    // Declared after the context and the queue it uses, so it is destroyed before them.
    std::unique_ptr<grpc::GenericClientAsyncReaderWriter> stream_;
    bool started_ = false;
    std::optional<CallStatus> finished_;
};

class GrpcChannel final : public Channel {
  public:
    explicit GrpcChannel(std::shared_ptr<grpc::Channel> channel) : channel_(std::move(channel)) {}

    std::unique_ptr<Call> call(const CallOptions& options) override {
        return std::make_unique<GrpcCall>(channel_, options);
    }

    // Polls the channel's state until it settles. One refused attempt ends the wait at once;
    // `within` only bounds the time spent idle or connecting.
    std::optional<std::string> connect(std::chrono::seconds within) override {
        const auto deadline = std::chrono::system_clock::now() + within;
        for (;;) {
            // Passing true makes an idle channel start connecting; without it the wait below could
            // pass with nothing happening.
            const grpc_connectivity_state state = channel_->GetState(true);
            if (state == GRPC_CHANNEL_READY) return std::nullopt;
            if (state == GRPC_CHANNEL_TRANSIENT_FAILURE) return "the address does not accept connections";
            if (state == GRPC_CHANNEL_SHUTDOWN) return "the channel shut down";
            // Returns as soon as the state differs from the one just read, so a change between the
            // two calls is not missed.
            if (!channel_->WaitForStateChange(state, deadline))
                return "no connection within " + std::to_string(within.count()) + " seconds";
        }
    }

  private:
    std::shared_ptr<grpc::Channel> channel_;
};

class GrpcModule final : public Module {
  public:
    std::expected<std::shared_ptr<Channel>, ChannelError> channel(const ChannelTarget& target,
                                                                  const ChannelOptions& options) const override {
        std::shared_ptr<grpc::ChannelCredentials> credentials;
        if (target.tls) {
            auto roots = read_roots(options);
            if (!roots) return std::unexpected(ChannelError{ChannelError::Kind::Tls, std::move(roots.error())});
            grpc::SslCredentialsOptions ssl;
            ssl.pem_root_certs = std::move(*roots);
            credentials = grpc::SslCredentials(ssl);
        } else {
            credentials = grpc::InsecureChannelCredentials();
        }
        if (!credentials)
            return std::unexpected(ChannelError{ChannelError::Kind::Tls, "grpc++ refused the TLS settings"});

        grpc::ChannelArguments args;
        // The shortest time grpc++ gives one connection attempt.
        args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, target.connect_attempt_ms);
        args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, INT_MAX);
        args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
        if (options.max_reply_bytes > 0) args.SetMaxReceiveMessageSize(options.max_reply_bytes);
        args.SetCompressionAlgorithm(GRPC_COMPRESS_NONE);
        // Only identity is offered, so the server cannot compress its answers either.
        args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1U << GRPC_COMPRESS_NONE);
        // No connection is made here; the first call or connect() starts one.
        return std::make_shared<GrpcChannel>(grpc::CreateCustomChannel(target.target, credentials, args));
    }
};

} // namespace

} // namespace rpc_channel

// The loader looks this up by the text in kModuleEntry, so the two names must change together; C
// linkage keeps the name unmangled. The module is a static of the library, so callers must not
// delete it.
extern "C" __attribute__((visibility("default"))) const rpc_channel::Module* tallowin_grpc_module() {
    static const rpc_channel::GrpcModule module;
    return &module;
}
