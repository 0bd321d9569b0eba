#include "hub/client.hpp"
#include "hub/log_targets.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "keys.hpp"

#include <limits>

namespace tallowin::hub {
namespace detail {
namespace {
thread_local int client_locks_held = 0;
} // namespace

LockCount::LockCount() {
#ifdef TALLOWIN_CHECKED_HUB_LOCKS
    if (client_locks_held > 0) base::panic("hub :: a thread took a second hub client lock");
#endif
    ++client_locks_held;
}

LockCount::~LockCount() { --client_locks_held; }

} // namespace detail

namespace {


using detail::ItemLock;
using detail::ReadLock;

template <class T, class Mutex>
T copy_of(Mutex& m, const T& item) {
    ItemLock lock(m);
    return item;
}

template <class T, class Mutex>
void replace(Mutex& m, T& item, T value) {
    ItemLock lock(m);
    item = std::move(value);
}

// The slot is filled once and never emptied, so the hot entry points can
// read a plain pointer without touching the client's reference count, which
// every thread asking at once would fight over.
struct Slot {
    std::atomic<std::shared_ptr<HubClient>> owner;
    std::atomic<HubClient*> fast{nullptr};
};

Slot& slot() {
    static Slot the_slot;
    return the_slot;
}

HubClient* installed() { return slot().fast.load(std::memory_order_acquire); }

} // namespace

const std::string& shown_name(const Me& me) {
    if (me.display_name && !base::trim(*me.display_name).empty()) return *me.display_name;
    return me.username;
}

std::shared_ptr<HubClient> HubClient::create(HubConfig config, RepaintRequest repaint) {
    return std::make_shared<HubClient>(Made{}, std::move(config), std::move(repaint));
}

// An unbounded channel: sending must never wait for the window.
HubClient::HubClient(Made, HubConfig config, RepaintRequest repaint)
    : events_(base::make_channel<HubEvent>(std::numeric_limits<std::size_t>::max())),
      repaint_(std::move(repaint)), config_(std::move(config)), status_(ReadingKeychain{}) {}

HubConfig HubClient::config_snapshot() const { return copy_of(config_mutex_, config_); }

void HubClient::edit_config(const std::function<bool(HubConfig&)>& change) {
    ItemLock lock(config_mutex_);
    if (change(config_)) config_.save();
}

SignInStatus HubClient::status() const { return copy_of(status_mutex_, status_); }

void HubClient::set_status(SignInStatus status) {
    replace(status_mutex_, status_, status);
    send(StatusEvent{std::move(status)});
}

std::optional<HubAccount> HubClient::account() const { return copy_of(account_mutex_, account_); }

void HubClient::set_account(std::optional<HubAccount> account) {
    replace(account_mutex_, account_, std::move(account));
}

SharedSession HubClient::session() const {
    ReadLock lock(session_mutex_);
    return session_;
}

// The replaced session is let go after the lock: this thread may hold its last reference.
void HubClient::publish_session(SharedSession session) {
    SharedSession old;
    {
        ItemLock lock(session_mutex_);
        old = std::exchange(session_, session);
    }
    send(SessionEvent{std::move(session)});
}

void HubClient::clear_session() {
    SharedSession old;
    ItemLock lock(session_mutex_);
    old = std::exchange(session_, nullptr);
}

std::optional<SurfaceCatalog> HubClient::catalog() const {
    ReadLock lock(catalog_mutex_);
    return catalog_;
}

void HubClient::set_catalog(std::optional<SurfaceCatalog> catalog) {
    replace(catalog_mutex_, catalog_, std::move(catalog));
}

std::vector<MeridelInfo> HubClient::meridels() const { return copy_of(meridels_mutex_, meridels_); }

void HubClient::set_meridels(std::vector<MeridelInfo> meridels) {
    replace(meridels_mutex_, meridels_, meridels);
    send(MeridelsEvent{std::move(meridels)});
}

void HubClient::clear_meridels() { replace(meridels_mutex_, meridels_, {}); }

std::optional<std::string> HubClient::last_message() const { return copy_of(message_mutex_, last_message_); }

bool HubClient::last_message_failed() const {
    std::lock_guard lock(message_mutex_);
    return last_message_ && last_message_failed_;
}

void HubClient::set_last_message(std::string text, bool failure) {
    std::lock_guard lock(message_mutex_);
    last_message_ = std::move(text);
    last_message_failed_ = failure;
}

void HubClient::set_pending_sign_in(std::shared_ptr<std::atomic<bool>> cancel) {
    replace(pending_mutex_, pending_sign_in_, std::move(cancel));
}

std::shared_ptr<std::atomic<bool>> HubClient::exchange_pending_sign_in(std::shared_ptr<std::atomic<bool>> cancel) {
    ItemLock lock(pending_mutex_);
    return std::exchange(pending_sign_in_, std::move(cancel));
}

std::shared_ptr<std::atomic<bool>> HubClient::take_pending_sign_in() {
    ItemLock lock(pending_mutex_);
    return std::exchange(pending_sign_in_, nullptr);
}

void HubClient::clear_pending_sign_in(const std::shared_ptr<std::atomic<bool>>& mine) {
    ItemLock lock(pending_mutex_);
    if (pending_sign_in_ == mine) pending_sign_in_.reset();
}

std::uint64_t HubClient::sign_in_generation() const {
    std::lock_guard lock(generation_mutex_);
    return generation_;
}

void HubClient::raise_sign_in_generation() {
    std::lock_guard lock(generation_mutex_);
    ++generation_;
}

bool HubClient::while_current(std::uint64_t generation, const std::function<void()>& write) {
    std::lock_guard lock(generation_mutex_);
    if (generation != generation_) return false;
    write();
    return true;
}

std::vector<HubEvent> HubClient::drain_events() {
    std::vector<HubEvent> out;
    while (auto event = events_->try_recv()) out.push_back(std::move(*event));
    return out;
}

// The window sleeps while nothing moves: a change made on a worker thread
// asks for the frame that shows it.
void HubClient::send(HubEvent event) {
    (void)events_->try_send(std::move(event));
    if (repaint_ && *repaint_) (*repaint_)();
}

std::shared_ptr<HubClient> client() { return slot().owner.load(std::memory_order_acquire); }

bool install_client(std::shared_ptr<HubClient> client) {
    HubClient* const raw = client.get();
    std::shared_ptr<HubClient> empty;
    if (!slot().owner.compare_exchange_strong(empty, std::move(client), std::memory_order_acq_rel)) return false;
    slot().fast.store(raw, std::memory_order_release);
    return true;
}

std::string status_text(const HubClient& client) {
    struct Texts {
        std::string operator()(const ReadingKeychain&) const { return "still reading the keychain…"; }
        std::string operator()(const SignedOut&) const {
            return keys::display_shortcut("not signed in to the obrix hub — ⌘, → obrix").str();
        }
        std::string operator()(const WaitingOnBrowser&) const { return "sign-in is waiting on the browser"; }
        std::string operator()(const SignedIn&) const {
            return keys::display_shortcut("signed in, but no Meridel chosen — ⌘, → obrix").str();
        }
    };
    return std::visit(Texts{}, client.status());
}

std::expected<SharedSession, std::string> session(const HubClient* client) {
    if (!client) return std::unexpected(std::string(kNoClient));
    if (auto s = client->session()) return s;
    return std::unexpected(status_text(*client));
}

std::expected<SharedSession, std::string> session() { return session(installed()); }

const HubClient* installed_client() { return installed(); }

void report_failure(HubClient& client, std::string text) {
    base::log::warn(kHubLog, "hub :: {}", text);
    client.set_last_message(text, true);
    client.send(FailureEvent{std::move(text)});
}

void report_info(HubClient& client, std::string text) {
    base::log::info(kHubLog, "hub :: {}", text);
    client.set_last_message(text);
    client.send(InfoEvent{std::move(text)});
}

} // namespace tallowin::hub
