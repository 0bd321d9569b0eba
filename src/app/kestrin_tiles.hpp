#pragma once
// Between the kestrin tiles and the kestrin host's local source: which
// kestrins the tiles run from their folders, and each build handed to the
// tiles of its kestrin.

#include "kestrin/folder_for.hpp"

namespace tallowin::app {

class App;

// Opens the kestrin's tab (App::open_kestrin_tab).
[[nodiscard]] kestrin::OpenKestrin kestrin_opener(App& app);

// The builds the host loaded since the last frame, to every tile of their kestrin.
void deliver_kestrin_builds(App& app);

// Every frame: the window's state to each kestrin tile, and the grants and
// folder reads its outbox asks for.
void drive_kestrin_tiles(App& app, bool window_focused, bool window_hidden);

// The tiles' kestrins to the host when they changed; each new one loads now.
void hand_over_watched_kestrins(App& app);

} // namespace tallowin::app
