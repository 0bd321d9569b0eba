#pragma once
// Between the kestrin tiles and the kestrin host's local source: which
// kestrins the tiles run from their folders, and each build handed to the
// tiles of its kestrin. What opens a kestrin's tab is App::kestrin_opener
// (kestrin_tiles.cpp).

#include <functional>

namespace tallowin::app {

class TabDeck;
struct Workers;

// The builds the host loaded since the last frame, to every tile of their kestrin.
// `wake` is what a tile that has a new picture calls.
void deliver_kestrin_builds(Workers& workers, TabDeck& tabs, const std::function<void()>& wake);

// The tiles' kestrins to the host when they changed; each new one loads now.
void hand_over_watched_kestrins(Workers& workers, TabDeck& tabs, const std::function<void()>& wake);

// Stops the kestrin of every tile, held (recently closed) tabs' too, and
// waits for each to end: a guest call still running is cut off, and every
// key it wrote is in its store by the time this returns.
void stop_kestrin_tiles(TabDeck& tabs);

} // namespace tallowin::app
