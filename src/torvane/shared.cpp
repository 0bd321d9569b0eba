// The process-wide agent-service client and its rebuilding on hub changes.

#include "torvane/shared.hpp"

#include "torvane/agent_picker.hpp"
#include "torvane/log_targets.hpp"

#include "base/log.hpp"
#include "torvane-sdk/client.hpp"

namespace tallowin::torvane {

TorvaneShared::TorvaneShared(std::function<void()> repaint, hub::TorvaneSettings settings, Client client)
    : repaint_(std::move(repaint)), settings_(std::move(settings)), client_(std::move(client)) {}

void TorvaneShared::repaint() const {
    // Calling an empty std::function would throw, so a missing callback is skipped.
    if (repaint_) repaint_();
}

// Null when the token is absent or empty, or when no client could be built; an agent tab answers
// its user with kNotConfigured then. The two locks are taken one after the other, never together.
TorvaneShared::Client TorvaneShared::signed_in_client() const {
    const hub::TorvaneSettings now = settings();
    return now.token && !now.token->empty() ? client() : nullptr;
}

// The caller gets its own share, so a turn in progress keeps its client alive after replace has
// put another in its place.
TorvaneShared::Client TorvaneShared::client() const {
    std::shared_lock lock(client_mutex_);
    return client_;
}

hub::TorvaneSettings TorvaneShared::settings() const {
    std::shared_lock lock(settings_mutex_);
    return settings_;
}

void TorvaneShared::replace(Client client, hub::TorvaneSettings settings) {
    {
        std::unique_lock lock(client_mutex_);
        client_ = std::move(client);
    }
    std::unique_lock lock(settings_mutex_);
    settings_ = std::move(settings);
}

// Exchanging in one locked step hands the previous mailbox to exactly one caller. A null next
// leaves the slot empty.
std::shared_ptr<PickerMailbox> TorvaneShared::swap_picker_mailbox(std::shared_ptr<PickerMailbox> next) {
    std::lock_guard lock(picker_mutex_);
    return std::exchange(picker_, std::move(next));
}

std::shared_ptr<PickerMailbox> TorvaneShared::picker_mailbox() const {
    std::lock_guard lock(picker_mutex_);
    return picker_;
}

// True only when the text differs from the last one noted. The same failure twice in a row gives
// true, then false; after a success clears the memory it gives true again.
bool TorvaneShared::note_client_failure(const std::string& failure) {
    std::lock_guard lock(failure_mutex_);
    if (failure == last_failure_) return false;
    last_failure_ = failure;
    return true;
}

std::expected<TorvaneShared::Client, std::string> client_from_config(const hub::TorvaneSettings& settings) {
    torvane_sdk::TorvaneConfig config;
    config.base_url = settings.rest;
    config.grpc_url = settings.grpc;
    // An empty token is treated as none and leaves the config's token unset.
    if (settings.token && !settings.token->empty()) config.token = settings.token;
    // A turn streams for as long as the agent works; the default 30 s would cut it.
    config.timeout_secs = 3600;
    auto made = torvane_sdk::TorvaneClient::create(std::move(config));
    if (!made) return std::unexpected(made.error().display());
    return std::make_shared<const torvane_sdk::TorvaneClient>(std::move(*made));
}

namespace {

// The client, or none with its failure logged unless it was told last time.
TorvaneShared::Client client_or_told(TorvaneShared& shared, const hub::TorvaneSettings& settings) {
    auto made = client_from_config(settings);
    if (made) {
        (void)shared.note_client_failure({});
        return std::move(*made);
    }
    if (shared.note_client_failure(made.error()))
        base::log::warn(kTorvaneLog, "torvane: failed to build client: {} — agent tabs disabled", made.error());
    return nullptr;
}

} // namespace

std::shared_ptr<TorvaneShared> start_shared(std::function<void()> repaint, hub::TorvaneSettings settings) {
    // Made without a client first, because client_or_told needs the object to note a failure in.
    // The settings are copied here since they are used twice more below.
    auto shared = std::make_shared<TorvaneShared>(std::move(repaint), settings, nullptr);
    auto client = client_or_told(*shared, settings);
    shared->replace(std::move(client), std::move(settings));
    return shared;
}

// A failed build replaces the old client with none, so tabs do not go on talking to the service
// under settings that no longer hold.
void follow_hub(TorvaneShared& shared, hub::TorvaneSettings settings) {
    auto client = client_or_told(shared, settings);
    // Logged before replace, which moves both the client and the settings away.
    base::log::info(kTorvaneLog, "torvane :: following the hub — rest={} configured={}", settings.rest,
                    client && settings.token && !settings.token->empty());
    shared.replace(std::move(client), std::move(settings));
}

} // namespace tallowin::torvane
