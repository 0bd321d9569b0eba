// CPU time of one frame of the kestrin store window, headless: 500 public
// catalog entries, each with a manifest (aim: under 2 ms), against the same
// window with no catalog entries, in the same process.

#include "views/kestrin_store/store_window.hpp"

#include "../support/headless_gui.hpp"
#include "../support/ratio.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace {

using namespace tallowin;

// Draws the store window from two prepared states that differ only in their public list, 500
// entries against none, so the gap between the two timings is the cost of the entries. One static
// fixture builds both states before timing starts, and each benchmark warms up on its own state.
// The ratio given in main allows the full window twice the time of the empty one.
struct Fixture {
    bench_support::HeadlessGui gui{1280, 800};
    std::vector<kestrin::IncludedKestrin> included = kestrin::included_kestrins(kestrin::builtin_table());
    kestrin::KestrinStoreState full;
    kestrin::KestrinStoreState empty;

    Fixture() {
        std::vector<kestrin::CatalogEntry> entries;
        for (int i = 0; i < 500; ++i) {
            kestrin::CatalogEntry e;
            e.repository = fmt::format("kestrins/tool-{}", i);
            e.version = "1.2.3";
            // Doubled braces come out as single ones, and {0} is used twice: entry 7 gets the slug
            // tool-7 and the title Tool 7.
            e.manifest_json = fmt::format(
                R"({{"slug":"tool-{0}","version":"1.2.3","title":"Tool {0}","description":"A small tool that keeps )"
                R"(a list of the things you meant to do today and shows them in a tile.","capabilities":)"
                R"(["CANVAS","INPUT_KEYBOARD","INPUT_POINTER","STORAGE_KV","OPEN_URL"]}})",
                i);
            // The manifest is filled in only when the text parses. An entry whose text fails is
            // still added, so the list holds 500 either way.
            if (auto m = kestrin_runtime::Manifest::from_json(e.manifest_json)) e.manifest = std::move(*m);
            entries.push_back(std::move(e));
        }
        full.open = empty.open = true;
        full.public_list = kestrin::CatalogListing{kestrin::CatalogScope::Public, kestrin::Listed{"obrix", entries}};
        full.workspace_list = kestrin::CatalogListing{kestrin::CatalogScope::Workspace, kestrin::NotSignedIn{1}};
        empty.public_list = kestrin::CatalogListing{kestrin::CatalogScope::Public, kestrin::Listed{"obrix", {}}};
        // Both windows get the same signed-out workspace list, which keeps it out of the
        // comparison.
        empty.workspace_list = full.workspace_list;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The state is taken by reference, so whatever the window changes in it lasts into the next frame.
void store_frame(kestrin::KestrinStoreState& state) {
    ImGui::NewFrame();
    benchmark::DoNotOptimize(
        views::kestrin_store::kestrin_store_ui(1280, 800, fixture().included, state, "/k/kestrins/bundled"));
    ImGui::Render();
}

void BM_KestrinStore500Entries(benchmark::State& state) {
    Fixture& f = fixture();
    f.gui.warm([&] { store_frame(f.full); });
    for (auto _ : state)
        store_frame(f.full);
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_KestrinStore500Entries)->Unit(benchmark::kMillisecond);

void BM_KestrinStoreNoEntries(benchmark::State& state) {
    Fixture& f = fixture();
    f.gui.warm([&] { store_frame(f.empty); });
    for (auto _ : state)
        store_frame(f.empty);
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_KestrinStoreNoEntries)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratio(argc, argv, "BM_KestrinStore500Entries", "BM_KestrinStoreNoEntries", 2.0);
}
