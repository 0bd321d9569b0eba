#include "kestrin/host/store_thread.hpp"

#include "kestrin/host/origin.hpp"
#include "kestrin/catalog/catalog.hpp"

#include "daemon/brain/chat_line.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"

#include <system_error>

namespace tallowin::kestrin {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {
constexpr const char* kCatalogLog = "tallowin::kestrin::source::catalog";

template <class... F>
struct Overload : F... {
    using F::operator()...;
};

} // namespace

// ---------------------------------------------------------------- handle

StoreHandle::StoreHandle()
    : m_commands(base::make_channel<StoreCommand>(kStoreChannelCapacity)),
      m_events(base::make_channel<StoreEvent>(kStoreChannelCapacity)) {}

StoreHandle& StoreHandle::operator=(StoreHandle&& other) noexcept {
    if (this != &other) {
        stop();
        m_commands = std::move(other.m_commands);
        m_events = std::move(other.m_events);
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

StoreHandle::~StoreHandle() { stop(); }

void StoreHandle::stop() {
    if (m_thread.joinable()) m_thread.request_stop();
    if (m_commands) {
        (void)m_commands->try_send(Stop{});
        m_commands->close();
    }
    if (m_events) m_events->close();
    if (m_thread.joinable()) m_thread.join();
}

std::optional<std::string> StoreHandle::start(KestrinStore store) {
    if (!m_commands || m_thread.joinable()) return "the kestrin store has its thread already";
    try {
        m_thread = base::spawn_named("kestrin-store", [store = std::move(store), commands = m_commands](
                                                          std::stop_token stop) mutable { store.run(*commands, stop); });
        return std::nullopt;
    } catch (const std::system_error& e) {
        return e.what();
    }
}

bool StoreHandle::send(StoreCommand command) const {
    return m_commands && m_commands->try_send(std::move(command)) == base::SendResult::Sent;
}

std::vector<StoreEvent> StoreHandle::drain() const {
    std::vector<StoreEvent> out;
    if (!m_events) return out;
    while (auto event = m_events->try_recv()) out.push_back(std::move(*event));
    return out;
}

// ---------------------------------------------------------------- deadlines

seconds first_check_wait(const std::optional<std::string>& record, system_clock::time_point now) {
    if (!record) return kFirstCheckAtLeast;
    const auto when = daemon::parse_rfc3339(base::trim(*record));
    if (!when) return kFirstCheckAtLeast;
    const auto at = time_point_cast<system_clock::duration>(*when);
    const auto elapsed = at > now ? seconds(0) : duration_cast<seconds>(now - at);
    const seconds wait = elapsed > kCheckEvery ? seconds(0) : kCheckEvery - elapsed;
    return std::max(wait, kFirstCheckAtLeast);
}

// ---------------------------------------------------------------- the store

KestrinStore::KestrinStore(StorePaths paths, CatalogAccessFn access, std::function<void()> repaint,
                           base::ChannelPtr<StoreEvent> events, std::span<const BuiltinKestrin> builtins,
                           StoreClock clock)
    : m_paths(std::move(paths)), m_access(std::move(access)), m_repaint(std::move(repaint)),
      m_events(std::move(events)), m_builtins(builtins), m_clock(std::move(clock)) {}

void KestrinStore::send(StoreEvent event) {
    // A window that has gone closed the channel: the event is dropped.
    if (m_events->send(std::move(event)) && m_repaint) m_repaint();
}

void KestrinStore::rescan_installed() { send(InstalledList{list_installed(m_paths.installed)}); }

void KestrinStore::start() {
    auto placed = place_builtins(m_paths.bundled, m_builtins);
    if (!placed) base::log::warn(kCatalogLog, "kestrins :: couldn't put the included kestrins on disk: {}", placed.error());
    send(BuiltinsPlaced{std::move(placed)});
    rescan_installed();
    const auto now = m_clock.steady();
    const auto record = base::read_file(m_paths.check_record, 4096);
    m_deadline = now + first_check_wait(record ? std::optional<std::string>(*record) : std::nullopt, m_clock.system());
}

CatalogAccess KestrinStore::access() const { return m_access ? m_access() : CatalogAccess{NotSignedIn{0}}; }

bool KestrinStore::check_catalog() {
    auto refreshed = catalog::refresh(access(), {}, m_stop);
    for (auto& listing : refreshed.listings) send(std::move(listing));
    return refreshed.answered;
}

void KestrinStore::record_catalog_check() { catalog::stamp_checked(m_paths.check_record, m_clock.system()); }

std::expected<InstalledKestrin, std::string> KestrinStore::refresh(CatalogScope scope, const std::string& repository) {
    return catalog::pull(access(), m_paths.installed, scope, repository, {}, m_stop);
}

std::optional<std::string> KestrinStore::remove(const fs::path& folder) {
    RealPathCache direct;
    std::error_code ec;
    if (!direct.sits_directly_in(folder, m_paths.installed) ||
        !fs::is_regular_file(fs::symlink_status(folder / "install.json", ec)))
        return std::string(kNotInstalled);
    fs::remove_all(folder, ec);
    if (ec) return "it couldn't be removed: " + ec.message();
    return std::nullopt;
}

void KestrinStore::on_deadline() {
    if (std::holds_alternative<Ready>(access()) && check_catalog()) record_catalog_check();
    m_deadline = m_clock.steady() + kCheckEvery;
}

bool KestrinStore::serve(StoreCommand command) {
    return std::visit(
        Overload{
            [&](CheckCatalog) {
                if (check_catalog()) record_catalog_check();
                m_deadline = m_clock.steady() + kCheckEvery;
                return true;
            },
            [&](Install& install) {
                auto result = refresh(install.scope, install.repository);
                if (result)
                    base::log::info(kCatalogLog, "kestrins :: installed {} {}", install.repository, result->record.reference);
                else
                    base::log::info(kCatalogLog, "kestrins :: {} didn't install: {}", install.repository, result.error());
                send(InstallFinished{install.scope, install.repository, std::move(result)});
                rescan_installed();
                return true;
            },
            [&](Remove& remove) {
                auto error = this->remove(remove.folder);
                send(RemoveFinished{std::move(remove.folder), std::move(error)});
                rescan_installed();
                return true;
            },
            [&](Stop) { return false; },
        },
        command);
}

void KestrinStore::run(base::Channel<StoreCommand>& commands, std::stop_token stop) {
    m_stop = std::move(stop);
    start();
    while (!m_stop.stop_requested()) {
        const auto left = m_deadline - m_clock.steady();
        auto command = left <= steady_clock::duration::zero() ? commands.try_recv() : commands.recv_for(left);
        if (command) {
            if (!serve(std::move(*command))) break;
        } else if (commands.closed()) {
            break;
        } else if (m_clock.steady() >= m_deadline) {
            on_deadline();
        }
    }
    base::log::debug(kCatalogLog, "kestrins :: the kestrin store stopped");
}

} // namespace tallowin::kestrin
