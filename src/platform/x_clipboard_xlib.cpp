/*
 * Reads the clipboard's text over an X connection of its own, so the events it waits for and
 * discards are not the caller's. read_x_clipboard asks the selection's owner to store the text as
 * a property on a one-pixel window, waits in next_event for the answer and collects the value with
 * take. A large text comes in pieces, where each deletion of the property asks for the next. The
 * window must be listening for property changes before the request goes out. The handle closes the
 * connection on return, which also destroys the window.
 */
#include "platform/x_clipboard.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <poll.h>

namespace tallowin::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct CloseDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayHandle = std::unique_ptr<Display, CloseDisplay>;

struct FreeX {
    void operator()(unsigned char* p) const { XFree(p); }
};
using XBytes = std::unique_ptr<unsigned char, FreeX>;

// The next event of `type` for `window`, waiting until `deadline`.
std::optional<XEvent> next_event(Display* d, Window window, int type, Clock::time_point deadline) {
    // Events already in Xlib's queue no longer show on the socket, so XPending has to drain the
    // queue before each poll. Events of another type or window are dropped, among them the
    // property change for the first value, which comes before SelectionNotify.
    for (;;) {
        XEvent event;
        while (XPending(d) > 0) {
            XNextEvent(d, &event);
            if (event.type == type && event.xany.window == window) return event;
        }
        // Rounded down to whole milliseconds, so 0.6 ms left already counts as over. A poll cut
        // short by a signal loops and waits only for the rest.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd socket{ConnectionNumber(d), POLLIN, 0};
        if (::poll(&socket, 1, static_cast<int>(left)) < 0 && errno != EINTR) return std::nullopt;
    }
}

struct Property {
    Atom type = 0;
    std::string bytes;
};

// The whole of `property` on `window`, deleted as it is read (which tells an
// incremental owner to send its next piece).
Property take(Display* d, Window window, Atom property) {
    Property out;
    long offset = 0;
    for (;;) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        if (XGetWindowProperty(d, window, property, offset, LONG_MAX / 4, False, AnyPropertyType, &type, &format,
                               &count, &after, &raw) != Success)
            break;
        const XBytes data(raw);
        out.type = type;
        // Xlib hands over 32-bit items as longs: three of them take 24 bytes where a long has 8,
        // though the server holds 12. An absent property has format 0 and adds nothing.
        const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        if (raw != nullptr && unit > 0) out.bytes.append(reinterpret_cast<const char*>(raw), count * unit);
        if (after == 0 || count == 0) break;
        // The offset counts 32-bit units of the property as the server holds it.
        offset += static_cast<long>(count * static_cast<unsigned long>(format / 8) / 4);
    }
    XDeleteProperty(d, window, property);
    XFlush(d);
    return out;
}

} // namespace

base::Result<std::optional<std::string>> read_x_clipboard(const XClipboardRead& how) {
    auto* caller = static_cast<Display*>(how.x_display);
    if (caller == nullptr) return base::fail("the clipboard could not be read: there is no X display");
    const std::string name = DisplayString(caller);
    const DisplayHandle display(XOpenDisplay(name.c_str()));
    if (!display) return base::fail(fmt::format("the clipboard could not be read: the display {} did not answer", name));
    Display* d = display.get();
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    const Atom into = XInternAtom(d, "TALLOWIN_CLIPBOARD", False);
    const Window owner = XGetSelectionOwner(d, clipboard);
    // No owner means empty text, while nullopt is kept for a selection held by the caller's own
    // connection. With base 0x2600000 and mask 0x1fffff, owner 0x2600007 masks to 0x2600000 and is
    // the caller's.
    if (owner == None) return std::string();
    // Every window a connection makes carries its resource base.
    if ((owner & ~caller->resource_mask) == caller->resource_base) return std::nullopt;

    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window, PropertyChangeMask);
    XConvertSelection(d, clipboard, utf8, into, window, CurrentTime);
    XFlush(d);
    const auto waited_too_long = [&] {
        return base::fail(fmt::format("the clipboard could not be read: its owner sent nothing for {} ms",
                                      how.patience.count()));
    };
    const auto too_much = [&] {
        return base::fail(fmt::format("the clipboard holds more than {} MiB of text, more than can be pasted at once",
                                      how.most_bytes >> 20));
    };
    const auto answer = next_event(d, window, SelectionNotify, Clock::now() + how.patience);
    if (!answer) return waited_too_long();
    // An owner that cannot convert to UTF8_STRING answers with no property.
    if (answer->xselection.property == None)
        return base::fail("the clipboard could not be read: what it holds is not text");
    // For an INCR answer the value read here is not text; deleting it is what starts the transfer.
    Property first = take(d, window, into);
    if (first.type != incr) {
        // A limit of 0 means no limit, and a text of exactly most_bytes still passes.
        if (how.most_bytes != 0 && first.bytes.size() > how.most_bytes) return too_much();
        return std::move(first.bytes);
    }
    // Incremental: each new value of the property is the next piece, an empty
    // one the end.
    std::string text;
    for (;;) {
        std::optional<XEvent> changed;
        // The deletion in take raises a PropertyNotify too, with state PropertyDelete, so only new
        // values count. Each wait gets a fresh deadline, so patience bounds a silence and not the
        // whole transfer.
        do {
            changed = next_event(d, window, PropertyNotify, Clock::now() + how.patience);
        } while (changed && (changed->xproperty.atom != into || changed->xproperty.state != PropertyNewValue));
        if (!changed) return waited_too_long();
        Property piece = take(d, window, into);
        if (piece.bytes.empty()) return text;
        text += piece.bytes;
        if (how.most_bytes != 0 && text.size() > how.most_bytes) return too_much();
    }
}

} // namespace tallowin::platform
