#pragma once
// The application's answers to what kestrin tiles asked of it, once a frame:
// read-only verbs at once, acting verbs only after the person's yes on the
// tile. A gate keeps a kestrin from nagging, and every check that depends on
// time passing (the folder, the shell at its prompt, the tile still open) runs
// again when the yes comes. The desktop the requests act on is an interface
// the application implements, so the whole pass runs without a window.

#include "kestrin/tile/tile.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowin::verbs {
class VerbSource;
}

namespace tallowin::kestrin::host_calls {

using tile::Clock;

inline constexpr auto kGapAfterNo = std::chrono::seconds(5);
inline constexpr auto kAskWindow = std::chrono::seconds(60);
inline constexpr std::size_t kAsksPerWindow = 6;
inline constexpr std::size_t kShownFolderChars = 160;

// A terminal tile as a request sees it.
struct ShellTile {
    std::uint64_t id = 0;
    std::string name;
    // None for a machine's console or a shell whose folder is not known.
    std::optional<std::filesystem::path> folder;
};

// What the requests read and change of the application.
class Desktop {
public:
    virtual ~Desktop() = default;
    [[nodiscard]] virtual const verbs::VerbSource& verb_source() const = 0;
    // The shell a request means: the last terminal tile the person was in
    // while it is open, else the first terminal tile in tab order.
    [[nodiscard]] virtual std::optional<ShellTile> shell_tile() const = 0;
    [[nodiscard]] virtual bool terminal_open(std::uint64_t id) const = 0;
    // A local shell with no program running under it.
    [[nodiscard]] virtual bool shell_idle(std::uint64_t id) const = 0;
    // The name of an open tile (held ones are not open).
    [[nodiscard]] virtual std::optional<std::string> open_tile_name(std::uint64_t id) const = 0;
    // The new shell tile's id, once it is on the deck and the session saved.
    [[nodiscard]] virtual std::optional<std::uint64_t> open_shell(const std::optional<std::filesystem::path>& cwd,
                                                                  const std::optional<std::string>& command) = 0;
    // The bytes as they are, no line end added.
    virtual void type_into(std::uint64_t id, std::string_view bytes) = 0;
    // False when no open or held tile has the id.
    virtual bool focus(std::uint64_t id) = 0;
    virtual void copy(const std::string& text) = 0;
};

// A kestrin tile whose outbox the pass empties.
struct CallingTile {
    std::uint64_t id = 0;
    tile::KestrinTile* tile = nullptr;
};

// {"ok":true} or {"ok":true,"tile":N}.
[[nodiscard]] std::string done_answer(std::optional<std::uint64_t> tile);

// The verb after "tallowin:" of a host call as sent, trimmed, once the grants
// allow it; else why it is refused.
[[nodiscard]] std::expected<std::string, std::string> verb_of(std::string_view sent, const tile::GrantedAsks& grants);

[[nodiscard]] bool is_read_only(std::string_view verb);
[[nodiscard]] bool is_acting(std::string_view verb);

// What the gate sees of a tile.
struct GateView {
    bool on_screen = false; // it runs, was last told to run and is not paused
    bool waiting = false;   // a request already waits for the person
    std::optional<Clock::time_point> last_declined_at;
};
[[nodiscard]] GateView gate_view(const tile::KestrinTile& tile);
// Why a request may not be put to the person now; none: it may, and now is
// counted in `recent_asks`.
[[nodiscard]] std::optional<std::string> gate(const GateView& view, std::deque<Clock::time_point>& recent_asks,
                                              Clock::time_point now);

// The request as the person reads it, or why it is refused at once.
[[nodiscard]] std::expected<tile::HostCallAsk, std::string> ask_for(kestrin_verbs::HostRequest request,
                                                                   std::uint32_t id, const Desktop& desktop);
// Carries out what the person allowed: the answer's text, or why it failed.
[[nodiscard]] std::expected<std::string, std::string> carry_out(const tile::HostCallAsk& ask, Desktop& desktop);

struct PassCounts {
    std::size_t answered = 0;
    std::size_t read_only_computed = 0;
};

// Empties every tile's outbox of host calls and approvals, in order: the
// effects of one item are seen by the next. Grants and reloads stay.
PassCounts answer_host_calls(std::span<const CallingTile> tiles, Desktop& desktop, Clock::time_point now);

} // namespace tallowin::kestrin::host_calls
