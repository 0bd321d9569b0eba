// Every hosted-service plug-in asks `hub::require_surface` each time the AI's
// tool list is built or a verb runs, from any thread. It should cost about
// what its locks and one lookup cost; the yardstick below is exactly that:
// two reader-writer read locks and one ordered-map find of the same key.
// Compare BM_RequireSurface with BM_Yardstick at the same thread count.

#include "hub/routing.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace {

namespace hub = tallowin::hub;

const char* const kSurfaces[] = {"kilnor", "gantrel", "torvane", "epistra", "forge", "halvane", "vortel"};

hub::SurfaceCatalog seven_entry_catalog() {
    hub::SurfaceCatalog catalog{"acme", "https://acme.example", {}, {}};
    for (const char* name : kSurfaces)
        catalog.apps[name] = hub::CatalogApp{name, name, std::string("https://acme.example/") + name, "", "app", true};
    return catalog;
}

// The process-wide client, signed in on "acme" with its catalog read.
void install_signed_in_client() {
    static const bool installed = [] {
        auto client =
            hub::HubClient::create(hub::HubConfig{}, std::make_shared<const std::function<void()>>([] {}));
        auto session = std::make_shared<hub::HubSession>();
        session->meridel.slug = "acme";
        session->base_url = "https://acme.example";
        session->token = "token";
        client->set_status(hub::SignedIn{"https://hub.example", {}});
        client->publish_session(std::move(session));
        client->set_catalog(seven_entry_catalog());
        (void)client->drain_events();
        return hub::install_client(std::move(client));
    }();
    (void)installed;
}

void BM_RequireSurface(benchmark::State& state) {
    install_signed_in_client();
    for (auto _ : state) {
        auto answer = hub::require_surface("kilnor");
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_RequireSurface)->Threads(1)->Threads(8)->UseRealTime();

struct Yardstick {
    std::shared_mutex first, second;
    std::map<std::string, hub::CatalogApp, std::less<>> apps = seven_entry_catalog().apps;
};

void BM_Yardstick(benchmark::State& state) {
    static Yardstick y;
    for (auto _ : state) {
        { std::shared_lock lock(y.first); }
        bool found = false;
        {
            std::shared_lock lock(y.second);
            found = y.apps.find(std::string_view("kilnor")) != y.apps.end();
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_Yardstick)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
