/*
 * Feeds hand-made key and text events through the shortcut code and looks at what is left of them.
 * consume_shortcut replaces a matching press, and the text that press typed, with std::monostate,
 * so the other events keep their places. If the text has not come yet, the InputFrame remembers
 * the chord and drop_late_chord_text removes the text in a later frame. The double-tap and Konami
 * recognisers are driven alone, the former with times made up by the test.
 */
#include "app/shortcuts.hpp"

#include <gtest/gtest.h>

namespace tallowin::app {
namespace {

// Builds a key going down; `physical` is the key's position and equals its label unless a test
// sets them apart.
ev::Key press(Key key, Modifiers mods, Key physical = Key::None) {
    return ev::Key{key, true, false, mods, physical == Key::None ? key : physical};
}

constexpr Modifiers kCtrl{.ctrl = true};
constexpr Modifiers kAlt{.alt = true};
constexpr Modifiers kCtrlShift{.ctrl = true, .shift = true};
// Designated initialisers must follow the order of declaration, so shift comes before alt here but
// after it in the HeldModifiers below.
constexpr Modifiers kAltShift{.shift = true, .alt = true};
constexpr Modifiers kCtrlAlt{.ctrl = true, .alt = true};
constexpr Modifiers kCtrlAltShift{.ctrl = true, .shift = true, .alt = true};

TEST(Shortcuts, RequiredModifiersFollowTheGlyphTable) {
    struct Case {
        Chord chord;
        HeldModifiers want;
    };
    const HeldModifiers alt{.alt = true}, ctrl{.ctrl = true}, ctrl_shift{.ctrl = true, .shift = true},
        alt_shift{.alt = true, .shift = true}, all{.ctrl = true, .alt = true, .shift = true};
    // A chord is a key, then opt, then shift. A plain arrow or digit such as 3 asks for Alt, while
    // punctuation and 0 ask for Ctrl, and letters and Enter for Ctrl+Shift. With shift, letters
    // and Enter move to Alt+Shift but the Up arrow to Ctrl+Shift. With opt, Down needs Alt+Shift
    // and M all three, as do both flags together.
    const Case cases[] = {
        {{Key::Left}, alt},        {{Key::Num3}, alt},          {{Key::Comma}, ctrl},
        {{Key::Minus}, ctrl},      {{Key::Plus}, ctrl},         {{Key::Equals}, ctrl},
        {{Key::Num0}, ctrl},       {{Key::T}, ctrl_shift},      {{Key::Enter}, ctrl_shift},
        {{Key::Up, false, true}, ctrl_shift},                   {{Key::T, false, true}, alt_shift},
        {{Key::Enter, false, true}, alt_shift},                 {{Key::Down, true, false}, alt_shift},
        {{Key::M, true, false}, all},                           {{Key::Left, true, true}, all},
        {{Key::M, true, true}, all},
    };
    for (const auto& c : cases)
        EXPECT_EQ(required_modifiers(c.chord), c.want) << static_cast<int>(c.chord.key) << c.chord.opt << c.chord.shift;
}

TEST(Shortcuts, WhichPressesMatch) {
    struct Case {
        const char* what;
        Chord chord;
        ev::Key event;
        bool matches;
    };
    // An extra Alt is let through but an extra Ctrl is not: otherwise Ctrl+Alt+Shift+T would match
    // both the plain T chord and the shifted one. The key may match by its label or by its
    // position, so one of the two is enough on another keyboard layout.
    const Case cases[] = {
        {"Ctrl+Shift+T is ⌘T", {Key::T}, press(Key::T, kCtrlShift), true},
        {"an extra Alt is allowed", {Key::T}, press(Key::T, kCtrlAltShift), true},
        {"Ctrl+Alt+T lacks Shift", {Key::T}, press(Key::T, kCtrlAlt), false},
        {"Alt+Shift+T is ⌘⇧T", {Key::T, false, true}, press(Key::T, kAltShift), true},
        {"Ctrl must be up when not required", {Key::T, false, true}, press(Key::T, kCtrlAltShift), false},
        {"the platform command key counts as Ctrl", {Key::T, false, true},
         press(Key::T, {.shift = true, .alt = true, .mac_cmd = true}), false},
        {"Alt+3 is ⌘3", {Key::Num3}, press(Key::Num3, kAlt), true},
        {"Ctrl+= is ⌘=", {Key::Equals}, press(Key::Equals, kCtrl), true},
        {"a physical T on another layout", {Key::T}, press(Key::Z, kCtrlShift, Key::T), true},
        {"the label alone on a moved key", {Key::T}, press(Key::T, kCtrlShift, Key::Y), true},
        {"neither label nor position", {Key::T}, press(Key::Y, kCtrlShift, Key::Z), false},
    };
    for (const auto& c : cases) {
        InputFrame in;
        in.events.emplace_back(c.event);
        EXPECT_EQ(consume_shortcut(in, c.chord), c.matches) << c.what;
        // The event must be blanked exactly when the call reports a match; a refused press stays
        // for whoever reads the frame next.
        EXPECT_EQ(std::holds_alternative<std::monostate>(in.events[0]), c.matches) << c.what;
    }
    // A release never matches.
    InputFrame in;
    ev::Key up = press(Key::T, kCtrlShift);
    up.pressed = false;
    in.events.emplace_back(up);
    EXPECT_FALSE(consume_shortcut(in, {Key::T}));
}

TEST(Shortcuts, AltChordsTakeTheTypedCharacterWithThem) {
    InputFrame in;
    in.events.emplace_back(press(Key::Num3, kAlt));
    in.events.emplace_back(ev::Text{"3"});
    in.events.emplace_back(ev::Text{"x"});
    // Alt+3 also arrives as the text "3", which would otherwise be typed into the shell.
    EXPECT_TRUE(consume_shortcut(in, {Key::Num3}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(in.events[0]));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(in.events[1]));
    EXPECT_TRUE(std::holds_alternative<ev::Text>(in.events[2]));  // only the one right after

    // ⌘⇧L is Alt+Shift+L here: the "L" it types must not reach the shell.
    InputFrame shifted;
    shifted.events.emplace_back(press(Key::L, kAltShift));
    shifted.events.emplace_back(ev::Text{"L"});
    EXPECT_TRUE(consume_shortcut(shifted, {Key::L, false, true}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(shifted.events[1]));

    // Ctrl chords type nothing, so a text event after one is the user's own.
    InputFrame other;
    other.events.emplace_back(press(Key::T, kCtrlShift));
    other.events.emplace_back(ev::Text{"T"});
    EXPECT_TRUE(consume_shortcut(other, {Key::T}));
    EXPECT_TRUE(std::holds_alternative<ev::Text>(other.events[1]));

    // Ctrl+= is typed as "=" with Ctrl held: the size changes, nothing is typed.
    InputFrame bigger;
    bigger.events.emplace_back(press(Key::Equals, Modifiers{.ctrl = true}));
    bigger.events.emplace_back(ev::Text{"=", Modifiers{.ctrl = true}});
    EXPECT_TRUE(consume_shortcut(bigger, {Key::Equals}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(bigger.events[1]));
}

// An input method may hand a key's text over in the next batch of events, and
// so the next frame: the chord's text still goes with it, and only that.
TEST(Shortcuts, AChordsTextThatComesInTheNextFrameGoesWithIt) {
    struct Case {
        const char* what;
        ev::Key chord_press;
        Chord chord;
        std::vector<InputEvent> next_frame;
        bool first_dropped;
    };
    // Whether text is waited for depends on the chord: Alt+1 and Ctrl+= can type a character,
    // Ctrl+Shift+T and Alt+Left cannot. The second case shows that another key press ends the
    // wait, so the "1" behind it is kept.
    const Case cases[] = {
        {"Alt+1, then its text", press(Key::Num1, kAlt), {Key::Num1}, {ev::Text{"1", kAlt}, ev::Text{"x"}}, true},
        {"Alt+1, then a key first: the text after it is the user's", press(Key::Num1, kAlt), {Key::Num1},
         {press(Key::X, {}), ev::Text{"1", kAlt}}, false},
        {"Ctrl+=, then its text typed with Ctrl", press(Key::Equals, Modifiers{.ctrl = true}), {Key::Equals},
         {ev::Text{"=", Modifiers{.ctrl = true}}}, true},
        {"Ctrl+Shift+T types nothing: a text after it is the user's", press(Key::T, kCtrlShift), {Key::T},
         {ev::Text{"t"}}, false},
        {"Alt+Left types nothing: a text after it is the user's", press(Key::Left, kAlt), {Key::Left},
         {ev::Text{"a", kAlt}}, false},
    };
    for (const Case& c : cases) {
        InputFrame in;
        in.events.emplace_back(c.chord_press);
        ASSERT_TRUE(consume_shortcut(in, c.chord)) << c.what;
        // The same InputFrame is used on purpose: clearing its events leaves the remembered chord
        // in place, while a new frame object would know of none.
        in.clear_events();
        drop_late_chord_text(in);  // a frame with nothing in it keeps the wait
        in.events = c.next_frame;
        drop_late_chord_text(in);
        EXPECT_EQ(std::holds_alternative<std::monostate>(in.events[0]), c.first_dropped) << c.what;
        for (std::size_t i = 1; i < in.events.size(); ++i)
            EXPECT_FALSE(std::holds_alternative<std::monostate>(in.events[i])) << c.what << ": only the first";
        // The wait ends with the first event: a later frame's text is the user's.
        in.events = {ev::Text{"1", kAlt}};
        // This text looks just like a late one from Alt+1, so it would vanish if the wait were
        // still on.
        drop_late_chord_text(in);
        EXPECT_TRUE(std::holds_alternative<ev::Text>(in.events[0])) << c.what;
    }
}

// An input method may hand the text over once the key has come up, in the
// same batch or a later one: it is still the chord's, and it is kept for the
// interface's fields to forget.
TEST(Shortcuts, AChordsTextAfterItsKeyCameUpGoesWithIt) {
    // The release of the chord's own key; unlike a press of another key, it must not end the wait.
    const ev::Key up{Key::E, false, false, kAltShift, Key::E};
    struct Case {
        const char* what;
        std::vector<InputEvent> with_the_key, next_frame;
    };
    const Case cases[] = {
        {"in the key's batch", {up, ev::Text{"E"}, ev::Text{"h"}}, {}},
        {"in the next batch", {up}, {ev::Text{"E"}, ev::Text{"h"}}},
        {"in the next batch, after the release", {}, {up, ev::Text{"E"}, ev::Text{"h"}}},
    };
    for (const Case& c : cases) {
        InputFrame in;
        in.events.emplace_back(press(Key::E, kAltShift));
        in.events.insert(in.events.end(), c.with_the_key.begin(), c.with_the_key.end());
        ASSERT_TRUE(consume_shortcut(in, {Key::E, false, true})) << c.what;
        // Copied before the frame is cleared, so that the texts surviving in both frames can be
        // joined below.
        std::vector<InputEvent> left = in.events;
        in.clear_events();
        in.events = c.next_frame;
        drop_late_chord_text(in);
        left.insert(left.end(), in.events.begin(), in.events.end());
        std::string typed;
        for (const auto& e : left)
            if (const auto* t = std::get_if<ev::Text>(&e)) typed += t->text;
        // The chord's "E" is gone wherever it arrived, and the user's "h" behind it is kept.
        EXPECT_EQ(typed, "h") << c.what;
        EXPECT_EQ(in.chord_text, "E") << c.what;
    }
}

TEST(Shortcuts, TwoPressesInOneFrameAreBothTaken) {
    InputFrame in;
    in.events.emplace_back(press(Key::T, kCtrlShift));
    in.events.emplace_back(press(Key::T, kCtrlShift));
    // A single call takes both presses and still answers true once, so the action runs once for
    // that frame.
    EXPECT_TRUE(consume_shortcut(in, {Key::T}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(in.events[0]));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(in.events[1]));
    EXPECT_FALSE(consume_shortcut(in, {Key::T}));
}

TEST(Shortcuts, DoubleTapWindowIs350Milliseconds) {
    using namespace std::chrono;
    // An hour past the clock's zero, so the first press cannot be confused with a zero time.
    const auto t0 = DoubleTap::Clock::time_point{} + hours(1);
    struct Case {
        nanoseconds gap;
        bool second_is_double;
    };
    // The limit itself is outside: one nanosecond less than 350 ms still counts as a double tap.
    const Case cases[] = {{milliseconds(349), true}, {nanoseconds(349'999'999), true},
                          {milliseconds(350), false}, {milliseconds(351), false}};
    for (const auto& c : cases) {
        DoubleTap tap;
        EXPECT_FALSE(tap.press(0, t0));
        EXPECT_EQ(tap.press(0, t0 + c.gap), c.second_is_double) << c.gap.count();
    }
    // The press at 10 ms is quick enough but has another direction, so it becomes a new first tap,
    // which the one at 20 ms completes. The press at 30 ms then finds nothing to pair with.
    DoubleTap tap;
    EXPECT_FALSE(tap.press(0, t0));
    EXPECT_FALSE(tap.press(1, t0 + milliseconds(10)));  // another direction starts afresh
    EXPECT_TRUE(tap.press(1, t0 + milliseconds(20)));
    EXPECT_TRUE(tap.empty());                          // a double tap clears the memory
    EXPECT_FALSE(tap.press(1, t0 + milliseconds(30)));
}

TEST(Shortcuts, KonamiSequenceSlidesOverTenCodes) {
    const Key seq[] = {Key::Up, Key::Up, Key::Down, Key::Down, Key::Left, Key::Right, Key::Left, Key::Right, Key::B, Key::A};
    KonamiBuffer buffer;
    InputFrame noise;
    // This A is one of the six keys and is stored, so the buffer holds a wrong code before the
    // sequence begins. The tenth key matches only because the oldest code has slid out.
    noise.events.emplace_back(press(Key::A, {}));
    noise.events.emplace_back(press(Key::X, {}));  // not one of the six keys: ignored
    EXPECT_FALSE(buffer.feed(noise));
    bool done = false;
    for (Key k : seq) {
        InputFrame in;
        in.events.emplace_back(press(k, {}));
        // Overwritten on each turn, so the check after the loop sees the answer to the last key.
        done = buffer.feed(in);
    }
    EXPECT_TRUE(done);
    // A match empties the buffer, so the next one needs all ten keys again.
    EXPECT_TRUE(buffer.codes().empty());
    EXPECT_LE(buffer.codes().size(), KonamiBuffer::kLength);
}

} // namespace
} // namespace tallowin::app
