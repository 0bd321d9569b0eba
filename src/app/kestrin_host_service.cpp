// The kestrin host behind KestrinService, and the hub session's catalog access for its store thread.

#include "app/kestrin_host_service.hpp"
#include "app/log_targets.hpp"

#include "app/agent_bridge.hpp"
#include "kestrin/folder_for.hpp"
#include "kestrin/host/host.hpp"
#include "kestrin/store/last_room.hpp"
#include "kestrin/store_rows.hpp"
#include "kestrin/tile/tile.hpp"
#include "kestrin/tile_services.hpp"

#include "kestrin-runtime/instance/instance.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/helpers.hpp"

namespace tallowin::app {
namespace {


// Puts the kestrin host behind the service the application talks to. Most calls pass straight on
// to the host: requests are sent, and their results come back later when the application takes
// events, store events or builds. Starting a kestrin gathers the runtime, tile services, saved
// state and repaint callback into one instance configuration. Catalog access is worked out from
// the hub client whenever the host asks, so a sign-in after start-up is picked up without
// restarting the host.
class HostedKestrins final : public KestrinService {
public:
    HostedKestrins(kestrin::KestrinHost host, std::optional<std::filesystem::path> config_dir,
                   std::function<void()> repaint)
        : m_host(std::move(host)), m_config_dir(std::move(config_dir)), m_repaint(std::move(repaint)) {}

    void take_events() override {
        // Without news from the host nothing below can have changed, so the comparisons and the
        // title string are skipped.
        if (!m_host.take_events()) return;
        const auto& placed = m_host.builtins_placed();
        // Two tests: there must be a result, and it must be a success. The flag then keeps later
        // events from logging the same count again.
        if (placed && *placed && !m_told_placed) {
            m_told_placed = true;
            base::log::debug(kKestrinHostLog, "kestrins :: the included kestrins are on disk ({} file(s) written)", **placed);
        }
        // The joined titles, such as "Clock, Notes", serve as the record of what was last logged.
        // A change in order therefore logs again, and an empty list at the start logs nothing,
        // since the record starts empty.
        std::string titles;
        for (const auto& k : m_host.installed()) titles += (titles.empty() ? "" : ", ") + k.record.title;
        if (titles != m_told_installed)
            base::log::debug(kKestrinHostLog, "kestrins :: {} installed kestrin(s): {}", m_host.installed().size(), titles);
        m_told_installed = std::move(titles);
        if (m_host.found_received() && m_host.found().size() != m_told_found) {
            m_told_found = m_host.found().size();
            base::log::debug(kKestrinHostLog, "kestrins :: found {} kestrin(s) in the kestrin folders", m_told_found);
        }
    }
    void refresh() override {
        // Waiting events are taken first, so what the host has already reported is handled before
        // a new scan is asked for.
        take_events();
        m_host.rescan();
    }
    void fetch_catalog() override { (void)m_host.send(kestrin::CheckCatalog{}); }
    void install_from_catalog(kestrin::CatalogScope scope, std::string repository) override {
        (void)m_host.send(kestrin::Install{scope, std::move(repository)});
    }
    void remove_installed(const std::filesystem::path& folder) override {
        (void)m_host.send(kestrin::Remove{folder.string()});
    }
    std::vector<kestrin::StoreEventEffect> take_store_events(kestrin::KestrinStoreState& state) override {
        // Each event changes `state` and yields one effect, in the order the events came. The
        // caller has to carry out the effects; here they are just collected.
        std::vector<kestrin::StoreEventEffect> effects;
        for (auto& event : m_host.take_store_events())
            effects.push_back(kestrin::take_store_event(state, std::move(event)));
        return effects;
    }
    const std::vector<kestrin_runtime::LocalKestrin>* found() const override {
        // Null means no scan result has come yet, which a caller can tell from an empty list. The
        // pointer leads into the host's own data, so it must not outlive this service.
        return m_host.found_received() ? &m_host.found() : nullptr;
    }
    void show_folder() override {
        kestrin::open_kestrins_folder(m_config_dir, [](const std::filesystem::path& folder) -> base::Result<void> {
            if (auto opened = platform::open_path(base::lossy_utf8(folder.native())); !opened)
                return std::unexpected(opened.error());
            return {};
        });
    }
    // False means there is no manifest or the host did not take the request. True promises no
    // finished build: success or failure arrives later through `take_builds`.
    bool open_folder(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& module) override {
        if (!kestrin::has_manifest(folder)) return false;
        return m_host.send_source(kestrin::source::Load{{.folder = folder, .module = module}});
    }
    void keep_grant(const kestrin::GrantRecord& grant) override { m_host.keep_grant(grant); }
    void set_watched(std::vector<kestrin::source::WatchKey> keys) override {
        (void)m_host.send_source(kestrin::source::SetWatched{std::move(keys)});
    }
    std::vector<kestrin::source::Built> take_builds() override { return m_host.take_builds(); }
    std::shared_ptr<kestrin_runtime::HostBridge> tile_services(const std::filesystem::path& folder,
                                                               const std::string& slug,
                                                               const std::string& room) override {
        return m_host.tile_services(folder, slug, room);
    }
    std::optional<std::string> last_room(const std::filesystem::path& folder) const override {
        return kestrin::store::last_room(m_host.root(), folder);
    }
    base::Result<void> keep_last_room(const std::filesystem::path& folder, const std::string& room) override {
        return kestrin::store::keep_last_room(m_host.root(), folder, room);
    }
    void save_stores() override { m_host.save_stores(); }
    std::span<const kestrin::GrantRecord> grants() const override { return m_host.grants(); }
    std::optional<kestrin::KestrinOrigin> origin_of(const std::filesystem::path& folder) const override {
        return m_host.origin_of(folder);
    }
    std::unique_ptr<kestrin_runtime::KestrinRunner> start_kestrin(const std::filesystem::path& folder,
                                                                  kestrin::tile::StartRequest&& start) override {
        // The slug is copied out first because `start.build` is moved into the configuration
        // below. The initializers run in order, so by the time the services are made the build has
        // already gone. Without a build the slug is empty.
        const std::string slug = start.build ? start.build->manifest.slug : std::string();
        // The room is copied, not moved, because the tile services further down need it as well.
        // The repaint callback is copied too, since later instances need it again.
        kestrin_runtime::InstanceConfig config{.runtime = m_host.runtime(),
                                               .room = start.room,
                                               .scope_text = std::move(start.scope_text),
                                               .saved_state = std::move(start.saved_state),
                                               .bundle = std::move(start.build),
                                               .services = m_host.tile_services(folder, slug, start.room),
                                               .repaint = m_repaint,
                                               .capabilities = std::move(start.capabilities),
                                               .scale = start.scale,
                                               .seed = start.seed,
                                               .canvas = std::nullopt};
        // The request and the runtime have separate size types, so the size is carried over by
        // hand. With no canvas in the request the field stays empty.
        if (start.canvas) config.canvas = kestrin_runtime::CanvasSize{start.canvas->width, start.canvas->height};
        return kestrin_runtime::Instance::spawn(std::move(config));
    }
    void notice(const std::string& text, bool warning) override {
        if (warning) base::log::warn(kKestrinHostLog, "kestrins :: {}", text);
        else base::log::info(kKestrinHostLog, "kestrins :: {}", text);
    }

private:
    kestrin::KestrinHost m_host;
    std::optional<std::filesystem::path> m_config_dir;
    std::function<void()> m_repaint;
    bool m_told_placed = false;
    std::string m_told_installed;
    // Starts at the largest value so that a first scan finding 0 kestrins differs from it and is
    // logged.
    std::size_t m_told_found = static_cast<std::size_t>(-1);
};

} // namespace

kestrin::CatalogAccess catalog_access_of(const std::shared_ptr<hub::HubClient>& client) {
    if (!client) return kestrin::NotSignedIn{0};
    // The session is asked for first; the sign-in status matters only when there is none. A client
    // with a session therefore never gives NotSignedIn, whatever its status says.
    if (const auto session = client->session()) {
        const auto address = agent_bridge_address(client->config_snapshot().grpc_url, session->base_url);
        if (!address) return kestrin::Unreachable{};
        return kestrin::Ready{{.endpoint = *address, .token = session->token, .meridel_id = session->meridel.id}};
    }
    const auto status = client->status();
    if (std::holds_alternative<hub::SignedIn>(status)) return kestrin::NotSignedIn{2};
    if (std::holds_alternative<hub::ReadingKeychain>(status)) return kestrin::NotSignedIn{0};
    // Every status not named above ends here, so a new kind of status reads as signed out until it
    // gets a branch of its own.
    return kestrin::NotSignedIn{1};
}

std::shared_ptr<KestrinService> start_kestrin_service(const std::optional<std::filesystem::path>& config_dir,
                                                      const std::optional<std::filesystem::path>& data_dir,
                                                      std::function<void()> repaint,
                                                      const std::optional<std::filesystem::path>& opened) {
    std::vector<kestrin::source::WatchKey> opened_elsewhere;
    // Called for the keys it reports, not for its result. The callback writes to a local vector by
    // reference, so the keys must be gathered here, before the vector is moved into the host's
    // settings.
    if (opened)
        (void)kestrin::kestrin_folder_for(
            *opened, [&](kestrin::source::WatchKey key) { opened_elsewhere.push_back(std::move(key)); });
    // The repaint callback is copied into the host here and moved into the service at the end;
    // moving it here would leave the service with an empty one. The catalog callback captures
    // nothing and looks up the hub client on each call, so it does not hold on to the client
    // present at start-up.
    auto host = kestrin::KestrinHost::start({.config_dir = config_dir,
                                             .data_dir = data_dir,
                                             .runtime = nullptr,
                                             .repaint = repaint,
                                             .catalog_access = [] { return catalog_access_of(hub::client()); },
                                             .opened_elsewhere = std::move(opened_elsewhere)});
    return std::make_shared<HostedKestrins>(std::move(host), config_dir, std::move(repaint));
}

} // namespace tallowin::app
