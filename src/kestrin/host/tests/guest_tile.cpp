#include "kestrin/host/tests/guest_tile.hpp"

#include "kestrin-runtime/bundle.hpp"
#include "kestrin-runtime/canvas/canvas.hpp"
#include "kestrin-runtime/engine/runtime.hpp"
#include "kestrin-runtime/linker.hpp"

#include "testing/temp_dir.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

namespace kestrin_host_test {

namespace {

using kestrin_runtime::HostBodies;
using kestrin_runtime::HostState;
using Answer = std::expected<double, std::string>;
using Args = std::span<const double>;

// The host bodies are plain functions; the tile of the guest running on this thread.
thread_local FakeTile* t_tile = nullptr;

// Text arrives from the guest as two numbers, address at `i` and length at `i + 1`, so both must
// exist in `a`. A read that fails becomes an empty string, and the body carries on with it.
std::string text_at(const HostState& s, Args a, std::size_t i) {
    return s.read_str(a[i], a[i + 1], kestrin_runtime::kTextCap).value_or(std::string());
}

bool write_guest(HostState& s, double at, std::string_view bytes) {
    auto mem = s.memory_bytes();
    const auto p = kestrin_runtime::guest_index(at);
    // The end of the write is checked before any byte is copied, so a refused write leaves guest
    // memory untouched. A write that ends exactly at the end of memory is accepted.
    if (!p || *p + bytes.size() > mem.size()) return false;
    std::memcpy(mem.data() + *p, bytes.data(), bytes.size());
    return true;
}

// The id stored with the call is the one the guest gets back, which lets a test match its answer
// to the call. Prompts draw from the same counter: with a fresh tile, a call gets 1 and a prompt
// after it gets 2.
Answer host_call(HostState& s, Args a) {
    t_tile->calls.push_back({t_tile->next_id, text_at(s, a, 0), text_at(s, a, 2)});
    return double(t_tile->next_id++);
}
Answer text_prompt(HostState& s, Args a) {
    t_tile->prompts.push_back({t_tile->next_id, text_at(s, a, 0), text_at(s, a, 2)});
    return double(t_tile->next_id++);
}
// Arguments 2 and 3 are the guest's buffer and its capacity. A missing key gives -1 and a stored
// empty value gives 0. When the buffer is too small nothing is written and the needed size comes
// back negated: a 5-byte value with room for 3 gives -5.
Answer kv_get(HostState& s, Args a) {
    auto it = t_tile->kv.find(text_at(s, a, 0));
    if (it == t_tile->kv.end()) return -1.0;
    const auto n = double(it->second.size());
    if (a[3] < n) return -n;
    return write_guest(s, a[2], it->second) ? n : -1.0;
}
Answer kv_set(HostState& s, Args a) {
    // A refused write gives the same 0 as a kept one, so the guest has to read the key back to
    // notice the difference.
    if (!t_tile->kv_writable) return 0.0;
    std::string value = s.read_str(a[2], a[3], kestrin_runtime::kKvValueCap).value_or("");
    if (t_tile->kv_mangles) value.pop_back();
    t_tile->kv[text_at(s, a, 0)] = std::move(value);
    return 0.0;
}
// Erasing an absent key, or any key while the store is not writable, also gives 0.
Answer kv_del(HostState& s, Args a) {
    if (t_tile->kv_writable) t_tile->kv.erase(text_at(s, a, 0));
    return 0.0;
}
// Keys come out in the map's sorted order with a newline between them and none at the end. Keys
// "a" and "b" make a 3-byte list; a buffer with room for 2 gets -3 and no bytes. No matching key
// gives 0.
Answer kv_keys(HostState& s, Args a) {
    const std::string prefix = text_at(s, a, 0);
    std::string list;
    for (const auto& [k, v] : t_tile->kv)
        if (k.starts_with(prefix)) list += (list.empty() ? "" : "\n") + k;
    if (list.empty()) return 0.0;
    const auto n = double(list.size());
    if (a[3] < n) return -n;
    return write_guest(s, a[2], list) ? n : 0.0;
}
Answer realtime_subscribe(HostState& s, Args a) {
    const std::string topic = text_at(s, a, 0);
    auto it = std::ranges::find(t_tile->topics, topic);
    if (it == t_tile->topics.end()) t_tile->topics.push_back(topic);
    // The subscription number is the topic's position counted from 1, so it is stable and asking
    // again for a topic gives the same number. With "a" already held, "b" gets 2 and a second "a"
    // gets 1. Removing or reordering topics would change what the numbers mean.
    return double(std::ranges::find(t_tile->topics, topic) - t_tile->topics.begin() + 1);
}
Answer realtime_publish(HostState& s, Args a) {
    t_tile->published.emplace_back(text_at(s, a, 0), text_at(s, a, 2));
    return 0.0;
}
Answer play_tone(HostState&, Args) {
    ++t_tile->tones;
    return 0.0;
}
Answer open_url(HostState& s, Args a) {
    t_tile->opened.push_back(text_at(s, a, 0));
    return 0.0;
}
// Must run during the guest's own call: the text is copied out now because the guest may reuse
// that memory later.
void note(std::size_t row, HostState& s, Args a) {
    if (!t_tile->record) return;
    const auto& spec = kestrin_runtime::import_table()[row];
    // For these two imports the first two arguments are an address and a length; elsewhere they
    // are plain numbers and must not be read as text.
    const bool text = spec.name == "fill_text" || spec.name == "measure_text";
    t_tile->recorded.push_back({spec.name, {a.begin(), a.end()}, text ? text_at(s, a, 0) : std::string()});
}
Answer fill_text(HostState& s, Args a) {
    const std::size_t row = *kestrin_runtime::find_import("host", "fill_text");
    // The text goes on the drawn list whether or not recording is on; `note` keeps its separate
    // list for replay.
    t_tile->drawn.push_back({text_at(s, a, 0), a[2], a[3]});
    note(row, s, a);
    return kestrin_runtime::default_host_bodies()[row](s, a);
}
// A clear wipes what the frame drew before it.
Answer clear(HostState& s, Args a) {
    const std::size_t row = *kestrin_runtime::find_import("host", "clear");
    // Just the drawn list is emptied. Recorded calls stay, with the clear among them, so a replay
    // keeps the whole sequence.
    t_tile->drawn.clear();
    note(row, s, a);
    return kestrin_runtime::default_host_bodies()[row](s, a);
}
// Every other drawing import, noted when asked and then done as usual.
template <std::size_t Row> Answer drawing(HostState& s, Args a) {
    // A plain function pointer cannot carry a row number, so the row is a template argument and
    // each row gets its own function.
    note(Row, s, a);
    return kestrin_runtime::default_host_bodies()[Row](s, a);
}
// Expands to one test per import row. Rows outside the Canvas capability keep the default body
// they came with.
template <std::size_t... Rows> void wrap_drawing(HostBodies& b, std::index_sequence<Rows...>) {
    ((kestrin_runtime::import_table()[Rows].capability == kestrin_runtime::Capability::Canvas
          ? void(b[Rows] = &drawing<Rows>)
          : void()),
     ...);
}

const HostBodies& tile_bodies() {
    // Built once and shared by all guests; this works because the bodies keep no state of their
    // own and go through the thread's tile.
    static const HostBodies bodies = [] {
        HostBodies b = kestrin_runtime::default_host_bodies();
        // The wrappers go in before the named bodies below, which then replace them. In the other
        // order, a named body for a canvas import would be overwritten and its drawn-text
        // bookkeeping lost.
        wrap_drawing(b, std::make_index_sequence<kestrin_runtime::kImportCount>{});
        const auto set = [&](std::string_view name, kestrin_runtime::HostFn fn) {
            // The lookup is dereferenced unchecked, so every name given here must exist in the
            // import table.
            b[*kestrin_runtime::find_import("host", name)] = fn;
        };
        set("clear", &clear);
        set("host_call", &host_call);
        set("text_prompt", &text_prompt);
        set("kv_get", &kv_get);
        set("kv_set", &kv_set);
        set("kv_del", &kv_del);
        set("kv_keys", &kv_keys);
        set("realtime_subscribe", &realtime_subscribe);
        set("realtime_publish", &realtime_publish);
        set("fill_text", &fill_text);
        set("play_tone", &play_tone);
        set("open_url", &open_url);
        return b;
    }();
    return bodies;
}

// Sets the thread's tile for the length of one guest call.
struct TileScope {
    // Scopes do not nest: the destructor sets null and does not bring back an earlier tile, so an
    // inner scope would leave the outer one without its tile.
    explicit TileScope(FakeTile* tile) { t_tile = tile; }
    ~TileScope() { t_tile = nullptr; }
    TileScope(const TileScope&) = delete;
    TileScope& operator=(const TileScope&) = delete;
};

} // namespace

// Time stands still until a test moves it. The object is shared with the running instance, so a
// change to these fields is what the guest's next clock read sees.
class MovableClock final : public kestrin_runtime::Clock {
  public:
    explicit MovableClock(double epoch) : epoch(epoch) {}
    double epoch;
    double now = 1000;
    [[nodiscard]] double epoch_ms() const override { return epoch; }
    [[nodiscard]] double monotonic_ms() const override { return now; }
};

// Null when no entry has this slug.
const tallowin::kestrin::BuiltinKestrin* builtin(std::string_view slug) {
    for (const auto& e : tallowin::kestrin::builtin_table())
        if (e.slug == slug) return &e;
    return nullptr;
}

// A failed step leaves `m_live` empty and its reason in `m_start_error`; the object can still be
// used, and its guest calls then return an error text.
GuestTile::GuestTile(std::string_view slug, std::optional<std::string> scope, double epoch_ms, FakeTile tile)
    : m_tile(std::make_unique<FakeTile>(std::move(tile))), m_clock(std::make_shared<MovableClock>(epoch_ms)),
      m_runtime(std::make_unique<kestrin_runtime::Runtime>()) {
    kestrin_runtime::RuntimeSettings settings;
    settings.host_name = "tallowin";
    m_runtime->configure(settings);

    testing_support::TempDir dir("kestrin-guest");
    const auto bundled = dir.path() / "bundled";
    // The whole table is placed, and the slug then picks one folder out of it.
    if (auto placed = tallowin::kestrin::place_builtins(bundled, tallowin::kestrin::builtin_table()); !placed) {
        m_start_error = placed.error();
        return;
    }
    auto bundle = kestrin_runtime::Bundle::from_folder(bundled / std::string(slug));
    if (!bundle) {
        m_start_error = bundle.error().message;
        return;
    }
    auto engine = m_runtime->engine(kestrin_runtime::EngineKind::Compiled);
    if (!engine) {
        m_start_error = engine.error().message;
        return;
    }
    auto module = wasm::Module::compile(*engine, *bundle->module);
    if (!module) {
        m_start_error = module.error().text();
        return;
    }
    // The fake bodies are bound to the guest's imports here, and the checked result is what gets
    // instantiated.
    auto checked = kestrin_runtime::abi::check_module(false, *engine, *module, "tallowin", tile_bodies());
    if (!checked) {
        m_start_error = checked.error().message;
        return;
    }
    kestrin_runtime::InstanceInputs inputs;
    inputs.clock = m_clock;
    // The guest is granted exactly the capabilities its own manifest lists.
    inputs.granted = bundle->manifest.capability_set();
    inputs.scope_text = std::move(scope);
    // Needed before instantiation, since guest code that runs while starting may already call a
    // host body, and those use the tile without a null check.
    const TileScope in(m_tile.get());
    auto live = kestrin_runtime::instantiate(*m_runtime, inputs, *checked, *bundle);
    if (!live) {
        m_start_error = live.error().error.sentence;
        return;
    }
    m_live.emplace(std::move(*live));
}

// Members are destroyed in reverse order of declaration, so the live instance goes before the
// runtime and the tile.
GuestTile::~GuestTile() = default;

std::optional<std::string> GuestTile::call(kestrin_runtime::GuestExport which, std::vector<double> numbers) {
    if (!m_live) return m_start_error.empty() ? "not started" : m_start_error;
    const TileScope in(m_tile.get());
    auto answer = kestrin_runtime::call_guest(*m_live, which, numbers);
    // Emptied after failed calls as well, so messages do not pile up from one call to the next.
    m_live->state().outbox.clear();
    if (!answer) return answer.error().sentence;
    return std::nullopt;
}

std::optional<std::string> GuestTile::event(std::uint32_t code, std::uint32_t id, bool ok, std::string_view text) {
    if (!m_live) return "not started";
    const TileScope in(m_tile.get());
    auto handed = kestrin_runtime::hand_event(
        *m_live, code, id, ok, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!handed) return handed.error().sentence;
    return std::nullopt;
}

void GuestTile::advance(double ms) {
    // Both clocks move by the same step, so elapsed time agrees whichever one the guest reads.
    // After one default frame the monotonic clock goes from 1000 to 1016.
    m_clock->now += ms;
    m_clock->epoch += ms;
}

std::optional<std::string> GuestTile::frame(double advance_ms) {
    advance(advance_ms);
    // A frame that draws nothing leaves the screen as it was.
    std::vector<DrawnText> shown = std::move(m_tile->drawn);
    // A moved-from vector has unspecified contents, and the test after the call depends on
    // starting from an empty list.
    m_tile->drawn.clear();
    auto failed = call(kestrin_runtime::GuestExport::OaFrame, {advance_ms});
    if (m_tile->drawn.empty()) m_tile->drawn = std::move(shown);
    return failed;
}
std::optional<std::string> GuestTile::resize(double width, double height) {
    // The canvas takes its new size first, so whatever the guest draws while handling the call
    // lands on the resized surface.
    if (m_live && m_live->state().canvas) m_live->state().canvas->resize(std::uint32_t(width), std::uint32_t(height));
    return call(kestrin_runtime::GuestExport::OaResize, {width, height});
}
// A move to the point comes first, then down and up, so a guest that tracks hovering sees the
// pointer arrive. The last number is the button, 0 for down and up and -1 for a move. The first
// failure ends the sequence.
std::optional<std::string> GuestTile::press(double x, double y) {
    if (auto f = call(kestrin_runtime::GuestExport::OaPointer, {2, x, y, -1})) return f;
    if (auto f = call(kestrin_runtime::GuestExport::OaPointer, {0, x, y, 0})) return f;
    return call(kestrin_runtime::GuestExport::OaPointer, {1, x, y, 0});
}
std::optional<std::string> GuestTile::drag(const std::vector<std::pair<double, double>>& points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto [x, y] = points[i];
        // Three points give phases 0, 2, 1: down, move, up.
        const double phase = i == 0 ? 0 : i + 1 == points.size() ? 1 : 2;
        if (auto f = call(kestrin_runtime::GuestExport::OaPointer, {phase, x, y, phase == 2 ? -1.0 : 0.0})) return f;
    }
    return std::nullopt;
}
std::optional<std::string> GuestTile::pointer(int phase, double x, double y) {
    return call(kestrin_runtime::GuestExport::OaPointer, {double(phase), x, y, phase == 2 ? -1.0 : 0.0});
}
std::optional<std::string> GuestTile::key(int code) {
    if (auto f = call(kestrin_runtime::GuestExport::OaKey, {1, double(code)})) return f;
    return call(kestrin_runtime::GuestExport::OaKey, {0, double(code)});
}
std::optional<std::string> GuestTile::wheel(double dy) { return call(kestrin_runtime::GuestExport::OaWheel, {0, dy}); }
// `id` is the one kept in the matching SeenCall; the event code tells the guest which kind of
// answer it is getting.
std::optional<std::string> GuestTile::answer_call(std::uint32_t id, bool ok, std::string_view text) {
    return event(1, id, ok, text);
}
std::optional<std::string> GuestTile::answer_prompt(std::uint32_t id, bool ok, std::string_view text) {
    return event(9, id, ok, text);
}
// `subscription` is the number `realtime_subscribe` gave the guest for the topic.
std::optional<std::string> GuestTile::realtime(std::uint32_t subscription, std::string_view payload) {
    return event(3, subscription, true, payload);
}

// Matches any part of a text and returns the earliest drawn. The pointer leads into the tile's
// list, so use it before the guest runs again.
const DrawnText* GuestTile::find_drawn(std::string_view text) const {
    for (const auto& d : m_tile->drawn)
        if (d.text.find(text) != std::string::npos) return &d;
    return nullptr;
}
bool GuestTile::drew(std::string_view text) const { return find_drawn(text) != nullptr; }
bool GuestTile::press_text(std::string_view text) {
    const DrawnText* d = find_drawn(text);
    if (!d) return false;
    // Just right of the text's start, a little above its baseline.
    const double x = d->x + 4, y = d->y - 4;
    // False also covers a press the guest failed on, not just a text that was never drawn.
    return !press(x, y).has_value();
}
const SeenCall* GuestTile::last_call(std::string_view verb) const {
    // Searched from the newest back, so repeated calls of one verb give the latest. A later host
    // call can grow the list and invalidate the pointer.
    for (auto it = m_tile->calls.rbegin(); it != m_tile->calls.rend(); ++it)
        if (it->verb == verb) return &*it;
    return nullptr;
}

// Order matters, since colours, line width, font size and the open path carry over from one call
// to the next. Names without a branch are skipped.
void replay(kestrin_runtime::Canvas& c, const std::vector<RecordedCall>& calls) {
    for (const RecordedCall& r : calls) {
        const auto& a = r.args;
        // An argument missing from a hand-made record counts as 0 and is not read out of range.
        const auto at = [&](std::size_t i) { return i < a.size() ? a[i] : 0.0; };
        if (r.name == "clear") c.clear(at(0), at(1), at(2));
        else if (r.name == "set_fill") c.set_fill(at(0), at(1), at(2), at(3));
        else if (r.name == "set_stroke") c.set_stroke(at(0), at(1), at(2), at(3));
        else if (r.name == "set_line_width") c.set_line_width(at(0));
        else if (r.name == "set_font") c.set_font_size(at(0));
        else if (r.name == "fill_rect") c.fill_rect(at(0), at(1), at(2), at(3));
        else if (r.name == "stroke_rect") c.stroke_rect(at(0), at(1), at(2), at(3));
        else if (r.name == "fill_circle") c.fill_circle(at(0), at(1), at(2));
        else if (r.name == "stroke_circle") c.stroke_circle(at(0), at(1), at(2));
        else if (r.name == "begin_path") c.begin_path();
        else if (r.name == "move_to") c.move_to(at(0), at(1));
        else if (r.name == "line_to") c.line_to(at(0), at(1));
        else if (r.name == "close_path") c.close_path();
        else if (r.name == "fill") c.fill();
        else if (r.name == "stroke") c.stroke();
        else if (r.name == "fill_text") c.fill_text(r.text, at(2), at(3));
        // measure_text is asked of the canvas's fonts too; its answer is what costs.
    }
    (void)c.take_patch();
}

} // namespace kestrin_host_test
