#pragma once
// The one hub client of the process: the [hub] settings in force, the sign-in
// status, the account, the session on the chosen Meridel, that Meridel's
// surface catalog, the Meridel list, the last message and the pending browser
// sign-in. Each item has a lock of its own, held only to copy or replace the
// item; changes go out as events that the window drains once per frame.

#include "base/channel.hpp"
#include "base/json.hpp"
#include "hub/config.hpp"
#include "hub/keychain.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

namespace tallowin::hub {

// The signed-in user as the hub's user call answers it.
struct Me {
    std::string id;
    std::string username;
    std::optional<std::string> display_name;
    std::optional<std::string> avatar_url;
    friend bool operator==(const Me&, const Me&) = default;
};

// The name a person reads: the display name when it is not blank, else the username.
[[nodiscard]] const std::string& shown_name(const Me& me);

// One of the user's Meridels.
struct MeridelInfo {
    std::string id;
    std::string slug;
    std::string name;
    std::string kind;
    std::string role;
    std::optional<std::string> origin;
    friend bool operator==(const MeridelInfo&, const MeridelInfo&) = default;
};

// One entry of a Meridel's app catalog.
struct CatalogApp {
    std::string slug;
    std::string name;
    std::string api_base_url;
    std::string launch_url;
    std::string kind;
    bool online = false;
    friend bool operator==(const CatalogApp&, const CatalogApp&) = default;
};

// Which surfaces a Meridel offers, as the probe found them when it started.
struct SurfaceCatalog {
    std::string meridel_slug;
    std::string origin;
    // Keyed by the slug trimmed and lower-cased.
    std::map<std::string, CatalogApp, std::less<>> apps;
    // Unlisted surfaces whose readiness check answered yes.
    std::set<std::string, std::less<>> serving;
};

struct HubAccount {
    std::string hub_url;
    std::string hub_token;
    friend bool operator==(const HubAccount&, const HubAccount&) = default;
};

// The session on one Meridel: made whole by a sign-in, never changed after.
struct HubSession {
    std::string hub_url;
    std::string hub_key;
    Me user;
    MeridelInfo meridel;
    // The Meridel's origin without trailing "/": the base of hosted calls.
    std::string base_url;
    std::string hub_token;
    // The Meridel-scoped bearer token.
    std::string token;
};
using SharedSession = std::shared_ptr<const HubSession>;

struct ReadingKeychain {
    friend bool operator==(const ReadingKeychain&, const ReadingKeychain&) = default;
};
struct SignedOut {
    friend bool operator==(const SignedOut&, const SignedOut&) = default;
};
struct WaitingOnBrowser {
    std::string hub_url;
    std::string user_code;
    std::string verification_url;
    friend bool operator==(const WaitingOnBrowser&, const WaitingOnBrowser&) = default;
};
struct SignedIn {
    std::string hub_url;
    Me user;
    friend bool operator==(const SignedIn&, const SignedIn&) = default;
};
using SignInStatus = std::variant<ReadingKeychain, SignedOut, WaitingOnBrowser, SignedIn>;

struct StatusEvent {
    SignInStatus status;
};
struct MeridelsEvent {
    std::vector<MeridelInfo> meridels;
};
struct SessionEvent {
    SharedSession session;
};
struct InfoEvent {
    std::string text;
};
struct FailureEvent {
    std::string text;
};
using HubEvent = std::variant<StatusEvent, MeridelsEvent, SessionEvent, InfoEvent, FailureEvent>;

// Asks the window for a new frame; callable from any thread.
using RepaintRequest = std::shared_ptr<const std::function<void()>>;

inline constexpr std::string_view kNoClient =
    "the app has not booted — the obrix hub client is not running in this process";

class HubClient : public std::enable_shared_from_this<HubClient> {
    struct Made {};  // only create() makes clients

public:
    [[nodiscard]] static std::shared_ptr<HubClient> create(HubConfig config, RepaintRequest repaint);
    HubClient(Made, HubConfig config, RepaintRequest repaint);

    HubClient(const HubClient&) = delete;
    HubClient& operator=(const HubClient&) = delete;

    [[nodiscard]] const RepaintRequest& repaint() const { return repaint_; }

    // Where the hub's tokens are kept: the credential store, or this run's
    // memory while no keyring answers.
    [[nodiscard]] auth::Keyring& keyring() const { return keyring_; }

    [[nodiscard]] HubConfig config_snapshot() const;
    // Changes the settings and, when `change` answers true, saves [hub] while
    // holding their lock, so two writers cannot save each other's half.
    void edit_config(const std::function<bool(HubConfig&)>& change);

    [[nodiscard]] SignInStatus status() const;
    void set_status(SignInStatus status);

    [[nodiscard]] std::optional<HubAccount> account() const;
    void set_account(std::optional<HubAccount> account);

    [[nodiscard]] SharedSession session() const;
    // Stores the session, then sends the session event.
    void publish_session(SharedSession session);
    void clear_session();

    [[nodiscard]] std::optional<SurfaceCatalog> catalog() const;
    void set_catalog(std::optional<SurfaceCatalog> catalog);
    // Runs `read` on the catalog (or nothing) under the catalog's read lock.
    template <class F>
    decltype(auto) read_catalog(F&& read) const;

    [[nodiscard]] std::vector<MeridelInfo> meridels() const;
    void set_meridels(std::vector<MeridelInfo> meridels);
    // Sign-out empties the list without an event.
    void clear_meridels();

    [[nodiscard]] std::optional<std::string> last_message() const;
    // Whether the last message tells of a failure (drawn as an error).
    [[nodiscard]] bool last_message_failed() const;
    void set_last_message(std::string text, bool failure = false);

    // The cancel flag of a running browser sign-in.
    void set_pending_sign_in(std::shared_ptr<std::atomic<bool>> cancel);
    // Puts `cancel` in and hands back what was there, under one hold.
    [[nodiscard]] std::shared_ptr<std::atomic<bool>> exchange_pending_sign_in(std::shared_ptr<std::atomic<bool>> cancel);
    [[nodiscard]] std::shared_ptr<std::atomic<bool>> take_pending_sign_in();
    // Empties the item only while it still holds `mine`: a sign-in that ends
    // must not drop the flag of a newer one.
    void clear_pending_sign_in(const std::shared_ptr<std::atomic<bool>>& mine);

    // Sign-in runs ("hub-boot"'s restore, "hub-sign-in", "hub-choose",
    // "hub-remint") take the generation when they start. A sign-out or a
    // cancel raises it, and a run that started earlier then writes nothing:
    // a late answer never undoes them.
    [[nodiscard]] std::uint64_t sign_in_generation() const;
    void raise_sign_in_generation();
    // Runs `write` only while `generation` is still the current one, and
    // holds the generation meanwhile, so a sign-out raising it waits for a
    // write already begun and then undoes it. False when nothing ran.
    bool while_current(std::uint64_t generation, const std::function<void()>& write);

    // Every event waiting, in the order sent; never blocks.
    [[nodiscard]] std::vector<HubEvent> drain_events();
    void send(HubEvent event);

private:
    base::ChannelPtr<HubEvent> events_;
    RepaintRequest repaint_;
    mutable auth::Keyring keyring_;

    mutable std::mutex config_mutex_;
    HubConfig config_;
    mutable std::mutex status_mutex_;
    SignInStatus status_;
    mutable std::mutex account_mutex_;
    std::optional<HubAccount> account_;
    mutable std::shared_mutex session_mutex_;
    SharedSession session_;
    mutable std::shared_mutex catalog_mutex_;
    std::optional<SurfaceCatalog> catalog_;
    mutable std::mutex meridels_mutex_;
    std::vector<MeridelInfo> meridels_;
    mutable std::mutex message_mutex_;
    std::optional<std::string> last_message_;
    bool last_message_failed_ = false;
    mutable std::mutex pending_mutex_;
    std::shared_ptr<std::atomic<bool>> pending_sign_in_;
    // Not one of the item locks: a write under it takes one of those.
    mutable std::mutex generation_mutex_;
    std::uint64_t generation_ = 0;
};

// The process-wide client, or none before the application made one.
[[nodiscard]] std::shared_ptr<HubClient> client();
// Fills the slot once; a later client leaves the first in place. True when
// this one went in.
bool install_client(std::shared_ptr<HubClient> client);
// The installed client without a new reference, for the per-call entry
// points; the slot keeps it alive for the rest of the process.
[[nodiscard]] const HubClient* installed_client();

// The sentence for the client's status when there is no session.
[[nodiscard]] std::string status_text(const HubClient& client);

// The current session, or the sentence why there is none.
[[nodiscard]] std::expected<SharedSession, std::string> session();
[[nodiscard]] std::expected<SharedSession, std::string> session(const HubClient* client);

// "hub :: <text>" at warn (failure) or info level on tallowin::hub, kept as the
// last message and sent as an event.
void report_failure(HubClient& client, std::string text);
void report_info(HubClient& client, std::string text);

} // namespace tallowin::hub

#include "hub/checked_lock.hpp"

template <class F>
decltype(auto) tallowin::hub::HubClient::read_catalog(F&& read) const {
    detail::ReadLock lock(catalog_mutex_);
    return std::forward<F>(read)(catalog_ ? &*catalog_ : static_cast<const SurfaceCatalog*>(nullptr));
}

// A user is one only with its username, a Meridel and a catalog entry only
// with their slug: a reply without them (`{}`, an error object) is no
// answer, not a blank one.
template <>
struct base::json::Record<tallowin::hub::Me> {
    using T = tallowin::hub::Me;
    static constexpr std::string_view name = "Me";
    static constexpr auto fields = std::tuple{
        field("id", &T::id, Default),
        field("username", &T::username),
        field("displayName", &T::display_name),
        field("avatarUrl", &T::avatar_url),
    };
};

template <>
struct base::json::Record<tallowin::hub::MeridelInfo> {
    using T = tallowin::hub::MeridelInfo;
    static constexpr std::string_view name = "MeridelInfo";
    static constexpr auto fields = std::tuple{
        field("id", &T::id, Default),     field("slug", &T::slug),          field("name", &T::name, Default),
        field("kind", &T::kind, Default), field("role", &T::role, Default), field("origin", &T::origin),
    };
};

template <>
struct base::json::Record<tallowin::hub::CatalogApp> {
    using T = tallowin::hub::CatalogApp;
    static constexpr std::string_view name = "CatalogApp";
    static constexpr auto fields = std::tuple{
        field("slug", &T::slug),
        field("name", &T::name, Default),
        field("apiBaseUrl", &T::api_base_url, Default),
        field("launchUrl", &T::launch_url, Default),
        field("kind", &T::kind, Default),
        field("online", &T::online, Default),
    };
};
