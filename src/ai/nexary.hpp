#pragma once
// The local nexary gateway: a separate program on this computer that serves
// models over a local socket, one JSON object per line in each direction.
//
// This header holds the transport (`Nexary`: one connection, the request
// envelope with ids "tallowin-1", "tallowin-2", …, matching the final reply),
// the status check with its sentences for the user, and the process-wide
// copy of the last ready answer that role resolution reads.
//
// Calls here block the calling thread; every one that can wait takes a
// deadline, and callers bound their whole operation with it.

#include "base/error.hpp"
#include "halvane/error.hpp"
#include "halvane/json.hpp"
#include "platform/local_socket.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::ai {

using Deadline = platform::LocalStream::Deadline;

namespace nexary {

inline constexpr std::string_view kPipeName = "nexary";
inline constexpr std::chrono::seconds kStatusLimit{10};
inline constexpr std::chrono::seconds kCacheFreshFor{21'600}; // 6 hours

// The gateway's socket: $XDG_RUNTIME_DIR/nexary (see platform::runtime_socket_path).
[[nodiscard]] std::filesystem::path pipe_path();
// The socket exists, is ours and sits in a private folder. Opens nothing.
[[nodiscard]] bool pipe_present();

// A gateway failure as an error: the model-not-found codes ("unknown_model",
// "no_such_model", "model_not_found") name the message as the missing model;
// any other code is status 400 with the body "<code>: <message>".
[[nodiscard]] ::halvane::AiError failure_error(std::string_view code, std::string_view message);

} // namespace nexary

class Nexary {
public:
    // Opens the gateway's socket, checking the folder and the peer's user.
    // Does not wait for a busy server and does not retry.
    [[nodiscard]] static base::Result<Nexary> connect(const std::filesystem::path& path = nexary::pipe_path());

    // Sends one request and returns the result of its final reply (null when
    // it has none); other lines before it are skipped. A refusal becomes
    // nexary::failure_error. The deadline bounds the whole exchange.
    [[nodiscard]] std::expected<::halvane::JsonValue, ::halvane::AiError> exchange(std::string_view op,
                                                                                  const ::halvane::JsonValue& args,
                                                                                  Deadline deadline = std::nullopt);

    // The next JSON value on the connection (lines that are not JSON are
    // skipped); none when the deadline passed first.
    [[nodiscard]] std::expected<std::optional<::halvane::JsonValue>, ::halvane::AiError> read_message(
        Deadline deadline = std::nullopt);

    // The connection's socket, so another thread can end a blocked read.
    [[nodiscard]] const std::shared_ptr<platform::LocalStream>& stream() const { return stream_; }

private:
    explicit Nexary(std::unique_ptr<platform::LocalStream> stream) : stream_(std::move(stream)) {}
    std::shared_ptr<platform::LocalStream> stream_;
    std::string buffer_; // bytes read but not yet taken as lines
    std::uint64_t next_id_ = 1;
};

struct NexaryModel {
    std::string name;
    std::uint64_t size_bytes = std::numeric_limits<std::uint64_t>::max(); // unknown: the largest
    bool vision = false;
    friend bool operator==(const NexaryModel&, const NexaryModel&) = default;
};

struct NexaryReady {
    std::string version;
    std::vector<NexaryModel> models;
    std::optional<std::string> default_chat_model; // never empty
    friend bool operator==(const NexaryReady&, const NexaryReady&) = default;
};

struct NexaryStatus {
    enum class Kind : std::uint8_t { NotRunning, NotSetUp, SwitchedOff, TooOld, NoModel };
    Kind kind = Kind::NotRunning;
    std::string version; // TooOld

    // The sentence shown to the user.
    [[nodiscard]] std::string message() const;
    friend bool operator==(const NexaryStatus&, const NexaryStatus&) = default;
};

// Ready with its answer, or why the gateway cannot serve chats.
using NexaryState = std::variant<NexaryReady, NexaryStatus>;

// The last ready answer with at least one model, for the whole process.
class NexaryCache {
public:
    using Instant = std::chrono::steady_clock::time_point;
    static void store(NexaryReady ready, Instant at = std::chrono::steady_clock::now());
    // A copy while the stored answer is younger than six hours (a clock that
    // went backwards counts as fresh); none when empty or stale.
    [[nodiscard]] static std::optional<NexaryReady> fresh(Instant now = std::chrono::steady_clock::now());
};

namespace nexary {

// The "studio.models" result read into models (entries without a text name
// skipped) and the default chat model (an empty name counts as none).
[[nodiscard]] NexaryReady read_models(const ::halvane::JsonValue& result);

// The gateway's own pick: its default when listed, else the smallest model
// (the first of equal sizes); none for an empty list.
[[nodiscard]] std::optional<std::string> default_model(const NexaryReady& ready);

// Asks whether the gateway is there, set up, switched on and new enough, and
// which chat models it has. Never fails: every failure is a NotReady status.
[[nodiscard]] NexaryState status(const std::filesystem::path& path = pipe_path(),
                                 std::chrono::milliseconds limit = kStatusLimit);

// `status`, then: ready without models is NoModel; ready with models is
// stored in NexaryCache. Blocks the calling (plain) thread.
[[nodiscard]] NexaryState probe_blocking(const std::filesystem::path& path = pipe_path(),
                                         std::chrono::milliseconds limit = kStatusLimit);

} // namespace nexary
} // namespace tallowin::ai
