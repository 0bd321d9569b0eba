#pragma once
// The viewer tile's header row and body: a picture (fit or 1:1, with its
// caption), a Markdown document or plain text. Window thread only.

#include "viewer/doc.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::viewer {

// The glyph and the path shown in the header: "🖼  ~/p.png", "M↓  (in-memory)".
[[nodiscard]] std::string header_text(const ViewerDoc& doc);

// The header row: the label, and for pictures the fit button at its right end.
void viewer_header(ViewerDoc& doc);

// The picture toolbar's button: "1:1" while fit is on, "fit" while it is off.
void viewer_fit_button(bool& fit);

// Hands a link the user clicked to the desktop; tests replace it.
using LinkOpener = std::function<void(const std::string& url)>;
void set_link_opener(LinkOpener opener);

// The body, inside the tile's scroll area; `text_size` is the tab's font size.
void viewer_ui(ViewerDoc& doc, float text_size);

// The whole tile: header, separator, and the body in a scroll area both ways.
void viewer_tile(ViewerDoc& doc, float text_size);

// Draws the document's blocks (laid out again only when the width, the text
// size or the fonts changed), only those inside the visible part.
void markdown_ui(MarkdownContent& doc, float text_size);

} // namespace tallowin::viewer
