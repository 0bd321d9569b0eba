#pragma once
// One kestrin tile as the window thread keeps it: what it shows (loading,
// asking, declined, refused or granted), the running kestrin's handle and
// status, its builds, prompt and requests, and the input it has sent. The
// pump drains the kestrin's events once a frame and acts on them; the input
// steps turn pointer, wheel and key events into commands. Nothing here draws:
// pictures go to a CanvasTexture the view supplies.

#include "kestrin/tile/canvas_texture.hpp"
#include "kestrin/tile/decisions.hpp"
#include "kestrin/verbs/checks.hpp"

#include "kestrin-runtime/call.hpp"
#include "kestrin-runtime/host_event.hpp"
#include "kestrin-runtime/instance/instance.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tallowin::kestrin::tile {

using Clock = std::chrono::steady_clock;
using Build = std::shared_ptr<const kestrin_runtime::Bundle>;

inline constexpr double kCallReserve = 64;
inline constexpr double kCallsPerSecond = 60;
inline constexpr std::uint32_t kMaxPictureSide = 8192;
inline constexpr std::size_t kMaxSnapshotBytes = 1024 * 1024;
inline constexpr auto kNoticeGap = std::chrono::seconds(10);
inline constexpr auto kPromptGap = std::chrono::seconds(2);
inline constexpr auto kNoticeShown = std::chrono::seconds(6);
inline constexpr auto kStandStill = std::chrono::milliseconds(600);
inline constexpr std::string_view kSaidNo = "the person said no";
inline constexpr std::string_view kNotAllowed = "this kestrin wasn't allowed to ask tallowin anything";
inline constexpr std::string_view kTooOften = "this kestrin is asking tallowin too often; ask again in a moment";
inline constexpr std::string_view kNoAi = "asking the AI from a kestrin isn't in tallowin yet";

// {"error":"<sentence>"}, compact.
[[nodiscard]] std::string error_answer(std::string_view sentence);

// One key sent to the kestrin: a press or a release of a Windows key code.
struct KeyItem {
    bool down = true;
    std::uint32_t code = 0;
    friend bool operator==(KeyItem, KeyItem) = default;
};

struct ModifierFlags {
    bool alt = false, ctrl = false, shift = false, mac_cmd = false, command = false;
    friend bool operator==(ModifierFlags, ModifierFlags) = default;
};

// The keys and modifiers the kestrin was told are down.
class KeyState {
public:
    void sync_modifiers(ModifierFlags flags, std::vector<KeyItem>& out);
    // Auto-repeat sends a further down.
    void press(std::uint32_t code, std::vector<KeyItem>& out);
    // Nothing for a key whose down was never sent.
    void release(std::uint32_t code, std::vector<KeyItem>& out);
    [[nodiscard]] std::vector<KeyItem> release_all();
    [[nodiscard]] bool empty() const { return m_held.empty() && m_flags == ModifierFlags{}; }

private:
    std::set<std::uint32_t> m_held;
    ModifierFlags m_flags;
};

namespace tile_state {
struct Loading {};
struct Asking {
    std::shared_ptr<const ConsentAsk> ask;
};
struct Declined {
    std::shared_ptr<const ConsentAsk> ask;
};
struct Refused {
    std::string reason;
};
struct Granted {
    GrantedAsks asks;
};
} // namespace tile_state
using TileState =
    std::variant<tile_state::Loading, tile_state::Asking, tile_state::Declined, tile_state::Refused, tile_state::Granted>;

struct OpenPrompt {
    std::uint32_t id = 0;
    std::string question;
    std::string answer; // edited in place; starts as the kestrin's suggestion
    bool focus_request = false;
    bool focus_release = false;
    // A paste the field takes once it has the keys.
    std::string paste;
    // Said on the question's line: why a paste brought nothing, or how it was changed.
    std::optional<std::string> note;
};

// The most an answer holds: what a kestrin can be handed in one message.
inline constexpr std::size_t kMaxAnswerBytes = kestrin_runtime::kMaxPayloadBytes;

// What a paste into a question's one line brings: its lines joined by blanks,
// tabs as blanks, control and direction-hiding characters left out; nothing
// when it would take an answer already `answer_bytes` long past
// kMaxAnswerBytes. `note` says why nothing came, or that lines were joined.
struct PastedText {
    std::string text;
    std::optional<std::string> note;
};
[[nodiscard]] PastedText paste_for_answer(std::string_view clipboard, std::size_t answer_bytes);

// A request waiting for the user's yes. What a yes carries out is `request`,
// as it was checked, never read again from the kestrin.
struct HostCallAsk {
    std::uint32_t id = 0;
    std::string title;
    std::optional<std::string> text;
    std::optional<std::string> note;
    // The tile it acts on: the shell typed into, the tile focused.
    std::optional<std::uint64_t> tile;
    // None carries nothing out.
    std::optional<kestrin_verbs::HostRequest> request;
};

namespace outbox {
struct HostCall {
    std::uint32_t id = 0;
    std::string method;
    std::string payload;
    friend bool operator==(const HostCall&, const HostCall&) = default;
};
struct Approved {
    HostCallAsk request;
};
struct SaveGrant {
    GrantRecord grant;
};
struct Reopen {};
} // namespace outbox
using OutboxItem = std::variant<outbox::HostCall, outbox::Approved, outbox::SaveGrant, outbox::Reopen>;

// What a start hands the application's spawner.
struct StartRequest {
    Build build;
    std::vector<Capability> capabilities;
    std::string room;
    std::uint32_t seed = 0;
    std::optional<std::string> scope_text;
    std::optional<std::vector<std::uint8_t>> saved_state;
    float scale = 1; // physical pixels per point of the window
    // The tile's canvas size, for a kestrin whose canvas may resize.
    std::optional<CanvasTexture::Size> canvas;
};
using Spawner = std::function<std::unique_ptr<kestrin_runtime::KestrinRunner>(StartRequest)>;

enum class Sent : std::uint8_t { Never, False, True };

struct PendingBuild {
    Build build;
    std::shared_ptr<const ConsentAsk> ask;
};

// FNV-1a over the room text's UTF-16 code units.
[[nodiscard]] std::uint32_t room_hash(std::string_view room);
// The manifest's canvas, or 480 × 480 without a build.
[[nodiscard]] CanvasTexture::Size canvas_of(const Build& build);

// The smallest canvas at which the built-in kestrins' layouts hold together
// at their text sizes (a header over its list, one column): below it the
// text would crowd, so a smaller tile gets this and scrolls it.
inline constexpr CanvasTexture::Size kLeastCanvas{360, 340};
// The least scale a canvas is drawn at: text of 11 canvas pixels, the
// smallest the built-ins draw, stays 9 pixels high on screen. A tile too
// small for the canvas at this scale scrolls it instead of shrinking it more.
inline constexpr float kLeastCanvasScale = 0.82F;
// The canvas for a tile of `width` × `height` points. A resizable canvas
// takes one pixel a point, so its text keeps the size the kestrin drew it at;
// a tile smaller than kLeastCanvas gets it shrunk to at most
// kLeastCanvasScale, and past that the least canvas along the side that
// does not fit. Any other canvas keeps the manifest's size.
[[nodiscard]] CanvasTexture::Size canvas_for_tile(const Build& build, float width, float height);

// A pointer event over the tile, in screen points.
struct PointerInput {
    enum class Kind : std::uint8_t { Moved, Pressed, Released, Wheel } kind = Kind::Moved;
    float x = 0, y = 0;
    std::int32_t button = 0; // canvas numbering: primary 0, middle 1, secondary 2, back 3, forward 4
    bool shift = false, command = false;
    float wheel_dx = 0, wheel_dy = 0; // points, positive up and left as the toolkit turns
};

struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    [[nodiscard]] float width() const { return x1 - x0; }
    [[nodiscard]] float height() const { return y1 - y0; }
    [[nodiscard]] bool contains(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    friend bool operator==(Box, Box) = default;
};
// Canvas pixels scrolled past at the canvas's left and top edges.
struct CanvasScroll {
    float x = 0, y = 0;
    friend bool operator==(CanvasScroll, CanvasScroll) = default;
};
// Where a canvas stands in its tile.
struct CanvasPlace {
    Box box;                    // the whole canvas as drawn: past the tile along a side that scrolls
    float room_x = 0, room_y = 0; // how far it scrolls, in canvas pixels; 0 where it fits
};
// The canvas scaled into the tile without distortion, at the scale that
// fits it but never below kLeastCanvasScale: centred along a side it fits,
// scrolled by `scroll` (brought into its room here) along one it does not.
[[nodiscard]] CanvasPlace place_canvas(Box tile, CanvasTexture::Size canvas, CanvasScroll& scroll);

// What the pointer steps see of the frame.
struct PointerFrame {
    Box canvas_box; // F
    CanvasTexture::Size canvas;
    std::span<const Box> overlays;
    bool over_tile = false;
    std::optional<std::pair<float, float>> pointer; // the current position, if known
    float room_x = 0, room_y = 0; // how far the canvas scrolls (CanvasPlace)
};

class KestrinTile {
public:
    KestrinTile(std::filesystem::path folder, std::optional<std::filesystem::path> module, std::string name,
                std::string room, Clock::time_point now = Clock::now());
    ~KestrinTile();
    KestrinTile(const KestrinTile&) = delete;
    KestrinTile& operator=(const KestrinTile&) = delete;

    // The build and its outcome, from the host or after a grant.
    void take_build(Build build, const OpenOutcome& outcome);
    // Drains the kestrin's events; pictures go to `texture` (dropped without one).
    void pump(Clock::time_point now, CanvasTexture* texture, bool focused);
    // The frame of a tile that was not drawn last frame: it pumps, is told it
    // is not shown, lets go of held input and refuses its pending request.
    void pump_undrawn(Clock::time_point now, CanvasTexture* texture);
    void decline_request();
    void cancel_prompt();
    void restart_with(Build build, GrantedAsks asks);
    void release_held_input();

    // Starts the kestrin when it may run and is shown; then tells it whether
    // it is shown and focused, on change only.
    void start_if_ready();
    void send_presence();
    // Tells a running kestrin of `tile_canvas` when it differs from what it has.
    void send_canvas_size();
    // The frame's pointer and wheel events.
    void pointer_input(std::span<const PointerInput> events, const PointerFrame& frame);
    // The frame's key events, each a code (none: unmapped) with its flags, then the flags now.
    struct KeyInput {
        std::optional<std::uint32_t> code;
        bool pressed = true;
        ModifierFlags mods;
    };
    void key_input(std::span<const KeyInput> events, ModifierFlags now);

    // Whether a control that grants something may be used: the permission
    // card for `ask`, the consent band at `band`. Each is armed once what it
    // shows has stood still for 600 ms; `recheck` is when to look again.
    struct Arming {
        bool armed = false;
        std::optional<Clock::duration> recheck;
    };
    [[nodiscard]] Arming settle_card(const ConsentAsk& ask, Clock::time_point now);
    [[nodiscard]] Arming settle_band(Box band, Clock::time_point now);

    // Agree / not now on the permission card.
    void agree(const ConsentAsk& ask);
    void not_now();
    // The text prompt's answer (none: no answer).
    void answer_prompt(std::optional<std::string> answer, Clock::time_point now);
    // "restart" on the stopped card.
    void restart_after_stop();

    [[nodiscard]] std::string display_name(Clock::time_point now) const;
    [[nodiscard]] bool granted() const { return std::holds_alternative<tile_state::Granted>(state); }
    [[nodiscard]] bool has_instance() const { return instance != nullptr; }
    bool send(kestrin_runtime::TileInput input);

    // Opened with.
    std::filesystem::path folder;
    std::optional<std::filesystem::path> module;
    std::string name;
    std::string room;
    std::uint64_t tile_number = 0;
    Clock::time_point created_at;

    TileState state;
    std::optional<GrantedAsks> grants;
    kestrin_runtime::InstanceStatus status;
    Build build;
    std::optional<PendingBuild> pending_build;
    Build swapping_build;
    std::unique_ptr<kestrin_runtime::KestrinRunner> instance;
    std::optional<std::string> load_error;
    std::optional<std::string> build_error;
    std::optional<std::string> card_name;
    std::optional<std::pair<std::string, Clock::time_point>> notice;
    std::optional<Clock::time_point> last_notice_at;
    std::optional<OpenPrompt> prompt;
    std::optional<Clock::time_point> last_prompt_at;
    std::optional<HostCallAsk> pending_request;
    std::optional<Clock::time_point> last_declined_at;
    // When the recent requests were put to the person, oldest first.
    std::deque<Clock::time_point> recent_asks;
    std::vector<OutboxItem> outbox;
    double call_credit = kCallReserve;
    Clock::time_point credit_at;
    // The kestrin's last saved state, handed to it again on a new thread.
    std::optional<std::vector<std::uint8_t>> snapshot;
    Spawner spawner;
    // Set by the application: whether the kestrin is a built-in (its start
    // gets the time zone) and how to ask for a frame.
    bool built_in = false;
    std::function<void()> repaint;

    // Input and presentation.
    bool window_focused = true;
    bool window_hidden = false;
    // The window's physical pixels per point, handed to a kestrin as it starts.
    float display_scale = 1;
    // The canvas size the tile wants (canvas_for_tile), set by each drawn frame.
    std::optional<CanvasTexture::Size> tile_canvas;
    // How far the canvas is scrolled where the tile is too small for it.
    CanvasScroll canvas_scroll;
    // What the running kestrin was last given; none when its canvas keeps the manifest's size.
    std::optional<CanvasTexture::Size> sent_canvas;
    bool is_focused_tile = false;
    // Set by each drawn frame, cleared once the application has looked.
    bool drawn = false;
    bool was_focused_tile = false;
    Sent sent_running = Sent::Never;
    Sent sent_focus = Sent::Never;
    bool interacted = false;
    bool review_requested = false;
    bool prompt_focused = false;
    bool pointer_held = false;
    std::int32_t held_button = 0;
    std::pair<float, float> last_pointer{0, 0};
    KeyState keys;
    std::optional<ConsentAsk> card_request;
    Clock::time_point card_shown_at{};
    // The permission card's choice that has the keys: 0 allow, 1 not now (where each card starts).
    std::size_t card_focus = 1;
    Clock::time_point request_shown_at{};
    std::optional<Box> band_rect;

private:
    void ask_repaint() const;
    void drop_prompt_and_request();
    void on_picture(const kestrin_runtime::FramePatch& patch, CanvasTexture* texture);
    void on_status(const kestrin_runtime::InstanceStatus& next);
    void on_host_call(const kestrin_runtime::host_event::HostCall& call, Clock::time_point now);
};

} // namespace tallowin::kestrin::tile
