#pragma once
// The kestrin store window: the included kestrins, the Meridel's and the
// public catalog, each kestrin a row with what it does in plain words and
// the buttons its state allows. What the rows say is decided in
// kestrin/store_rows.hpp; this draws it and reports the one action chosen.

#include "kestrin/store_rows.hpp"

#include <filesystem>
#include <span>

namespace tallowin::views::kestrin_store {

// Draws the dimmed backdrop and the window for one frame on a screen of that
// size (pixels). Only `pending_removal` and `open` of the state change here.
[[nodiscard]] kestrin::StoreAction kestrin_store_ui(float screen_width, float screen_height,
                                                    std::span<const kestrin::IncludedKestrin> included,
                                                    kestrin::KestrinStoreState& state,
                                                    const std::filesystem::path& included_folder);

} // namespace tallowin::views::kestrin_store
