/*
 * Drives one tile that shows a running kestrin: it decides when a build may start, swap or wait
 * for consent, and carries input and events between the tile and its instance. take_build and
 * agree set the state, start_if_ready spawns an instance once that state is Granted, and pump then
 * drains the instance's events into pictures, prompts, notices and status. Input goes the other
 * way through send, which does nothing without an instance, so code that stops an instance must
 * send its last messages before letting go of it. Work for the tile's owner, such as host calls
 * and grants to save, is queued in outbox. The free functions work out canvas size and place, a
 * room's seed and pasted text.
 */
#include "kestrin/tile/tile.hpp"

#include "kestrin/verbs/catalog.hpp"
#include "platform/helpers.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fmt/format.h>

namespace tallowin::kestrin::tile {

namespace {

constexpr std::string_view kViewLog = "tallowin::kestrin::view";

namespace ti = kestrin_runtime::tile_input;
namespace st = kestrin_runtime::instance_status;
namespace he = kestrin_runtime::host_event;

// Shared by all tiles in the process; the atomic add in the constructor gives each tile its own
// number, even when tiles are made on different threads.
std::atomic<std::uint64_t> g_tile_numbers{0};

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Seconds passed, or nothing when the clock reads earlier.
std::optional<double> seconds_since(Clock::time_point then, Clock::time_point now) {
    if (now < then) return std::nullopt;
    return std::chrono::duration<double>(now - then).count();
}

// True when nothing has happened yet. A clock that reads earlier than the last time counts as too
// soon, not as a passed gap.
bool at_least(std::optional<Clock::time_point> then, Clock::time_point now, Clock::duration gap) {
    if (!then) return true;
    return now >= *then && now - *then >= gap;
}

} // namespace

// Goes through the JSON writer, not string joining, so quotes or backslashes in the sentence are
// escaped and the answer stays valid JSON.
std::string error_answer(std::string_view sentence) {
    base::json::Object o;
    o.push_back(base::json::Member{"error", sentence});
    return base::json::write(base::json::Value(std::move(o)), base::json::Style::Compact);
}

// Compares with the flags last seen and adds an item only for those that differ: shift going from
// up to down adds {true, 16}, and a second call with the same flags adds nothing.
void KeyState::sync_modifiers(ModifierFlags flags, std::vector<KeyItem>& out) {
    const std::pair<bool ModifierFlags::*, std::uint32_t> pairs[] = {
        {&ModifierFlags::shift, 16}, {&ModifierFlags::ctrl, 17}, {&ModifierFlags::alt, 18}, {&ModifierFlags::mac_cmd, 91}};
    for (const auto& [flag, code] : pairs)
        if (m_flags.*flag != flags.*flag) out.push_back({flags.*flag, code});
    m_flags = flags;
}

// A repeated press goes out as another down, yet a single release ends it.
void KeyState::press(std::uint32_t code, std::vector<KeyItem>& out) {
    m_held.insert(code);
    out.push_back({true, code});
}

// Only a key whose press was recorded here gives an up, so the release of a key pressed elsewhere,
// or already let go by release_all, sends nothing.
void KeyState::release(std::uint32_t code, std::vector<KeyItem>& out) {
    if (m_held.erase(code) > 0) out.push_back({false, code});
}

// Modifiers come up first, then the held keys. Afterwards nothing counts as held, so a late
// release of one of these keys adds no second up.
std::vector<KeyItem> KeyState::release_all() {
    std::vector<KeyItem> out;
    sync_modifiers({}, out);
    for (std::uint32_t code : m_held) out.push_back({false, code});
    m_held.clear();
    return out;
}

// FNV-1a, but fed with whole UTF-16 code units instead of bytes, so the value depends on the
// text's UTF-16 form. An empty room gives the starting value. start_if_ready passes the result as
// the seed, so the same room name gives the same seed.
std::uint32_t room_hash(std::string_view room) {
    std::uint32_t h = 2166136261U;
    const auto unit = [&h](std::uint32_t u) { h = (h ^ u) * 16777619U; };
    for (std::size_t i = 0; i < room.size();) {
        const auto b = static_cast<unsigned char>(room[i]);
        // The top bits of the lead byte give the sequence length. A byte that can't lead, such as
        // a stray continuation byte, counts as one unit with its own value.
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the text is taken byte by byte, which keeps the inner
        // loop from reading past the end.
        if (i + len > room.size()) len = 1;
        // Keeps the lead byte's payload bits: a length of 2 leaves the low 5, 3 the low 4 and 4
        // the low 3.
        std::uint32_t cp = len == 1 ? b : b & (0xFFU >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(room[i + k]) & 0x3FU);
        // Code points above 0xFFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
        // gives the units 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
        i += len;
    }
    return h;
}

CanvasTexture::Size canvas_of(const Build& build) {
    if (!build) return {kestrin_runtime::kDefaultCanvasSide, kestrin_runtime::kDefaultCanvasSide};
    const auto size = build->manifest.canvas_size();
    return {size.width, size.height};
}

// A tile smaller than kLeastCanvas gets a canvas bigger than itself, which place_canvas then draws
// scaled down. At half the least size on both sides the scale is 0.5, if kLeastCanvasScale allows
// it, and dividing by it brings back the least canvas. Builds with a fixed canvas, and tile sizes
// that are not finite or are below 1, fall back to canvas_of.
CanvasTexture::Size canvas_for_tile(const Build& build, float width, float height) {
    const bool usable = std::isfinite(width) && std::isfinite(height) && width >= 1 && height >= 1;
    if (!build || !build->manifest.canvas_resizable() || !usable) return canvas_of(build);
    const float scale = std::clamp(
        std::min(width / float(kLeastCanvas.width), height / float(kLeastCanvas.height)), kLeastCanvasScale, 1.0F);
    const auto side = [](float v, std::uint32_t least) {
        // Both sides are held between the least canvas and kMaxCanvasSide, so a very narrow or
        // very long tile still gives a canvas within the limits.
        return std::uint32_t(std::clamp(std::lround(v), long(least), long(kestrin_runtime::kMaxCanvasSide)));
    };
    return {side(width / scale, kLeastCanvas.width), side(height / scale, kLeastCanvas.height)};
}

// Scales the canvas by one factor so its proportions hold, but not below kLeastCanvasScale; past
// that point it overflows the tile and scrolls. The caller's scroll is corrected in place, so a
// tile that grows can't keep an offset beyond its new room.
CanvasPlace place_canvas(Box tile, CanvasTexture::Size canvas, CanvasScroll& scroll) {
    const float cx = (tile.x0 + tile.x1) / 2, cy = (tile.y0 + tile.y1) / 2;
    // An empty canvas or tile gives a box of no size at the tile's centre, which also avoids
    // dividing by zero below. The negated comparisons catch NaN sizes too.
    if (canvas.width == 0 || canvas.height == 0 || !(tile.width() > 0) || !(tile.height() > 0)) {
        scroll = {};
        return {{cx, cy, cx, cy}};
    }
    const float s = std::max(std::min(tile.width() / float(canvas.width), tile.height() / float(canvas.height)),
                             kLeastCanvasScale);
    // Along each side: centred where it fits, else from its scrolled place. Less than a
    // pixel over, as rounding the canvas to whole pixels leaves, is no room to scroll.
    const auto along = [s](float lo, float hi, std::uint32_t pixels, float& scrolled, float& room) {
        const float drawn = float(pixels) * s;
        // Room is counted in canvas pixels, not tile units. With s = 0.5, 1000 pixels in a 400
        // wide tile draw 500 wide and leave 1000 - 800 = 200 pixels of room; scrolled by 50, the
        // box starts 25 before the tile's edge.
        room = float(pixels) - (hi - lo) / s;
        if (!(room >= 1)) {
            room = 0;
            scrolled = 0;
            // A canvas that is over by less than a pixel starts at the tile's near edge, so the
            // tiny excess falls off the far side.
            const float mid = drawn <= hi - lo ? (lo + hi) / 2 : lo + drawn / 2;
            return std::pair(mid - drawn / 2, mid + drawn / 2);
        }
        scrolled = std::isfinite(scrolled) ? std::clamp(scrolled, 0.0F, room) : 0.0F;
        return std::pair(lo - scrolled * s, lo - scrolled * s + drawn);
    };
    CanvasPlace place;
    const auto [x0, x1] = along(tile.x0, tile.x1, canvas.width, scroll.x, place.room_x);
    const auto [y0, y1] = along(tile.y0, tile.y1, canvas.height, scroll.y, place.room_y);
    place.box = {x0, y0, x1, y1};
    return place;
}

// An empty name falls back to the folder's last part. Host call credit starts counting from the
// creation time.
KestrinTile::KestrinTile(std::filesystem::path folder_, std::optional<std::filesystem::path> module_,
                         std::string name_, std::string room_, Clock::time_point now)
    : folder(std::move(folder_)), module(std::move(module_)), room(std::move(room_)),
      tile_number(g_tile_numbers.fetch_add(1)), created_at(now), credit_at(now) {
    if (name_.empty()) name_ = folder.filename().string();
    name = verbs::clean_text(name_, 64);
}

KestrinTile::~KestrinTile() = default;

// False when there is no instance or when it doesn't take the input. Most callers ignore this;
// send_canvas_size relies on it to try again.
bool KestrinTile::send(kestrin_runtime::TileInput input) { return instance && instance->send(std::move(input)); }

void KestrinTile::ask_repaint() const {
    if (repaint) repaint();
}

// Clears without answering, for when the instance is gone, failed or starting over. While it runs
// on, cancel_prompt and decline_request are used instead, as they send the answer the kestrin is
// owed.
void KestrinTile::drop_prompt_and_request() {
    prompt.reset();
    prompt_focused = false;
    pending_request.reset();
    band_rect.reset();
}

// With an instance running, a refusal or an open question leaves it running on its present build
// and is only noted beside it; a grant swaps or restarts it. Without one, the build is replaced at
// once and the outcome becomes the tile's state, which start_if_ready reads.
void KestrinTile::take_build(Build next, const OpenOutcome& outcome) {
    load_error.reset();
    if (next) name = next->manifest.slug;
    if (instance) {
        if (const auto* refused = std::get_if<Refused>(&outcome)) {
            build_error = refused->reason;
        } else if (const auto* ask = std::get_if<Ask>(&outcome)) {
            pending_build = PendingBuild{std::move(next), ask->ask};
        } else {
            const GrantedAsks& asks = std::get<Granted>(outcome).asks;
            pending_build.reset();
            review_requested = false;
            // An instance keeps the grants it was started with, so it can take the new build in
            // place only if they are equal. Any difference needs a fresh start.
            if (grants && *grants == asks) {
                cancel_prompt();
                decline_request();
                // A second hold on the new build while the instance decides. build stays the old
                // one until pump gets a BuildRejected event without a reason.
                swapping_build = next;
                (void)send(ti::NewBuild{std::move(next)});
            } else {
                restart_with(std::move(next), asks);
            }
        }
        ask_repaint();
        return;
    }
    build = std::move(next);
    pending_build.reset();
    review_requested = false;
    if (const auto* refused = std::get_if<Refused>(&outcome))
        state = tile_state::Refused{refused->reason};
    else if (const auto* ask = std::get_if<Ask>(&outcome))
        state = tile_state::Asking{ask->ask};
    else
        state = tile_state::Granted{std::get<Granted>(outcome).asks};
    ask_repaint();
}

// Leaves the tile Granted but with no instance, which is what start_if_ready needs to spawn the
// new build. The snapshot is kept, so the next start hands it over as saved state.
void KestrinTile::restart_with(Build next, GrantedAsks asks) {
    // Key and pointer releases and Stop must go out before the instance is reset; after that, send
    // drops them.
    release_held_input();
    (void)send(ti::Stop{});
    instance.reset();
    grants.reset();
    swapping_build.reset();
    build_error.reset();
    drop_prompt_and_request();
    status = st::Starting{};
    build = std::move(next);
    state = tile_state::Granted{std::move(asks)};
    ask_repaint();
}

// Tells the kestrin there is no answer. It leaves last_prompt_at alone, so unlike a dismissal
// through answer_prompt it starts no waiting gap before the next prompt.
void KestrinTile::cancel_prompt() {
    prompt_focused = false;
    if (!prompt) return;
    const std::uint32_t id = prompt->id;
    prompt.reset();
    (void)send(ti::PromptAnswer{id, std::nullopt});
    ask_repaint();
}

void KestrinTile::decline_request() {
    band_rect.reset();
    if (!pending_request) return;
    // The id is copied because the reset destroys the request it belongs to.
    const std::uint32_t id = pending_request->id;
    pending_request.reset();
    (void)send(ti::HostCallAnswer{false, id, bytes_of(error_answer(kSaidNo))});
    ask_repaint();
}

// Lets go of everything the kestrin believes is held, so no key or button stays down once the tile
// stops passing input. The pointer comes up at its last known place, and a second call sends
// nothing.
void KestrinTile::release_held_input() {
    for (const KeyItem& item : keys.release_all()) (void)send(ti::Key{item.down ? 1 : 0, std::int32_t(item.code)});
    if (std::exchange(pointer_held, false))
        (void)send(ti::Pointer{1, last_pointer.first, last_pointer.second, held_button});
}

// The first picture, or one that can't be a patch, sets the texture's size; others are written
// into it. Pictures with a wrong byte count or outside the canvas are dropped and leave the
// texture as it was.
void KestrinTile::on_picture(const kestrin_runtime::FramePatch& p, CanvasTexture* texture) {
    if (!texture) return;
    const bool sized = p.width >= 1 && p.width <= kMaxPictureSide && p.height >= 1 && p.height <= kMaxPictureSide;
    // The side limits are tested first, so the byte count is only multiplied out for sides already
    // known to be within kMaxPictureSide.
    if (!sized || p.pixels.size() != std::size_t(p.width) * p.height * 4) {
        base::log::debug(kViewLog, "kestrins :: {} sent a malformed picture; dropped", name);
        return;
    }
    const CanvasTexture::Size size{p.width, p.height};
    const auto fits = [&](CanvasTexture::Size within) {
        // Added in 64 bits, so a huge offset plus the width can't wrap round to a small number and
        // pass.
        return std::uint64_t(p.x) + p.width <= within.width && std::uint64_t(p.y) + p.height <= within.height;
    };
    const auto outside = [this] { base::log::debug(kViewLog, "kestrins :: {} drew outside its canvas; dropped", name); };
    const std::optional<CanvasTexture::Size> have = texture->size();
    const bool offset = p.x != 0 || p.y != 0;
    if (!have) {
        if (!offset) return texture->reset(size, p.pixels);
        // A patch that comes before any full picture needs a canvas to land in: the size last sent
        // to the instance, or else the build's own.
        const CanvasTexture::Size canvas = sent_canvas.value_or(canvas_of(build));
        if (!fits(canvas)) return outside();
        texture->reset(canvas, {});
        return texture->write(p.x, p.y, size, p.pixels);
    }
    if (offset) {
        if (!fits(*have)) return outside();
        return texture->write(p.x, p.y, size, p.pixels);
    }
    if (size == *have) return texture->write(0, 0, size, p.pixels);
    // With no offset, a picture of another size is either a new canvas or a patch for the top left
    // corner. On an 800x600 texture, 900x500 can't fit and so resizes it, while 200x100 is a patch
    // unless it matches a known canvas size.
    const bool larger = p.width >= have->width || p.height >= have->height;
    // swapping_build is included because the new build's first picture may come before the swap is
    // confirmed.
    const bool canvas_sized = (build && size == canvas_of(build)) ||
                              (swapping_build && size == canvas_of(swapping_build)) || size == sent_canvas;
    if (larger || canvas_sized) return texture->reset(size, p.pixels);
    texture->write(0, 0, size, p.pixels);
}

// Works from the change between the old and new status, so status is assigned last; set earlier,
// no change would be seen. Starting and Failed drop an open prompt or request unanswered, while
// Paused and Waiting answer them.
void KestrinTile::on_status(const kestrin_runtime::InstanceStatus& next) {
    const bool changed = next != status;
    if (const auto* held = std::get_if<st::Waiting>(&next); held && changed)
        base::log::info(kViewLog, "kestrins :: {} waits: {}", name, held->sentence);
    else if (std::holds_alternative<st::Waiting>(status) &&
             (std::holds_alternative<st::Starting>(next) || std::holds_alternative<st::Running>(next)))
        base::log::info(kViewLog, "kestrins :: {} has a running slot now", name);
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, st::Starting>) {
                if (changed) {
                    drop_prompt_and_request();
                    ask_repaint();
                }
            } else if constexpr (std::is_same_v<T, st::Paused> || std::is_same_v<T, st::Waiting>) {
                if (changed) {
                    cancel_prompt();
                    decline_request();
                }
            } else if constexpr (std::is_same_v<T, st::Failed>) {
                if (changed) {
                    drop_prompt_and_request();
                    ask_repaint();
                }
                base::log::info(kViewLog, "kestrins :: {} stopped: {}", name, s.sentence);
                release_held_input();
            }
        },
        next);
    status = next;
}

// Gives every call an answer or a place in outbox, so none is left hanging. A call without the
// capability is turned down before it can use any credit.
void KestrinTile::on_host_call(const he::HostCall& call, Clock::time_point now) {
    if (!grants || !grants->has(Capability::HostCall)) {
        (void)send(ti::HostCallAnswer{false, call.id, bytes_of(error_answer(kNotAllowed))});
        return;
    }
    // Credit grows with time up to kCallReserve, and each queued call costs 1. If kCallsPerSecond
    // were 10, a tile with 0.2 left would have 1.2 after a tenth of a second: one call passes and
    // 0.2 remains. A clock that went back adds nothing.
    call_credit = std::min(kCallReserve, call_credit + seconds_since(credit_at, now).value_or(0) * kCallsPerSecond);
    credit_at = now;
    if (call_credit >= 1) {
        call_credit -= 1;
        outbox.emplace_back(outbox::HostCall{call.id, call.method, call.payload});
    } else {
        (void)send(ti::HostCallAnswer{false, call.id, bytes_of(error_answer(kTooOften))});
    }
}

// Events are handled in the order drained. A return inside the visitor ends only that event, and
// the loop goes on with the next.
void KestrinTile::pump(Clock::time_point now, CanvasTexture* texture, bool focused) {
    if (!instance) return;
    for (kestrin_runtime::HostEvent& event : instance->drain()) {
        std::visit(
            [&](auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, he::Frame>) {
                    on_picture(e.patch, texture);
                } else if constexpr (std::is_same_v<T, he::Status>) {
                    on_status(e.status);
                } else if constexpr (std::is_same_v<T, he::Log>) {
                    base::log::debug(kViewLog, "kestrin {} :: {}", name, verbs::clean_text(e.line, 500));
                } else if constexpr (std::is_same_v<T, he::TextPrompt>) {
                    // One prompt at a time, not beside a pending request, and not within
                    // kPromptGap of a dismissed one. A prompt that can't be shown is answered at
                    // once with nothing, so the kestrin isn't left waiting.
                    const bool shown = grants && grants->has(Capability::InputKeyboard) && !prompt &&
                                       !pending_request && at_least(last_prompt_at, now, kPromptGap);
                    if (!shown) {
                        (void)send(ti::PromptAnswer{e.id, std::nullopt});
                        return;
                    }
                    prompt = OpenPrompt{e.id, verbs::clean_text(e.title, 120), verbs::clean_text(e.initial, 4000),
                                        focused, false};
                    ask_repaint();
                } else if constexpr (std::is_same_v<T, he::HostCall>) {
                    on_host_call(e, now);
                } else if constexpr (std::is_same_v<T, he::AiQuestion>) {
                    (void)send(ti::AiAnswer{false, e.id, bytes_of(kNoAi)});
                } else if constexpr (std::is_same_v<T, he::Notify>) {
                    if (!at_least(last_notice_at, now, kNoticeGap)) {
                        base::log::debug(kViewLog, "kestrins :: {} notified again within 10s; dropped", name);
                        return;
                    }
                    std::string text = verbs::clean_text(e.text, 80);
                    // Returning before last_notice_at is set means a notice with no visible text
                    // doesn't use up the gap.
                    if (text.empty()) return;
                    notice.emplace(std::move(text), now);
                    last_notice_at = now;
                    ask_repaint();
                } else if constexpr (std::is_same_v<T, he::OpenUrl>) {
                    base::log::info(kViewLog, "kestrins :: {} wanted to open a link; that isn't in tallowin yet", name);
                } else if constexpr (std::is_same_v<T, he::SetEmbed>) {
                    std::string text = verbs::clean_text(e.text, 48);
                    if (text.empty())
                        card_name.reset();
                    else
                        card_name = std::move(text);
                } else if constexpr (std::is_same_v<T, he::BuildRejected>) {
                    // Despite its name, this event also reports success: a reason means the old
                    // build stays, and no reason means the swap held and swapping_build becomes
                    // build.
                    if (e.reason) {
                        swapping_build.reset();
                        build_error = e.reason;
                        return;
                    }
                    build_error.reset();
                    if (!swapping_build) return;
                    build = std::move(swapping_build);
                    swapping_build.reset();
                    base::log::info(kViewLog, "kestrins :: {} swapped to {}", build->manifest.slug,
                                    build->module_digest.substr(0, 19));
                } else if constexpr (std::is_same_v<T, he::Snapshot>) {
                    // An oversized snapshot is ignored, and the earlier one stays for the next
                    // start.
                    if (e.state.size() <= kMaxSnapshotBytes) snapshot = std::move(e.state);
                }
            },
            event);
    }
}

// For a tile that isn't on screen: events are still drained so status and pictures keep up, but
// focus, held input and any pending request are given up. Visible{false} goes out once;
// send_presence sends true again later, as sent_running then differs.
void KestrinTile::pump_undrawn(Clock::time_point now, CanvasTexture* texture) {
    pump(now, texture, false);
    is_focused_tile = false;
    prompt_focused = false;
    if (instance && sent_running != Sent::False) {
        (void)send(ti::Visible{false});
        sent_running = Sent::False;
    }
    release_held_input();
    decline_request();
}

// Can be called repeatedly: it does nothing while an instance exists or until the window shows,
// the build is a folder, a spawner is set and consent is given.
void KestrinTile::start_if_ready() {
    if (instance || window_hidden || !build || !spawner) return;
    const auto* granted_state = std::get_if<tile_state::Granted>(&state);
    if (!granted_state) return;
    if (!std::holds_alternative<kestrin_runtime::BundleSource::Folder>(build->source.where)) return;
    StartRequest start{.build = build,
                       .capabilities = granted_state->asks.capabilities,
                       .room = room,
                       .seed = room_hash(room),
                       .scope_text = std::nullopt,
                       .saved_state = snapshot,
                       .scale = std::isfinite(display_scale) && display_scale > 0 ? display_scale : 1.0F,
                       .canvas = std::nullopt};
    sent_canvas.reset();
    // The size given at the start counts as sent, so send_canvas_size stays quiet until the tile's
    // canvas changes.
    if (build->manifest.canvas_resizable() && tile_canvas) sent_canvas = start.canvas = tile_canvas;
    if (built_in) start.scope_text = fmt::format("tz:{}", platform::utc_offset_minutes());
    // Records what this instance was started with; host calls and prompts are checked against it,
    // and take_build compares new asks to it.
    grants = granted_state->asks;
    base::log::info(kViewLog, "kestrins :: starting {} in {}", build->manifest.slug, room);
    instance = spawner(std::move(start));
    status = st::Starting{};
    // Never equals neither True nor False, so the next send_presence tells the new instance both
    // values, whatever they are.
    sent_running = Sent::Never;
    sent_focus = Sent::Never;
}

void KestrinTile::send_presence() {
    if (!instance) return;
    const auto as_sent = [](bool v) { return v ? Sent::True : Sent::False; };
    if (sent_running != as_sent(!window_hidden)) {
        (void)send(ti::Visible{!window_hidden});
        sent_running = as_sent(!window_hidden);
    }
    if (sent_focus != as_sent(window_focused)) {
        (void)send(ti::Focus{window_focused});
        sent_focus = as_sent(window_focused);
    }
}

void KestrinTile::send_canvas_size() {
    if (!instance || !tile_canvas || !build || !build->manifest.canvas_resizable()) return;
    if (sent_canvas == tile_canvas) return;
    // Noted only when the send succeeds, so a size that didn't get through is tried again on the
    // next call.
    if (send(ti::Resize{tile_canvas->width, tile_canvas->height})) sent_canvas = tile_canvas;
}

// Once a press is taken, moves and its release are passed on wherever the pointer goes, so a drag
// can leave the tile without the button sticking. Everything else must land on the canvas and
// clear of the overlays.
void KestrinTile::pointer_input(std::span<const PointerInput> events, const PointerFrame& f) {
    const Box& box = f.canvas_box;
    const bool degenerate = box.width() <= 0 || box.height() <= 0;
    const auto canvas_at = [&](float x, float y) -> std::pair<float, float> {
        if (degenerate) return {0, 0};
        // Maps a tile position to canvas pixels, held to the canvas edges. For a box from 100 to
        // 500 and a canvas 1000 wide, x = 200 gives 250 and x = 50 gives 0.
        return {std::clamp((x - box.x0) / box.width(), 0.0F, 1.0F) * float(f.canvas.width),
                std::clamp((y - box.y0) / box.height(), 0.0F, 1.0F) * float(f.canvas.height)};
    };
    const auto free_at = [&](float x, float y) {
        if (!f.over_tile || degenerate || !box.contains(x, y)) return false;
        return std::ranges::none_of(f.overlays, [&](const Box& o) { return o.contains(x, y); });
    };
    for (const PointerInput& e : events) {
        switch (e.kind) {
        case PointerInput::Kind::Moved:
            if (!pointer_held && !free_at(e.x, e.y)) break;
            last_pointer = canvas_at(e.x, e.y);
            (void)send(ti::Pointer{2, last_pointer.first, last_pointer.second, -1});
            break;
        case PointerInput::Kind::Pressed:
            // One button is held at a time, and presses with Shift or the command key are not
            // passed to the kestrin.
            if (pointer_held || e.shift || e.command || !free_at(e.x, e.y)) break;
            pointer_held = true;
            held_button = e.button;
            last_pointer = canvas_at(e.x, e.y);
            interacted = true;
            (void)send(ti::Pointer{0, last_pointer.first, last_pointer.second, e.button});
            break;
        case PointerInput::Kind::Released:
            // A release of a button other than the held one is ignored, as its press was never
            // sent.
            if (!pointer_held || e.button != held_button) break;
            pointer_held = false;
            last_pointer = canvas_at(e.x, e.y);
            (void)send(ti::Pointer{1, last_pointer.first, last_pointer.second, e.button});
            break;
        case PointerInput::Kind::Wheel: {
            if (!f.pointer || e.command || !free_at(f.pointer->first, f.pointer->second)) break;
            const float scale = box.height() > 0 ? float(f.canvas.height) / box.height() : 1.0F;
            const auto finite = [](float v) { return std::isfinite(v) ? v : 0.0F; };
            float wx = finite(e.wheel_dx), wy = finite(e.wheel_dy);
            // A side the canvas scrolls along takes its turns for the scroll, Shift
            // turning the wheel sideways; the kestrin hears what is left.
            if (e.shift && f.room_x > 0 && wx == 0) std::swap(wx, wy);
            const auto scroll_by = [&](float& at, float room, float& turn) {
                if (room <= 0 || turn == 0) return;
                // The turn is used up even when the scroll is already at its end, so the kestrin
                // doesn't begin to get wheel input there. With scale 2 and room 100, a turn of -30
                // moves the scroll from 0 to 60.
                at = std::clamp(at - turn * scale, 0.0F, room);
                turn = 0;
                ask_repaint();
            };
            scroll_by(canvas_scroll.x, f.room_x, wx);
            scroll_by(canvas_scroll.y, f.room_y, wy);
            // Checked again after scaling, since a finite turn times the scale can still overflow.
            const float dx = finite(-wx * scale), dy = finite(-wy * scale);
            if (dx == 0 && dy == 0) break;
            interacted = true;
            (void)send(ti::Wheel{dx, dy});
            break;
        }
        }
    }
}

// Modifiers are synced before each key, so the kestrin hears Shift go down before the letter typed
// with it. The last sync catches a modifier that changed after the final event, and events without
// a code still update modifiers.
void KestrinTile::key_input(std::span<const KeyInput> events, ModifierFlags now) {
    std::vector<KeyItem> items;
    for (const KeyInput& e : events) {
        keys.sync_modifiers(e.mods, items);
        if (!e.code) continue;
        if (e.pressed)
            keys.press(*e.code, items);
        else
            keys.release(*e.code, items);
    }
    keys.sync_modifiers(now, items);
    if (items.empty()) return;
    interacted = true;
    for (const KeyItem& item : items) (void)send(ti::Key{item.down ? 1 : 0, std::int32_t(item.code)});
}

namespace {

// Gives whether something has stood long enough, and if not, how much longer it needs. If
// kStandStill were 500 ms, something shown 300 ms ago would give {false, 200 ms}. A clock that
// went back asks for the full wait.
KestrinTile::Arming arming_since(Clock::time_point since, Clock::time_point now) {
    if (now < since) return {false, kStandStill};
    if (now - since >= kStandStill) return {true, std::nullopt};
    return {false, since + kStandStill - now};
}

float distance(float ax, float ay, float bx, float by) { return std::hypot(ax - bx, ay - by); }

} // namespace

// The wait begins again whenever the ask differs from the one last shown, so time spent on an
// earlier ask doesn't count towards a new one.
KestrinTile::Arming KestrinTile::settle_card(const ConsentAsk& ask, Clock::time_point now) {
    if (!card_request || *card_request != ask) {
        card_request = ask;
        card_shown_at = now;
        card_focus = 1;
        return {false, kStandStill};
    }
    return arming_since(card_shown_at, now);
}

// A corner that moves by more than half a unit since the last call restarts the wait. The first
// band after a clear has nothing to compare with, so it keeps the request's own start time.
KestrinTile::Arming KestrinTile::settle_band(Box band, Clock::time_point now) {
    if (band_rect && (distance(band.x0, band.y0, band_rect->x0, band_rect->y0) > 0.5F ||
                      distance(band.x1, band.y1, band_rect->x1, band_rect->y1) > 0.5F))
        request_shown_at = now;
    band_rect = band;
    return arming_since(request_shown_at, now);
}

// A waiting build comes first: its grant is queued for saving and it goes through take_build,
// which swaps or restarts a running instance. Otherwise only a tile that is asking, or was
// declined earlier, can become Granted.
void KestrinTile::agree(const ConsentAsk& ask) {
    if (pending_build) {
        Build next = std::move(pending_build->build);
        pending_build.reset();
        review_requested = false;
        outbox.emplace_back(outbox::SaveGrant{ask.grant});
        take_build(std::move(next), Granted{ask.asks});
        return;
    }
    if (!std::holds_alternative<tile_state::Asking>(state) && !std::holds_alternative<tile_state::Declined>(state))
        return;
    outbox.emplace_back(outbox::SaveGrant{ask.grant});
    state = tile_state::Granted{ask.asks};
    ask_repaint();
}

// Putting off a waiting build leaves the running one as it is. A first ask becomes Declined but is
// kept, so agree can still accept it later.
void KestrinTile::not_now() {
    if (pending_build) {
        pending_build.reset();
        review_requested = false;
        return;
    }
    if (const auto* asking = std::get_if<tile_state::Asking>(&state)) state = tile_state::Declined{asking->ask};
}

// An empty text is a real answer and differs from no answer. Only a dismissal sets last_prompt_at,
// so a kestrin whose prompt was answered may ask again at once.
void KestrinTile::answer_prompt(std::optional<std::string> answer, Clock::time_point now) {
    if (!prompt) return;
    const std::uint32_t id = prompt->id;
    prompt.reset();
    prompt_focused = false;
    interacted = true;
    if (!answer) last_prompt_at = now;
    std::optional<std::vector<std::uint8_t>> bytes;
    if (answer) bytes = bytes_of(*answer);
    (void)send(ti::PromptAnswer{id, std::move(bytes)});
    ask_repaint();
}

void KestrinTile::restart_after_stop() {
    drop_prompt_and_request();
    // Set ahead of the instance's own report, so a Starting status that comes next counts as no
    // change.
    status = st::Starting{};
    (void)send(ti::Restart{});
}

// The name the kestrin set wins, then the build's title, then the tile's name if that title is
// empty once cleaned. A recent notice is added at the end, and also shows if the clock reads
// earlier than its time.
std::string KestrinTile::display_name(Clock::time_point now) const {
    std::string base;
    if (card_name)
        base = *card_name;
    else if (build)
        base = verbs::clean_text(build->manifest.title, 48);
    if (base.empty() && !card_name) base = name;
    if (notice && (now < notice->second || now - notice->second < kNoticeShown))
        return base + " · " + notice->first;
    return base;
}

namespace {

// 1023 gives "1023 bytes" and 1536 gives "1.5 KiB".
std::string size_words(std::size_t bytes) {
    if (bytes >= 1024 * 1024) return fmt::format("{:.1f} MiB", double(bytes) / (1024.0 * 1024.0));
    if (bytes >= 1024) return fmt::format("{:.1f} KiB", double(bytes) / 1024.0);
    return fmt::format("{} bytes", bytes);
}

} // namespace

// Turns a clipboard into one line for the answer, with a note when something needs saying. "a",
// two line breaks, then "b" gives "a b" and a note of 2 lines, since a break only becomes a space
// when visible text follows it.
PastedText paste_for_answer(std::string_view clipboard, std::size_t answer_bytes) {
    PastedText out;
    std::size_t lines = 1;
    bool pending_break = false;
    for (std::size_t at = 0; at < clipboard.size();) {
        const base::Utf8Char ch = base::decode_utf8(clipboard, at);
        at += ch.length;
        if (ch.cp == '\r' || ch.cp == '\n') {
            // "\r\n" is one break; a run of empty lines joins as one.
            if (ch.cp == '\r' && at < clipboard.size() && clipboard[at] == '\n') ++at;
            pending_break = true;
            continue;
        }
        if (ch.cp == '\t') {
            // Tabs right after a break are indentation and are dropped; elsewhere a tab becomes a
            // space.
            if (pending_break) continue;
            out.text += ' ';
            continue;
        }
        // Must come after the break and tab cases, which are control characters themselves and
        // would be lost here.
        if (base::is_control(ch.cp) || verbs::hides_text(ch.cp)) continue;
        if (pending_break) {
            // Breaks before the first text add neither a space nor a line to the count.
            if (!out.text.empty()) {
                if (out.text.back() != ' ') out.text += ' ';
                ++lines;
            }
            pending_break = false;
        }
        base::append_utf8(out.text, ch.cp);
    }
    if (out.text.empty()) {
        out.note = clipboard.empty() ? "the clipboard holds no text" : "the clipboard holds nothing that can be typed";
        return out;
    }
    // A paste that would take the answer past its limit is refused whole, not cut short, so the
    // answer stays as it was.
    if (answer_bytes + out.text.size() > kMaxAnswerBytes) {
        out.note = fmt::format("nothing pasted: an answer holds at most {}", size_words(kMaxAnswerBytes));
        out.text.clear();
        return out;
    }
    if (lines > 1) out.note = fmt::format("{} lines pasted as one, joined by spaces", lines);
    return out;
}

} // namespace tallowin::kestrin::tile
