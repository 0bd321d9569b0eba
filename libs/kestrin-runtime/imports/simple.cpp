/*
 * Binds import names to bodies of one shape: they take the guest's HostState and its arguments as
 * doubles, and answer one double. kSimple near the end is the table of names, which
 * add_simple_bodies hands on. Text arguments come as a pointer and a length; text that can't be
 * read is noted on the state and the import still answers, so it doesn't end the guest here. Log
 * lines and notices are left with the state, and the random generator belongs to the thread, not
 * to the state.
 */
#include "kestrin-runtime/imports/simple.hpp"

#include "base/log.hpp"
#include "base/random.hpp"
#include "kestrin-runtime/text_imports.hpp"

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

namespace kestrin_runtime {

namespace {

using Answer = std::expected<double, std::string>;
using Args = std::span<const double>;

// xoshiro256**, seeded from the platform once per thread.
class ThreadRandom {
  public:
    // The seed bytes are copied in whether or not the platform filled them; after a failure the
    // two clock readings are mixed into the first two words.
    ThreadRandom() {
        std::array<std::uint8_t, sizeof m_s> seed{};
        const bool seeded = base::fill_random(seed).has_value();
        std::memcpy(m_s.data(), seed.data(), sizeof m_s);
        if (!seeded) { // never seen on Linux; the time is still unpredictable enough to differ
            m_s[0] ^= std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
            m_s[1] ^= std::uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
        }
        // A state of four zero words maps to itself and would make next() answer 0 forever, so one
        // word is set.
        if ((m_s[0] | m_s[1] | m_s[2] | m_s[3]) == 0) m_s[0] = 0x9E3779B97F4A7C15ULL;
    }
    // The result comes from the state as it was before this step. The order of the xors matters:
    // m_s[1] and m_s[0] are mixed with words already changed by the lines above them.
    std::uint64_t next() {
        const std::uint64_t result = std::rotl(m_s[1] * 5, 7) * 9;
        const std::uint64_t t = m_s[1] << 17;
        m_s[2] ^= m_s[0];
        m_s[3] ^= m_s[1];
        m_s[1] ^= m_s[2];
        m_s[0] ^= m_s[3];
        m_s[2] ^= t;
        m_s[3] = std::rotl(m_s[3], 45);
        return result;
    }

  private:
    std::array<std::uint64_t, 4> m_s{};
};

std::uint64_t thread_random_bits() {
    thread_local ThreadRandom generator; // one per kestrin thread, never shared
    return generator.next();
}

// The canvas method is a template argument, so one body per argument count serves the drawing
// table. Without the capability or a canvas nothing is drawn and the answer is still 0, so the
// guest gets no sign of it.
template <void (Canvas::*Op)()> Answer draw0(HostState& s, Args) {
    if (s.has(Capability::Canvas) && s.canvas) (*s.canvas.*Op)();
    return 0.0;
}
template <void (Canvas::*Op)(double)> Answer draw1(HostState& s, Args a) {
    if (s.has(Capability::Canvas) && s.canvas) (*s.canvas.*Op)(import_arg(a, 0));
    return 0.0;
}
template <void (Canvas::*Op)(double, double)> Answer draw2(HostState& s, Args a) {
    if (s.has(Capability::Canvas) && s.canvas) (*s.canvas.*Op)(import_arg(a, 0), import_arg(a, 1));
    return 0.0;
}
template <void (Canvas::*Op)(double, double, double)> Answer draw3(HostState& s, Args a) {
    if (s.has(Capability::Canvas) && s.canvas) (*s.canvas.*Op)(import_arg(a, 0), import_arg(a, 1), import_arg(a, 2));
    return 0.0;
}
template <void (Canvas::*Op)(double, double, double, double)> Answer draw4(HostState& s, Args a) {
    if (s.has(Capability::Canvas) && s.canvas)
        (*s.canvas.*Op)(import_arg(a, 0), import_arg(a, 1), import_arg(a, 2), import_arg(a, 3));
    return 0.0;
}
// The circle replaces the current path even when refused, so a refused one leaves it empty.
template <void (Canvas::*Paint)()> Answer circle(HostState& s, Args a) {
    // The order of the tests matters: the path is touched once the capability and the canvas are
    // there, and painted when circle_path accepts the numbers.
    if (s.has(Capability::Canvas) && s.canvas &&
        s.canvas->circle_path(import_arg(a, 0), import_arg(a, 1), import_arg(a, 2)))
        (*s.canvas.*Paint)();
    return 0.0;
}

// Needs no capability. The text is clipped before it is logged and kept, so both places hold the
// same line.
Answer log_body(HostState& s, Args a) {
    auto text = s.read_str(import_arg(a, 0), import_arg(a, 1), kTextCap);
    if (!text) {
        s.note_bad_pointer("log");
        return 0.0;
    }
    std::string line = clip_log_line(std::move(*text));
    base::log::debug("kestrin_runtime::imports", "kestrin: {}", line);
    s.push_log(std::move(line));
    return 0.0;
}

// The capability is tested first, so without it the guest's memory isn't read. The rate is tested
// last, so text that can't be read takes nothing from the bucket.
template <class Event>
Answer post_text(HostState& s, Args a, Capability kind, std::string_view name, RateLimit& bucket) {
    if (!s.has(kind)) return 0.0;
    auto text = s.read_str(import_arg(a, 0), import_arg(a, 1), kTextCap);
    if (!text) {
        s.note_bad_pointer(name);
        return 0.0;
    }
    if (!bucket.try_take(s.clock->monotonic_ms())) return 0.0; // over its rate: dropped silently
    bucket.dropped = 0;
    s.outbox.emplace_back(Event{std::move(*text)});
    return 0.0;
}

Answer notify(HostState& s, Args a) {
    return post_text<host_event::Notify>(s, a, Capability::Notify, "NOTIFY", s.notify_limit);
}
Answer open_url(HostState& s, Args a) {
    return post_text<host_event::OpenUrl>(s, a, Capability::OpenUrl, "OPEN_URL", s.open_url_limit);
}
Answer set_embed(HostState& s, Args a) {
    return post_text<host_event::SetEmbed>(s, a, Capability::SetEmbed, "SET_EMBED", s.set_embed_limit);
}

// Without the capability the answer is a constant that still lies in the range unit_interval
// gives.
Answer random_body(HostState& s, Args) {
    if (!s.has(Capability::Randomness)) return 0.5;
    return unit_interval(thread_random_bits());
}
Answer now_ms(HostState& s, Args) {
    if (!s.has(Capability::Wallclock)) return 0.0;
    // Counted from start_ms rather than from the clock's own zero, and held at 0 should the clock
    // read earlier than the start.
    return std::max(0.0, s.clock->monotonic_ms() - s.start_ms);
}
Answer epoch_ms(HostState& s, Args) {
    if (!s.has(Capability::Wallclock)) return 0.0;
    return s.clock->epoch_ms();
}
// Called without a canvas too, with a null pointer, so that case is left to fill_text_import.
Answer fill_text(HostState& s, Args a) {
    fill_text_import(s, s.canvas ? &*s.canvas : nullptr, a);
    return 0.0;
}
Answer measure_text(HostState& s, Args a) { return measure_text_import(s, s.canvas ? &*s.canvas : nullptr, a); }
Answer answers_zero(HostState&, Args) { return 0.0; }
Answer answers_minus_one(HostState&, Args) { return -1.0; }

// The pairing of a name with an argument count is fixed here: clear takes three numbers, set_fill
// four. The names bound to answers_zero and answers_minus_one have a body that does nothing but
// answer.
constexpr std::array kSimple{
    NamedBody{"log", &log_body},
    NamedBody{"clear", &draw3<&Canvas::clear>},
    NamedBody{"set_fill", &draw4<&Canvas::set_fill>},
    NamedBody{"set_stroke", &draw4<&Canvas::set_stroke>},
    NamedBody{"set_line_width", &draw1<&Canvas::set_line_width>},
    NamedBody{"set_font", &draw1<&Canvas::set_font_size>},
    NamedBody{"fill_rect", &draw4<&Canvas::fill_rect>},
    NamedBody{"stroke_rect", &draw4<&Canvas::stroke_rect>},
    NamedBody{"fill_circle", &circle<&Canvas::fill>},
    NamedBody{"stroke_circle", &circle<&Canvas::stroke>},
    NamedBody{"begin_path", &draw0<&Canvas::begin_path>},
    NamedBody{"move_to", &draw2<&Canvas::move_to>},
    NamedBody{"line_to", &draw2<&Canvas::line_to>},
    NamedBody{"close_path", &draw0<&Canvas::close_path>},
    NamedBody{"stroke", &draw0<&Canvas::stroke>},
    NamedBody{"fill", &draw0<&Canvas::fill>},
    NamedBody{"fill_text", &fill_text},
    NamedBody{"measure_text", &measure_text},
    NamedBody{"notify", &notify},
    NamedBody{"open_url", &open_url},
    NamedBody{"set_embed", &set_embed},
    NamedBody{"random", &random_body},
    NamedBody{"now_ms", &now_ms},
    NamedBody{"epoch_ms", &epoch_ms},
    NamedBody{"play_tone", &answers_zero},
    NamedBody{"post_message", &answers_zero},
    NamedBody{"fs_read", &answers_minus_one},
    NamedBody{"fs_write", &answers_minus_one},
    NamedBody{"fs_list", &answers_minus_one},
    NamedBody{"fs_del", &answers_minus_one},
    NamedBody{"server_invoke", &answers_minus_one},
};

} // namespace

std::string clip_log_line(std::string text) {
    if (text.size() <= kLogLineBytes) return text;
    // Reading text[cut] is in bounds because the text is longer than 1024 bytes here. With a
    // three-byte character at bytes 1023 to 1025, text[1024] is a continuation byte, so cut steps
    // back to 1023 and the whole character goes. The mark is added after the cut, so the result
    // can be a little longer than 1024 bytes.
    std::size_t cut = kLogLineBytes;
    // Back off continuation bytes so the cut falls before a character, not inside it.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    text += "\u2026";
    return text;
}

// A double holds 53 bits exactly, so the low 11 are shifted out and nothing can round up to 1.
// With the top bit alone set, bits >> 11 is 2^52 and the answer 0.5; with all bits set it is 1 -
// 2^-53.
double unit_interval(std::uint64_t bits) { return double(bits >> 11) * 0x1.0p-53; }

void add_simple_bodies(HostBodies& bodies) { add_bodies(bodies, kSimple); }

} // namespace kestrin_runtime
