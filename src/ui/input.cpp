/*
 * Turns SDL events into the program's own input events, collected in an InputFrame.
 * translate_event appends to the frame's list and also updates its running state, such as
 * modifiers, pointer and scroll. Events must come in the order SDL gave them, since text and mouse
 * buttons take their modifiers from the last key event. hold_after_first_chord splits a filled
 * list around a shortcut, so that it keeps its place among the other input.
 */
#include "ui/input.hpp"

#include "base/log.hpp"

#include <SDL.h>

namespace tallowin::app {

Key key_from_sdl(std::int32_t keycode) {
    // Each range relies on Key listing its members in the same unbroken order as SDL: SDLK_c is
    // SDLK_a + 2, which gives Key::A + 2, Key::C.
    if (keycode >= SDLK_a && keycode <= SDLK_z)
        return static_cast<Key>(static_cast<int>(Key::A) + (keycode - SDLK_a));
    if (keycode >= SDLK_0 && keycode <= SDLK_9)
        return static_cast<Key>(static_cast<int>(Key::Num0) + (keycode - SDLK_0));
    if (keycode >= SDLK_F1 && keycode <= SDLK_F12)
        return static_cast<Key>(static_cast<int>(Key::F1) + (keycode - SDLK_F1));
    // A range of its own, as SDL's codes for F13 to F24 do not follow on from F12.
    if (keycode >= SDLK_F13 && keycode <= SDLK_F24)
        return static_cast<Key>(static_cast<int>(Key::F13) + (keycode - SDLK_F13));
    switch (keycode) {
    case SDLK_SPACE: return Key::Space;
    case SDLK_RETURN: case SDLK_KP_ENTER: case SDLK_RETURN2: return Key::Enter;
    case SDLK_TAB: return Key::Tab;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_INSERT: return Key::Insert;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_HOME: return Key::Home;
    case SDLK_END: return Key::End;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_UP: return Key::Up;
    case SDLK_DOWN: return Key::Down;
    case SDLK_LEFT: return Key::Left;
    case SDLK_RIGHT: return Key::Right;
    case SDLK_MINUS: case SDLK_KP_MINUS: return Key::Minus;
    case SDLK_EQUALS: return Key::Equals;
    case SDLK_PLUS: case SDLK_KP_PLUS: return Key::Plus;
    case SDLK_COMMA: return Key::Comma;
    case SDLK_PERIOD: return Key::Period;
    case SDLK_SLASH: return Key::Slash;
    case SDLK_BACKSLASH: return Key::Backslash;
    case SDLK_LEFTBRACKET: return Key::LeftBracket;
    case SDLK_RIGHTBRACKET: return Key::RightBracket;
    case SDLK_SEMICOLON: return Key::Semicolon;
    case SDLK_QUOTE: return Key::Quote;
    case SDLK_BACKQUOTE: return Key::Backtick;
    default: return Key::None;
    }
}

// Names a key by its place on the keyboard, whatever the layout: on a French layout the key that
// types q sits at SDL_SCANCODE_A, so it is Key::Q by keycode and Key::A here. Fewer keys are known
// here than by keycode.
Key key_from_scancode(int scancode) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return static_cast<Key>(static_cast<int>(Key::A) + (scancode - SDL_SCANCODE_A));
    // SDL orders the digit row 1…9 then 0.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        return static_cast<Key>(static_cast<int>(Key::Num1) + (scancode - SDL_SCANCODE_1));
    switch (scancode) {
    case SDL_SCANCODE_0: return Key::Num0;
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return Key::Enter;
    case SDL_SCANCODE_UP: return Key::Up;
    case SDL_SCANCODE_DOWN: return Key::Down;
    case SDL_SCANCODE_LEFT: return Key::Left;
    case SDL_SCANCODE_RIGHT: return Key::Right;
    case SDL_SCANCODE_MINUS: case SDL_SCANCODE_KP_MINUS: return Key::Minus;
    case SDL_SCANCODE_EQUALS: return Key::Equals;
    case SDL_SCANCODE_KP_PLUS: return Key::Plus;
    case SDL_SCANCODE_COMMA: return Key::Comma;
    case SDL_SCANCODE_LEFTBRACKET: return Key::LeftBracket;
    case SDL_SCANCODE_RIGHTBRACKET: return Key::RightBracket;
    default: return Key::None;
    }
}

namespace {

Modifiers mods_from_sdl(std::uint16_t mod) {
    // The masks cover the left and the right key, so either one counts. The GUI key is not read,
    // so mac_cmd stays false.
    return {.ctrl = (mod & KMOD_CTRL) != 0,
            .shift = (mod & KMOD_SHIFT) != 0,
            .alt = (mod & KMOD_ALT) != 0,
            .mac_cmd = false};
}

std::optional<PointerButton> button_from_sdl(std::uint8_t b) {
    switch (b) {
    case SDL_BUTTON_LEFT: return PointerButton::Primary;
    case SDL_BUTTON_RIGHT: return PointerButton::Secondary;
    case SDL_BUTTON_MIDDLE: return PointerButton::Middle;
    case SDL_BUTTON_X1: return PointerButton::Back;
    case SDL_BUTTON_X2: return PointerButton::Forward;
    default: return std::nullopt;
    }
}

} // namespace

// Cuts the list at the first pressed chord and returns the rest for a later frame. From text,
// Ctrl+T, b the frame keeps the text and the chord is returned with b; called on those, it keeps
// Ctrl+T and returns b. Only the list is cut; the frame's other state stays as it is.
std::vector<InputEvent> hold_after_first_chord(InputFrame& frame) {
    auto& events = frame.events;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto* key = std::get_if<ev::Key>(&events[i]);
        // Releases do not count, nor do keys pressed with Shift alone, which are ordinary typing.
        if (!key || !key->pressed || !(key->mods.ctrl || key->mods.alt || key->mods.mac_cmd)) continue;
        // Shortcuts run before the tiles see a frame's keys: what came before
        // the chord goes first, in a frame of its own; the chord opens the next.
        std::size_t cut = i;
        // A chord already in front must stay, or the frame would be left empty and the same events
        // held again each time. Text right behind it stays too, as it may be what the chord typed.
        if (cut == 0) {
            cut = 1;
            if (cut < events.size() && std::holds_alternative<ev::Text>(events[cut])) ++cut;
        }
        std::vector<InputEvent> held(std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(cut)),
                                     std::make_move_iterator(events.end()));
        // The tail has been moved from, so its emptied events must go.
        events.resize(cut);
        return held;
    }
    return {};
}

void translate_event(const SDL_Event& e, InputFrame& frame, const ClipboardReader& clipboard) {
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const Modifiers mods = mods_from_sdl(e.key.keysym.mod);
        frame.modifiers = mods;
        // Kept apart from mods.alt, which is set by either Alt key; text events need to tell the
        // two apart.
        frame.left_alt = (e.key.keysym.mod & KMOD_LALT) != 0;
        const Key key = key_from_sdl(e.key.keysym.sym);
        const bool pressed = e.type == SDL_KEYDOWN;
        // The platform's copy, cut and paste shortcuts arrive as requests, not keys.
        if (pressed && mods.ctrl && !mods.alt) {
            // Shift is not tested, so Ctrl+Shift+C copies too. The press gives no key event, but
            // the release still arrives as one.
            if (key == Key::C) { frame.events.emplace_back(ev::Copy{}); return; }
            if (key == Key::X) { frame.events.emplace_back(ev::Cut{}); return; }
        }
        // Ctrl+V without Shift is not a paste here and goes on as an ordinary key.
        const bool paste = (key == Key::V && mods.ctrl && mods.shift && !mods.alt) ||
                           (key == Key::Insert && mods.shift && !mods.ctrl && !mods.alt);
        if (pressed && paste) {
            // Without a reader the press is dropped, with neither a paste nor a key event.
            if (!clipboard) return;
            auto text = clipboard();
            if (!text) {
                base::log::warn("tallowin::tab", "clipboard read failed: {}", text.error().message);
                // A paste that brings no text is still sent, with the reason in its second field,
                // so the receiver can tell why nothing came.
                frame.events.emplace_back(ev::Paste{{}, text.error().message});
                return;
            }
            if (text->empty()) {
                base::log::debug("tallowin::tab", "paste :: the clipboard holds no text");
                frame.events.emplace_back(ev::Paste{{}, "the clipboard holds no text"});
            } else {
                frame.events.emplace_back(ev::Paste{std::move(*text), {}});
            }
            return;
        }
        const Key physical = key_from_scancode(e.key.keysym.scancode);
        // Both must be unknown to drop the key: on a Russian layout a letter has no Key by keycode
        // but still has one by place.
        if (key == Key::None && physical == Key::None) return;
        frame.events.emplace_back(ev::Key{key, pressed, e.key.repeat != 0, mods, physical});
        return;
    }
    case SDL_TEXTINPUT:
    {
        // The right Alt is AltGr on many layouts and helps type characters such as @, so only the
        // left Alt counts as Alt for text.
        Modifiers typed_with = frame.modifiers;
        typed_with.alt = frame.left_alt;
        frame.events.emplace_back(ev::Text{std::string(e.text.text), typed_with});
        return;
    }
    case SDL_TEXTEDITING:
        frame.events.emplace_back(ev::Composition{std::string(e.edit.text)});
        return;
    case SDL_MOUSEMOTION: {
        const Vec2f pos{static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)};
        frame.pointer = pos;
        frame.pointer_outside = false;
        frame.events.emplace_back(ev::PointerMoved{pos});
        return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        auto button = button_from_sdl(e.button.button);
        // Buttons with no counterpart are dropped before the pointer state is touched.
        if (!button) return;
        const Vec2f pos{static_cast<float>(e.button.x), static_cast<float>(e.button.y)};
        const bool pressed = e.type == SDL_MOUSEBUTTONDOWN;
        frame.pointer = pos;
        frame.pointer_outside = false;
        if (*button == PointerButton::Primary) {
            frame.primary_down = pressed;
            // Set on the press only, so it still tells where a drag began after the button is
            // released.
            if (pressed) frame.press_origin = pos;
        }
        frame.events.emplace_back(ev::Button{*button, pressed, pos, e.button.clicks, frame.modifiers});
        return;
    }
    case SDL_MOUSEWHEEL: {
        float dx = e.wheel.preciseX, dy = e.wheel.preciseY;
        // The system has reversed the direction, so both axes are turned back before use.
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) { dx = -dx; dy = -dy; }
        const Vec2f delta{-dx * kPointsPerWheelStep, dy * kPointsPerWheelStep};
        // The frame sums all its wheel steps while the list keeps each one, so a reader should use
        // one or the other, not add them.
        frame.scroll.x += delta.x;
        frame.scroll.y += delta.y;
        frame.events.emplace_back(ev::Wheel{delta});
        return;
    }
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED: frame.events.emplace_back(ev::Focus{true}); return;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            frame.events.emplace_back(ev::Focus{false});
            // A release that happens while another window has the focus may never arrive, and the
            // button would seem held from then on.
            frame.primary_down = false;
            return;
        case SDL_WINDOWEVENT_LEAVE:
            frame.pointer.reset();
            frame.pointer_outside = true;
            return;
        case SDL_WINDOWEVENT_CLOSE: frame.close_requested = true; return;
        default: return;
        }
    case SDL_QUIT:
        frame.close_requested = true;
        return;
    case SDL_DROPFILE:
        // The path is ours to free, whoever handles it.
        if (e.drop.file) {
            // The path is copied before SDL's string is freed.
            frame.dropped_files.emplace_back(e.drop.file);
            SDL_free(e.drop.file);
        }
        return;
    default:
        return;
    }
}

} // namespace tallowin::app
