// Two read-only verb answers, each beside writing an object of the same size
// with the JSON writer in the same run:
// - agents.list from 500 agent sessions (aim: under 1 ms);
// - tiles.list of 64 tiles.

#include "bench_helpers.hpp"

#include "kestrin/verbs/answers.hpp"

#include "theme.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace tallowin::verbs;

// Keeps the fastest run, as other work on the machine can only make a run slower. The helper's
// seconds become milliseconds here, 0.0004 s giving 0.4 ms.
template <class F> double best_ms(int runs, F run) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, kestrin_bench::seconds(run) * 1000);
    return best;
}

// Holds fixed data that main fills in before the first compare. Agents and theme are handed out by
// reference and stay valid as long as this object; the tile list is copied on every call, so that
// copy counts towards any answer that asks for it.
class BenchSource final : public VerbSource {
public:
    std::vector<TileInfo> tile_list;
    AgentsState agents_state;
    tallowin::theme::Theme colours;
    std::vector<TileInfo> tiles() const override { return tile_list; }
    const AgentsState& agents() const override { return agents_state; }
    // A third of the processes have a tile, so both outcomes occur: pid 3 is in tile 3, pid 4 in
    // none. session_place has to use the same test, or a session could be "here" without a tile.
    std::optional<std::uint64_t> tile_of_process(std::uint32_t pid) const override {
        return pid % 3 == 0 ? std::optional<std::uint64_t>(pid) : std::nullopt;
    }
    std::string session_place(std::uint32_t pid) const override { return pid % 3 == 0 ? "here" : "in another window"; }
    std::optional<std::vector<ActivityEntry>> recent_activity() const override { return std::nullopt; }
    std::shared_ptr<const tallowin::metrics::MeterState> meters() const override { return nullptr; }
    const tallowin::theme::Theme& theme() const override { return colours; }
    Clock::time_point now() const override { return Clock::now(); }
};

// The object to write is built once, before the timing. The first figure therefore covers building
// the answer and turning it into text, the second only the writing. An aim of 0 prints no aim.
void compare(const char* name, const BenchSource& source, base::json::Value (*make)(const VerbSource&), double aim_ms) {
    const base::json::Value same_size = make(source);
    std::size_t bytes = 0;
    const double answer_ms = best_ms(200, [&] { bytes += answer_text(make(source)).size(); });
    const double write_ms = best_ms(200, [&] { bytes += base::json::write(same_size).size(); });
    // Adding up the sizes and testing the sum gives every result a use, so the compiler cannot
    // drop the timed work.
    if (bytes == 0) std::abort();
    fmt::print("{:<28} {:8.4f} ms{}\n", name, answer_ms, aim_ms > 0 ? fmt::format("   (aim < {} ms)", aim_ms) : "");
    fmt::print("{:<28} {:8.4f} ms   ratio {:.2f}x ({} bytes)\n", "  writing the same object", write_ms,
               answer_ms / write_ms, answer_text(same_size).size());
}

} // namespace

int main() {
    BenchSource source;
    for (std::uint32_t i = 0; i < 500; ++i) {
        // The tab in the name makes the writer escape a character, as JSON allows no raw tab in a
        // string.
        ClaudeSession s{.name = fmt::format("session {} of the api\tservice", i),
                        .status = i % 2 ? SessionStatus::Working : SessionStatus::WaitingOnUser,
                        .other_status = {},
                        .status_since = Clock::now() - std::chrono::minutes(i),
                        .asking = i % 7 == 0,
                        .tool = i % 3 ? std::optional<std::string>("Bash") : std::nullopt,
                        .helpers = {true, i % 2 == 0},
                        .pid = i};
        if (i < 300) source.agents_state.sessions.push_back(std::move(s));
        else {
            // The first 300 sessions are local, the other 200 go to four computers of fifty. At
            // 300 the list is empty and 0 <= 0 adds one; 301 to 349 find 1 <= 0 false and reuse
            // it; 350 adds the next. So back() always has an element.
            if (source.agents_state.computers.size() <= (i - 300) / 50)
                source.agents_state.computers.push_back({.name = fmt::format("computer {}", i), .sessions = {}, .left_out = false});
            source.agents_state.computers.back().sessions.push_back(std::move(s));
        }
    }
    source.agents_state.ready = true;
    // Mixes the cases: 16 viewers among 48 shells, one hot tile, 8 minimized, and a dash outside
    // ASCII in every title.
    for (std::uint64_t i = 0; i < 64; ++i)
        source.tile_list.push_back({.id = i, .kind = i % 4 ? "shell" : "viewer", .title = fmt::format("tile {} — build", i),
                                    .hot = i == 3, .minimized = i % 9 == 0,
                                    .cwd = fmt::format("/home/someone/src/project-{}/sub/folder", i)});
    compare("agents.list, 500 sessions", source, answer_agents_list, 1.0);
    compare("tiles.list, 64 tiles", source, answer_tiles_list, 0);
}
