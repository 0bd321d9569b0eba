/*
 * Talks to the nexary program over a local socket, one JSON message per line, and works out
 * whether it can serve chats. Each request carries a fresh id, and exchange() reads lines until
 * the reply with that id arrives or the deadline passes. status() builds on this by asking for the
 * program's state and then its models, giving either a reason it can't be used or the list.
 * probe_blocking() adds the check for an empty list and stores a usable answer in a cache shared
 * by the whole process.
 */
#include "ai/nexary.hpp"

#include "base/text.hpp"
#include "halvane/json_util.hpp"
#include "halvane/provider.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <mutex>

namespace tallowin::ai {

using ::halvane::AiError;
using ::halvane::JsonValue;
using ::halvane::detail::member;
using ::halvane::detail::text_ptr;
using nlohmann::json;

namespace {

constexpr std::size_t kReadChunk = 8192;

AiError io_failure(std::string_view text) { return AiError::transport(fmt::format("nexary: {}", text)); }

} // namespace

namespace nexary {

std::filesystem::path pipe_path() { return platform::runtime_socket_path(kPipeName); }

bool pipe_present() { return platform::private_socket_present(pipe_path()); }

// The codes for a missing model get an error kind of their own. Other refusals are reported as
// HTTP 400, though no HTTP is involved, with the code in front of the message.
AiError failure_error(std::string_view code, std::string_view message) {
    if (code == "unknown_model" || code == "no_such_model" || code == "model_not_found")
        return AiError::model_not_found("nexary", std::string(message));
    return AiError::http("nexary", 400, fmt::format("{}: {}", code, message));
}

} // namespace nexary

base::Result<Nexary> Nexary::connect(const std::filesystem::path& path) {
    auto stream = platform::LocalStream::connect(path);
    if (!stream) return std::unexpected(stream.error());
    return Nexary(std::move(*stream));
}

// Gives the next JSON message, an empty optional when the deadline passes, or an error when the
// connection can't go on. Bytes after the first newline, or of a line cut short by the deadline,
// stay in buffer_ for the next call.
std::expected<std::optional<JsonValue>, AiError> Nexary::read_message(Deadline deadline) {
    for (;;) {
        std::size_t nl = buffer_.find('\n');
        bool at_end = false;
        while (nl == std::string::npos && !at_end) {
            std::array<char, kReadChunk> chunk;
            auto n = stream_->read_some(chunk, deadline);
            if (!n) {
                if (n.error().code == platform::kSocketTimedOut) return std::optional<JsonValue>{};
                return std::unexpected(io_failure(n.error().message));
            }
            if (*n == 0) {
                at_end = true;
            } else {
                // The earlier bytes are known to hold no newline, so the search starts at the new
                // ones and a long line isn't scanned again with every chunk.
                std::size_t scanned = buffer_.size();
                buffer_.append(chunk.data(), *n);
                nl = buffer_.find('\n', scanned);
                // Measures the first line if it is complete, otherwise everything gathered so far,
                // so a peer that never sends a newline can't grow the buffer without end.
                if ((nl == std::string::npos ? buffer_.size() : nl) > ::halvane::kMaxReadBytes)
                    return std::unexpected(io_failure(
                        fmt::format("a line is longer than the limit of {} MiB", ::halvane::kMaxReadBytes >> 20)));
            }
        }
        std::string line;
        if (nl != std::string::npos) {
            line = buffer_.substr(0, nl + 1);
            buffer_.erase(0, nl + 1);
        } else {
            // At the end of the connection, what is left is treated as a last line even without
            // its newline.
            line = std::move(buffer_);
            buffer_.clear();
        }
        // A blank line still holds its newline, so an empty one means the connection ended with
        // nothing left to read.
        if (line.empty()) return std::unexpected(AiError::transport("nexary closed the connection"));
        if (!base::valid_utf8(line)) return std::unexpected(io_failure("stream did not contain valid UTF-8"));
        auto value = ::halvane::detail::read_json(base::trim(line));
        if (value) return std::optional<JsonValue>(JsonValue(std::move(*value)));
        // Nesting that is too deep ends the read with an error. A line that fails to parse for
        // another reason is skipped, and the loop goes on to the next.
        if (value.error().too_deep) return std::unexpected(io_failure(value.error().message));
    }
}

// Sends one request and waits for its answer. The one deadline covers the write and all the reads,
// so messages skipped on the way don't extend the wait.
std::expected<JsonValue, AiError> Nexary::exchange(std::string_view op, const JsonValue& args, Deadline deadline) {
    const std::string id = fmt::format("tallowin-{}", next_id_++);
    json request = json::object();
    request["id"] = id;
    request["op"] = op;
    // The arguments are laid beside id and op at the top level, so they must not use those two
    // keys: a replaced id would keep the reply from being matched.
    if (args.get().is_object())
        for (const auto& [key, value] : args.get().items()) request[key] = value;
    // The compact dump escapes line breaks inside strings, so the newline added next is the only
    // one and marks the end of the message.
    std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace);
    line += '\n';
    if (auto written = stream_->write_all(line, deadline); !written) {
        if (written.error().code == platform::kSocketTimedOut)
            return std::unexpected(AiError::transport("nexary did not answer in time"));
        return std::unexpected(io_failure(written.error().message));
    }

    for (;;) {
        auto message = read_message(deadline);
        if (!message) return std::unexpected(message.error());
        if (!*message) return std::unexpected(AiError::transport("nexary did not answer in time"));
        const json& reply = (*message)->get();
        const std::string* reply_id = text_ptr(member(reply, "id"));
        // Passes over messages without an id or with another one, such as a late reply to a
        // request that had already timed out on this connection.
        if (reply_id == nullptr || *reply_id != id) continue;

        const json* ok = member(reply, "ok");
        if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) {
            const json* result = member(reply, "result");
            return result == nullptr ? JsonValue() : JsonValue(*result);
        }
        // Anything but a boolean true in "ok" is a refusal. A missing code or message gets a
        // fallback, so the caller still receives a readable error.
        const json* error = member(reply, "error");
        const std::string* code = error ? text_ptr(member(*error, "code")) : nullptr;
        const std::string* text = error ? text_ptr(member(*error, "message")) : nullptr;
        return std::unexpected(nexary::failure_error(code ? *code : "error", text ? *text : "nexary refused"));
    }
}

std::string NexaryStatus::message() const {
    switch (kind) {
    case Kind::NotRunning: return "nexary isn't running on this computer.";
    case Kind::NotSetUp: return "nexary is installed but not set up yet. Open it to finish.";
    case Kind::SwitchedOff: return "nexary is switched off. Turn it back on in nexary.";
    case Kind::TooOld: return fmt::format("nexary {} is too old to answer tallowin. Update nexary.", version);
    case Kind::NoModel: return "nexary has no model on this computer yet. Get one in nexary.";
    }
    return {};
}

namespace {

struct CacheSlot {
    std::mutex mu;
    std::optional<std::pair<NexaryCache::Instant, NexaryReady>> value;
};

// A function-local static is created on first use, and C++ makes that creation thread-safe; the
// slot's own mutex guards its value after that.
CacheSlot& cache_slot() {
    static CacheSlot slot;
    return slot;
}

} // namespace

void NexaryCache::store(NexaryReady ready, Instant at) {
    auto& slot = cache_slot();
    std::lock_guard lock(slot.mu);
    slot.value.emplace(at, std::move(ready));
}

std::optional<NexaryReady> NexaryCache::fresh(Instant now) {
    auto& slot = cache_slot();
    std::lock_guard lock(slot.mu);
    if (!slot.value) return std::nullopt;
    // A stored instant after `now` (a clock that went backwards) counts as fresh.
    if (now > slot.value->first && now - slot.value->first >= nexary::kCacheFreshFor) return std::nullopt;
    return slot.value->second;
}

namespace nexary {

// Reads leniently: an entry without a name is skipped, and a size or vision flag of the wrong type
// leaves that field at its default. A list that is missing or not an array gives no models, not an
// error.
NexaryReady read_models(const JsonValue& result) {
    NexaryReady ready;
    const json& r = result.get();
    if (const json* chat = member(r, "chat"); chat != nullptr && chat->is_array()) {
        for (const json& entry : *chat) {
            const std::string* name = text_ptr(member(entry, "name"));
            if (name == nullptr) continue;
            NexaryModel model{*name};
            if (const json* size = member(entry, "size_bytes"); size != nullptr && size->is_number_unsigned())
                model.size_bytes = size->get<std::uint64_t>();
            if (const json* vision = member(entry, "vision"); vision != nullptr && vision->is_boolean())
                model.vision = vision->get<bool>();
            ready.models.push_back(std::move(model));
        }
    }
    if (const json* defaults = member(r, "defaults"); defaults != nullptr && defaults->is_object())
        if (const std::string* chat = text_ptr(member(*defaults, "chat")); chat != nullptr && !chat->empty())
            ready.default_chat_model = *chat;
    return ready;
}

// The named default counts only if it is in the list. Otherwise the smallest model is taken, the
// first one on a tie: sizes 7, 4 and 4 give the second. An empty list gives nothing.
std::optional<std::string> default_model(const NexaryReady& ready) {
    if (ready.default_chat_model)
        for (const auto& m : ready.models)
            if (m.name == *ready.default_chat_model) return m.name;
    const NexaryModel* smallest = nullptr;
    for (const auto& m : ready.models)
        if (smallest == nullptr || m.size_bytes < smallest->size_bytes) smallest = &m;
    if (smallest == nullptr) return std::nullopt;
    return smallest->name;
}

// Both exchanges share one deadline, so a slow first answer leaves less time for the second. A
// failed connection, a timeout and a refused request all come back as NotRunning.
NexaryState status(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const NexaryStatus not_running{NexaryStatus::Kind::NotRunning, {}};
    auto conn = Nexary::connect(path);
    if (!conn) return not_running;

    auto answer = conn->exchange("status", JsonValue(), deadline);
    if (!answer) return not_running;
    const json& r = answer->get();
    const std::string* version_text = text_ptr(member(r, "version"));
    std::string version = version_text ? *version_text : "?";
    if (!r.is_object()) return NexaryStatus{NexaryStatus::Kind::TooOld, version};
    // The order decides what the user is told: a program both switched off and not set up is
    // reported as switched off. Missing flags don't block, since just an explicit true here and an
    // explicit false below do.
    if (const json* k = member(r, "kill_switch_engaged"); k && k->is_boolean() && k->get<bool>())
        return NexaryStatus{NexaryStatus::Kind::SwitchedOff, {}};
    if (const json* e = member(r, "enrolled"); e && e->is_boolean() && !e->get<bool>())
        return NexaryStatus{NexaryStatus::Kind::NotSetUp, {}};
    bool offers_chat = false;
    if (const json* ops = member(r, "ops"); ops && ops->is_array())
        for (const json& op : *ops)
            if (op.is_string() && op.get_ref<const std::string&>() == "studio.chat") offers_chat = true;
    // Tested after the two flags, so a program that is switched off or not set up isn't called too
    // old for offering no chat.
    if (!offers_chat) return NexaryStatus{NexaryStatus::Kind::TooOld, version};

    auto models = conn->exchange("studio.models", JsonValue::object(), deadline);
    if (!models) return not_running;
    NexaryReady ready = read_models(*models);
    ready.version = std::move(version);
    return ready;
}

// Blocks for the exchanges in status(). Just a ready state with at least one model is stored; a
// failed probe leaves an earlier cache entry as it was.
NexaryState probe_blocking(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    NexaryState state = status(path, limit);
    if (auto* ready = std::get_if<NexaryReady>(&state)) {
        if (ready->models.empty()) return NexaryStatus{NexaryStatus::Kind::NoModel, {}};
        NexaryCache::store(*ready);
    }
    return state;
}

} // namespace nexary
} // namespace tallowin::ai
