#pragma once
// The D-Bus session bus. Without an address for it, a library that wants the
// bus (SDL for the input method and the screen saver, GLib) starts one through
// dbus-launch, forked from whichever thread asks first: a bus daemon is left
// behind, and under AddressSanitizer the fork of a process whose other
// threads hold its locks can hang for ever.

namespace tallowin::platform {

// Whether a session bus may answer: its address is given, or the runtime
// folder has the bus's socket.
[[nodiscard]] bool session_bus_may_answer();

// Without a session bus, gives this process an address that no bus answers,
// so that nothing starts one; the programs it starts do not inherit it. Call
// before any other thread starts.
void keep_session_bus_from_starting();

} // namespace tallowin::platform
