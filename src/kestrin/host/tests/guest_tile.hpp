#pragma once
// A built-in kestrin run on the real runtime from the folder the host placed
// it in, with a fake tile around it: host calls, text prompts and the room's
// key/value store and realtime topics are answered here, and every text the
// guest draws is noted with where it went.

#include "kestrin/host/builtins.hpp"

#include "kestrin-runtime/build.hpp"
#include "kestrin-runtime/call.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin_runtime {
class Canvas;
}

namespace kestrin_host_test {

class MovableClock;

struct SeenCall {
    std::uint32_t id = 0;
    std::string verb;
    std::string details;
};

struct DrawnText {
    std::string text;
    double x = 0, y = 0;
};

// One drawing import as the guest called it (kept while FakeTile::record is set).
struct RecordedCall {
    std::string_view name;
    std::vector<double> args;
    std::string text; // fill_text's and measure_text's
};

// What the tile around the guest holds and saw.
struct FakeTile {
    std::vector<SeenCall> calls;   // host_call, oldest first
    std::vector<SeenCall> prompts; // text_prompt: question in verb, initial answer in details
    std::map<std::string, std::string> kv;
    bool kv_writable = true;       // false: the room takes no changes from this viewer
    bool kv_mangles = false;       // true: what is kept differs from what was written
    std::vector<std::pair<std::string, std::string>> published;
    std::vector<std::string> topics;
    std::vector<DrawnText> drawn; // by the last frame that drew anything
    std::uint32_t next_id = 1;
    int tones = 0; // play_tone calls
    std::vector<std::string> opened; // open_url
    bool record = false;
    std::vector<RecordedCall> recorded;
};

class GuestTile {
  public:
    // Places the built-ins in a fresh folder, opens `slug`'s and starts it.
    explicit GuestTile(std::string_view slug, std::optional<std::string> scope = std::nullopt,
                       double epoch_ms = 1'700'000'000'000.0, FakeTile tile = {});
    ~GuestTile();
    GuestTile(const GuestTile&) = delete;
    GuestTile& operator=(const GuestTile&) = delete;

    [[nodiscard]] bool started() const { return m_live.has_value(); }
    [[nodiscard]] const std::string& start_error() const { return m_start_error; }
    FakeTile& tile() { return *m_tile; }
    [[nodiscard]] const FakeTile& tile() const { return *m_tile; }

    // Each answers the guest call's failure sentence, or nothing.
    std::optional<std::string> frame(double advance_ms = 16);
    std::optional<std::string> press(double x, double y);
    // Button down at the first point, moved through the others, up at the last.
    std::optional<std::string> drag(const std::vector<std::pair<double, double>>& points);
    // One pointer event: phase 0 down, 1 up, 2 a move.
    std::optional<std::string> pointer(int phase, double x, double y);
    std::optional<std::string> key(int code);
    std::optional<std::string> wheel(double dy);
    // The tile gave the canvas a new size, as the kestrin's thread passes it on.
    std::optional<std::string> resize(double width, double height);
    std::optional<std::string> answer_call(std::uint32_t id, bool ok, std::string_view text);
    std::optional<std::string> answer_prompt(std::uint32_t id, bool ok, std::string_view text);
    std::optional<std::string> realtime(std::uint32_t subscription, std::string_view payload);

    // Presses the middle of the first drawn text that holds `text`; false when none was drawn.
    bool press_text(std::string_view text);
    [[nodiscard]] bool drew(std::string_view text) const;
    [[nodiscard]] const DrawnText* find_drawn(std::string_view text) const;
    // The host call of `verb` last seen, if any.
    [[nodiscard]] const SeenCall* last_call(std::string_view verb) const;
    void advance(double ms);

  private:
    std::optional<std::string> call(kestrin_runtime::GuestExport which, std::vector<double> numbers);
    std::optional<std::string> event(std::uint32_t code, std::uint32_t id, bool ok, std::string_view text);

    std::unique_ptr<FakeTile> m_tile;
    std::shared_ptr<MovableClock> m_clock;
    std::unique_ptr<kestrin_runtime::Runtime> m_runtime;
    std::optional<kestrin_runtime::LiveInstance> m_live;
    std::string m_start_error;
    std::string m_folder;
};

// Draws recorded calls onto `canvas` as the guest's imports would, then takes its patch.
void replay(kestrin_runtime::Canvas& canvas, const std::vector<RecordedCall>& calls);

// The built-in table's entry of `slug`.
[[nodiscard]] const tallowin::kestrin::BuiltinKestrin* builtin(std::string_view slug);

} // namespace kestrin_host_test
