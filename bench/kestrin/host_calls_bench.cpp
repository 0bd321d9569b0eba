// The once-a-frame host-call pass, beside what it stands next to in a frame:
// - 20 idle kestrin tiles (aim: under 0.1 ms) beside the tiles.list answer
//   for 20 tiles computed once;
// - 20 tiles asking tiles.list in one pass beside one tile asking: one
//   computation either way, so the ratio stays near 1.

#include "bench_helpers.hpp"

#include "kestrin/host_calls/host_calls.hpp"
#include "kestrin/verbs/answers.hpp"

#include "theme.hpp"

#include <fmt/format.h>

#include <memory>

namespace {

namespace hc = tallowin::kestrin::host_calls;
namespace kt = tallowin::kestrin::tile;
using namespace tallowin::verbs;

// Stands in for a running guest: it takes any input and never has an event to hand back. A pass
// over tiles that hold it therefore measures the host's side alone, with no guest thread at work.
class PassBenchRunner final : public kestrin_runtime::KestrinRunner {
public:
    bool send(kestrin_runtime::TileInput) override { return true; }
    std::vector<kestrin_runtime::HostEvent> drain() override { return {}; }
};

class PassBenchDesktop final : public hc::Desktop, public VerbSource {
public:
    std::vector<TileInfo> tile_list;
    AgentsState agents_state;
    tallowin::theme::Theme colours;
    const VerbSource& verb_source() const override { return *this; }
    std::optional<hc::ShellTile> shell_tile() const override { return std::nullopt; }
    bool terminal_open(std::uint64_t) const override { return false; }
    bool shell_idle(std::uint64_t) const override { return false; }
    std::optional<std::string> open_tile_name(std::uint64_t) const override { return std::nullopt; }
    std::optional<std::uint64_t> open_shell(const std::optional<std::filesystem::path>&,
                                            const std::optional<std::string>&) override {
        return std::nullopt;
    }
    void type_into(std::uint64_t, std::string_view) override {}
    bool focus(std::uint64_t) override { return false; }
    void copy(const std::string&) override {}
    // Returned by value, so each call copies the whole vector with its strings. That copy is part
    // of the measured cost of an answer.
    std::vector<TileInfo> tiles() const override { return tile_list; }
    const AgentsState& agents() const override { return agents_state; }
    std::optional<std::uint64_t> tile_of_process(std::uint32_t) const override { return std::nullopt; }
    std::string session_place(std::uint32_t) const override { return "in another window"; }
    std::optional<std::vector<ActivityEntry>> recent_activity() const override { return std::nullopt; }
    std::shared_ptr<const tallowin::metrics::MeterState> meters() const override { return nullptr; }
    const tallowin::theme::Theme& theme() const override { return colours; }
    Clock::time_point now() const override { return Clock::now(); }
};

// owned keeps the tiles alive and calling holds raw pointers to them. The tiles sit on the heap,
// so the pointers stay good while both vectors grow; removing an entry from owned would leave its
// partner in calling dangling.
struct PassBenchTiles {
    std::vector<std::unique_ptr<kt::KestrinTile>> owned;
    std::vector<hc::CallingTile> calling;
    explicit PassBenchTiles(std::size_t n) {
        const kt::GrantedAsks asks{{kestrin_runtime::Capability::HostCall}, {"tallowin:tiles.list"}};
        for (std::size_t i = 0; i < n; ++i) {
            auto t = std::make_unique<kt::KestrinTile>("/k/bench", std::nullopt, "bench", "tile-1");
            t->state = kt::tile_state::Granted{asks};
            t->grants = asks;
            t->instance = std::make_unique<PassBenchRunner>();
            // The pointer has to be taken before the move below, which leaves t empty. Ids here
            // run from 1 to n.
            calling.push_back({i + 1, t.get()});
            owned.push_back(std::move(t));
        }
    }
    // Queues one request in each of the first how_many tiles, numbered by index: ask(20) gives ids
    // 0 to 19, ask(1) only id 0. how_many must not exceed the number of tiles, as owned is indexed
    // unchecked.
    void ask(std::size_t how_many) {
        for (std::size_t i = 0; i < how_many; ++i)
            owned[i]->outbox.emplace_back(kt::outbox::HostCall{std::uint32_t(i), "tallowin:tiles.list", "{}"});
    }
};

} // namespace

int main() {
    PassBenchDesktop desktop;
    for (std::uint64_t i = 0; i < 20; ++i)
        desktop.tile_list.push_back({.id = i, .kind = i % 2 ? "shell" : "kestrin", .title = fmt::format("tile {}", i),
                                     .hot = i == 3, .minimized = false,
                                     .cwd = fmt::format("/home/someone/src/project-{}", i)});
    PassBenchTiles tiles(20);
    std::size_t answered = 0;
    // Must run before anything calls ask, since the outboxes are still empty and that is what
    // makes these tiles idle.
    const double idle_ms = kestrin_bench::best_ms(
        2000, [&] { answered += hc::answer_host_calls(tiles.calling, desktop, kt::Clock::now()).answered; });
    const double list_ms = kestrin_bench::best_ms(2000, [&] { answered += answer_text(answer_tiles_list(desktop)).size(); });
    fmt::print("{:<36} {:8.4f} ms   (aim < 0.1 ms)\n", "pass over 20 idle kestrin tiles", idle_ms);
    fmt::print("{:<36} {:8.4f} ms   ratio {:.2f}x\n", "  one tiles.list answer of 20 tiles", list_ms, idle_ms / list_ms);
    // Requests are queued afresh inside the timed callable, so filling the outboxes counts towards
    // the time. The pass walks all 20 tiles for either n; only the number asking changes.
    const auto asking = [&](std::size_t n) {
        return kestrin_bench::best_ms(500, [&] {
            tiles.ask(n);
            answered += hc::answer_host_calls(tiles.calling, desktop, kt::Clock::now()).answered;
        });
    };
    const double twenty_ms = asking(20), one_ms = asking(1);
    fmt::print("{:<36} {:8.4f} ms\n", "20 tiles asking tiles.list", twenty_ms);
    fmt::print("{:<36} {:8.4f} ms   ratio {:.2f}x\n", "  one tile asking", one_ms, twenty_ms / one_ms);
    // Reading the sum here keeps the timed results in use. It mixes answered calls with the byte
    // lengths of the answer texts, so it is no count of calls.
    if (answered == 0) return 1;
}
