/*
 * Drives the terminal's key handling with synthetic SDL events and compares the actions that come
 * out. Events pass through translate_event into one InputFrame, and terminal_actions turns that
 * frame into bytes, copies and pastes. SDL reports a key press and the text it types as separate
 * events, so several cases send both to pin down which of them produces the output. The last test
 * checks, on action lists alone, when the view goes back to live.
 */
#include "ui/input.hpp"
#include "ui/term_keys.hpp"
#include "base/log.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace tallowin::app {
namespace {

// The zeroed rest of the event makes it a first press, not a repeat, with no scancode.
SDL_Event key_down(SDL_Keycode sym, std::uint16_t mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event text_input(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // SDL's text field is a fixed array: longer text is cut to fit and still ends in a zero.
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    return e;
}

// Feeds synthetic SDL events through the input layer into the tile's action list.
std::vector<TermAction> actions_for(std::initializer_list<SDL_Event> events,
                                    ClipboardReader clipboard = {}) {
    // The whole list shares one frame, so a key and the text after it are seen as typed together.
    // Without a clipboard argument the reader is an empty function.
    InputFrame frame;
    for (const SDL_Event& e : events) translate_event(e, frame, clipboard);
    return terminal_actions(frame);
}

std::string bytes_for(SDL_Keycode sym, std::uint16_t mod) {
    auto actions = actions_for({key_down(sym, mod)});
    if (actions.empty()) return "<none>";
    EXPECT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, TermAction::Kind::Bytes);
    return actions[0].data;
}

TEST(TerminalKeys, TableThroughTheInputLayer) {
    struct Case {
        SDL_Keycode sym;
        std::uint16_t mod;
        std::string bytes;
    };
    // Ctrl with a letter or bracket keeps the low five bits of its code: a is 0x61 and gives 0x01,
    // [ is 0x5b and gives 0x1b, the same byte as Escape. For the modified keys, Ctrl+Alt+Up is 1 +
    // 4 + 2 = 7 and F12 with all three is 8. F1 changes form as well: plain it is ESC O P, with a
    // modifier ESC [ 1 ; n P.
    const Case cases[] = {
        {SDLK_a, KMOD_LCTRL, "\x01"},
        {SDLK_z, KMOD_LCTRL, "\x1a"},
        {SDLK_LEFTBRACKET, KMOD_LCTRL, "\x1b"},
        {SDLK_BACKSLASH, KMOD_LCTRL, "\x1c"},
        {SDLK_RIGHTBRACKET, KMOD_LCTRL, "\x1d"},
        {SDLK_SPACE, KMOD_LCTRL, "<none>"},
        {SDLK_1, KMOD_LCTRL, "<none>"},
        {SDLK_v, KMOD_LCTRL, "\x16"},  // vim's block mode, bash's quoted insert
        {SDLK_UP, KMOD_NONE, "\x1b[A"},
        // Modified keys in xterm's forms: 1 + Shift 1 + Alt 2 + Ctrl 4.
        {SDLK_UP, KMOD_LSHIFT, "\x1b[1;2A"},
        {SDLK_UP, KMOD_LALT, "\x1b[1;3A"},
        {SDLK_UP, KMOD_LCTRL, "\x1b[1;5A"},
        {SDLK_UP, KMOD_LCTRL | KMOD_LALT, "\x1b[1;7A"},
        {SDLK_LEFT, KMOD_LCTRL, "\x1b[1;5D"},
        {SDLK_RIGHT, KMOD_LCTRL | KMOD_LSHIFT, "\x1b[1;6C"},
        {SDLK_HOME, KMOD_LSHIFT, "\x1b[1;2H"},
        {SDLK_END, KMOD_LCTRL, "\x1b[1;5F"},
        {SDLK_DELETE, KMOD_LCTRL, "\x1b[3;5~"},
        {SDLK_PAGEDOWN, KMOD_LSHIFT, "\x1b[6;2~"},
        {SDLK_F3, KMOD_LSHIFT, "\x1b[1;2R"},
        {SDLK_F1, KMOD_LCTRL, "\x1b[1;5P"},
        {SDLK_F5, KMOD_NONE, "\x1b[15~"},
        {SDLK_F5, KMOD_LALT, "\x1b[15;3~"},
        {SDLK_F12, KMOD_LSHIFT | KMOD_LALT | KMOD_LCTRL, "\x1b[24;8~"},
        {SDLK_F1, KMOD_NONE, "\x1bOP"},
        {SDLK_F12, KMOD_NONE, "\x1b[24~"},
        {SDLK_F13, KMOD_NONE, "<none>"},
        {SDLK_TAB, KMOD_LSHIFT, "\x1b[Z"},
        {SDLK_TAB, KMOD_LALT, "\x1b\t"},
        {SDLK_BACKSPACE, KMOD_LALT, "\x1b\x7f"},
        {SDLK_RETURN, KMOD_LALT, "\x1b\r"},
        {SDLK_RETURN, KMOD_NONE, "\r"},
        {SDLK_BACKSPACE, KMOD_NONE, "\x7f"},
        {SDLK_DELETE, KMOD_NONE, "\x1b[3~"},
        {SDLK_PAGEUP, KMOD_NONE, "\x1b[5~"},
        {SDLK_ESCAPE, KMOD_NONE, "\x1b"},
        {SDLK_a, KMOD_NONE, "<none>"},  // letters come from text events
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes_for(c.sym, c.mod), c.bytes) << SDL_GetKeyName(c.sym) << " mod " << c.mod;
}

TEST(TerminalKeys, CopyCutPasteRequests) {
    // Ctrl+C: copy-or-interrupt; with Shift a plain copy, which never interrupts.
    EXPECT_EQ(actions_for({key_down(SDLK_c, KMOD_LCTRL)}),
              (std::vector<TermAction>{{TermAction::Kind::CopyOrInterrupt, {}}}));
    EXPECT_EQ(actions_for({key_down(SDLK_c, KMOD_LCTRL | KMOD_LSHIFT)}),
              (std::vector<TermAction>{{TermAction::Kind::Copy, {}}}));
    // There is no cut request: Ctrl+X sends its control byte, 0x78 cut to 0x18, for the program to
    // act on.
    EXPECT_EQ(actions_for({key_down(SDLK_x, KMOD_LCTRL)}),
              (std::vector<TermAction>{{TermAction::Kind::Bytes, "\x18"}}));
    // The paste action carries the text itself, so the clipboard is read while the events are
    // handled, not when the action is carried out.
    const ClipboardReader clipboard = [] { return base::Result<std::string>("pasted"); };
    const std::vector<TermAction> paste{{TermAction::Kind::Paste, "pasted"}};
    EXPECT_EQ(actions_for({key_down(SDLK_v, KMOD_LCTRL | KMOD_LSHIFT)}, clipboard), paste);
    EXPECT_EQ(actions_for({key_down(SDLK_INSERT, KMOD_LSHIFT)}, clipboard), paste);
    // Without Shift the key belongs to the program, even with a clipboard at hand.
    EXPECT_EQ(actions_for({key_down(SDLK_v, KMOD_LCTRL)}, clipboard),
              (std::vector<TermAction>{{TermAction::Kind::Bytes, "\x16"}}));
}

TEST(TerminalKeys, AltPrefixesTypedTextWithEscape) {
    // The key event alone gives no action; it makes the text that follows start with an escape.
    // The literal is split because b is a hex digit: written together, "\x1bb" would be read as
    // one escape sequence.
    EXPECT_EQ(actions_for({key_down(SDLK_b, KMOD_LALT), text_input("b")}),
              (std::vector<TermAction>{{TermAction::Kind::Bytes, "\x1b" "b"}}));
    // Shift adds nothing of its own, since the text already holds the capital.
    EXPECT_EQ(actions_for({key_down(SDLK_b, KMOD_LALT | KMOD_LSHIFT), text_input("B")}),
              (std::vector<TermAction>{{TermAction::Kind::Bytes, "\x1b" "B"}}));
    // The right Alt is AltGr on many layouts: what it types is the text.
    EXPECT_EQ(actions_for({key_down(SDLK_q, KMOD_RALT), text_input("@")}),
              (std::vector<TermAction>{{TermAction::Kind::Bytes, "@"}}));
    // Without Alt, and once Alt is let go, text is the text.
    EXPECT_EQ(actions_for({key_down(SDLK_b, KMOD_NONE), text_input("b")}),
              (std::vector<TermAction>{{TermAction::Kind::Bytes, "b"}}));
    // The second key press, made without Alt, cancels the escape that the first one set up.
    EXPECT_EQ(actions_for({key_down(SDLK_b, KMOD_LALT), key_down(SDLK_c, KMOD_NONE), text_input("c")}),
              (std::vector<TermAction>{{TermAction::Kind::Bytes, "c"}}));
    // Ctrl with a digit or = sends nothing, though X11 types the character.
    EXPECT_EQ(actions_for({key_down(SDLK_EQUALS, KMOD_LCTRL), text_input("=")}), std::vector<TermAction>{});
}

TEST(TerminalKeys, ClipboardFailureIsLoggedAndDropsThePaste) {
    std::vector<std::string> lines;
    // The listener writes into a local vector, so it has to be removed before the test returns.
    // That happens ahead of the checks because a failed ASSERT leaves the function early.
    const int id = base::log::add_listener(
        [&](base::log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
    auto actions = actions_for({key_down(SDLK_v, KMOD_LCTRL | KMOD_LSHIFT)},
                               [] { return base::Result<std::string>(base::fail("no owner")); });
    base::log::remove_listener(id);
    EXPECT_TRUE(actions.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "clipboard read failed: no owner");
}

// The line end inside the first text is dropped, leaving "ab", and the last text is nothing but a
// line end, so it gives no action. Only the Return key sends "\r", and it stays behind the text
// typed before it.
TEST(TerminalKeys, TextLosesLineEndsAndKeepsOrder) {
    auto actions = actions_for({text_input("a\r\nb"), key_down(SDLK_RETURN, KMOD_NONE), text_input("\n")});
    EXPECT_EQ(actions, (std::vector<TermAction>{{TermAction::Kind::Bytes, "ab"},
                                                {TermAction::Kind::Bytes, "\r"}}));
}

TEST(TerminalKeys, ConsumedEventsAreNotSeen) {
    InputFrame frame;
    translate_event(key_down(SDLK_t, KMOD_LCTRL | KMOD_LSHIFT), frame, {});
    translate_event(key_down(SDLK_x, KMOD_NONE), frame, {});
    translate_event(text_input("x"), frame, {});
    // Index 0 is the chord, the first event translated. The x after it still arrives, so consuming
    // one event does not silence the rest of the frame.
    frame.consume(0);
    EXPECT_EQ(terminal_actions(frame), (std::vector<TermAction>{{TermAction::Kind::Bytes, "x"}}));
}

TEST(TerminalKeys, ReturnToLiveRule) {
    using K = TermAction::Kind;
    // The flag settles what CopyOrInterrupt counts as: with true it leaves the view where it is,
    // with false it returns to live. A plain copy leaves it alone.
    EXPECT_FALSE(actions_return_to_live({{K::Copy, {}}}, false));
    EXPECT_FALSE(actions_return_to_live({{K::CopyOrInterrupt, {}}}, true));
    EXPECT_TRUE(actions_return_to_live({{K::CopyOrInterrupt, {}}}, false));
    // One action that sends bytes is enough, even next to a copy.
    EXPECT_TRUE(actions_return_to_live({{K::Copy, {}}, {K::Bytes, "a"}}, true));
}

} // namespace
} // namespace tallowin::app
