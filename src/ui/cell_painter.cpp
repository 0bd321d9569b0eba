#include "ui/cell_painter.hpp"

#include "ui/box_drawing.hpp"
#include "ui/color_sheet.hpp"
#include "ui/emoji_presentation.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"

#include <imgui.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>

namespace tallowin::app::cells {
namespace {

ImU32 col(Rgba c) { return style::to_imgui(c); }

// std::round to a whole pixel without a library call: a grid rounds a few
// coordinates per cell. Exact for the window's coordinates (well inside ±2³¹).
float round_px(float v) {
    const float t = static_cast<float>(static_cast<int>(v));
    const float f = v - t;
    return f >= 0.5f ? t + 1 : f <= -0.5f ? t - 1 : t;
}

Face face_of(const vt::Cell& cell) {
    const bool bold = cell.has(vt::flag::kBold), italic = cell.has(vt::flag::kItalic);
    return bold && italic ? Face::BoldItalic : bold ? Face::Bold : italic ? Face::Italic : Face::Regular;
}

fonts::Family family_of(Face face) {
    switch (face) {
    case Face::Bold: return fonts::Family::Bold;
    case Face::Italic: return fonts::Family::Italic;
    case Face::BoldItalic: return fonts::Family::BoldItalic;
    case Face::Regular: break;
    }
    return fonts::Family::Monospace;
}

// A base character and its marks as one precomposed character, when Unicode
// has one and the font draws it ("e" + U+0301 is "é").
std::optional<char32_t> composed(char32_t base, std::u32string_view marks) {
    std::array<utf8proc_int32_t, 8> buf{};
    if (marks.size() + 1 > buf.size()) return std::nullopt;
    buf[0] = static_cast<utf8proc_int32_t>(base);
    for (std::size_t i = 0; i < marks.size(); ++i) buf[i + 1] = static_cast<utf8proc_int32_t>(marks[i]);
    const auto n = utf8proc_normalize_utf32(buf.data(), static_cast<utf8proc_ssize_t>(marks.size() + 1),
                                            UTF8PROC_COMPOSE);
    if (n != 1) return std::nullopt;
    const auto ch = static_cast<char32_t>(buf[0]);
    // Every size is baked from the same faces: the always-baked one answers for all.
    ImFont* font = fonts::get(fonts::Family::Monospace, 12);
    if (!font || !fonts::own_glyph(*font, ch)) return std::nullopt;
    return ch;
}

std::optional<LineKind> underline_kind(vt::Underline u) {
    switch (u) {
    case vt::Underline::None: return std::nullopt;
    case vt::Underline::Single: return LineKind::Single;
    case vt::Underline::Double: return LineKind::Double;
    case vt::Underline::Curly: return LineKind::Curly;
    case vt::Underline::Dotted: return LineKind::Dotted;
    case vt::Underline::Dashed: return LineKind::Dashed;
    }
    return std::nullopt;
}

bool whole(float v) { return v == std::floor(v); }

// The texture a glyph's coordinates are in, `width` × `height` texels: the
// atlas, or the colour glyphs' sheet.
std::pair<int, int> texture_size(const ImFontGlyph& g, const ImFontAtlas& atlas) {
    if (!g.Colored) return {atlas.TexWidth, atlas.TexHeight};
    const color_sheet::Sheet& sheet = fonts::color_sheet();
    return {sheet.width(), sheet.height()};
}

// Whether the glyph's quad from `a` to `c` lies on whole pixels with one
// atlas texel to each pixel: a filtered sample at each pixel's centre is then
// that texel.
bool exact_quad(const ImFontGlyph& g, const ImFontAtlas& atlas, ImVec2 a, ImVec2 c) {
    if (!whole(a.x) || !whole(a.y) || !whole(c.x) || !whole(c.y)) return false;
    const auto [width, height] = texture_size(g, atlas);
    const float texels_x = (g.U1 - g.U0) * static_cast<float>(width);
    const float texels_y = (g.V1 - g.V0) * static_cast<float>(height);
    return std::abs(texels_x - (c.x - a.x)) < 1e-3f && std::abs(texels_y - (c.y - a.y)) < 1e-3f;
}

// Runs `paint` into the draw list and keeps what it added in `mesh`. When the
// draw list started a new vertex block meanwhile, the vertices do not form one
// range and nothing is kept.
template <class Paint>
bool record(ImDrawList* dl, Mesh& mesh, Paint paint) {
    const int v0 = dl->VtxBuffer.Size, i0 = dl->IdxBuffer.Size;
    const unsigned base = dl->_VtxCurrentIdx, offset = dl->_CmdHeader.VtxOffset;
    paint();
    mesh.vtx.assign(dl->VtxBuffer.Data + v0, dl->VtxBuffer.Data + dl->VtxBuffer.Size);
    mesh.idx.resize(static_cast<std::size_t>(dl->IdxBuffer.Size - i0));
    if (dl->_CmdHeader.VtxOffset != offset) return false;
    for (std::size_t i = 0; i < mesh.idx.size(); ++i)
        mesh.idx[i] = static_cast<ImDrawIdx>(dl->IdxBuffer.Data[i0 + static_cast<int>(i)] - base);
    return true;
}


// Adds the cell's line of `kind`, merged with the same line ending at it.
void add_line(Row& row, std::uint16_t c, LineKind kind, Rgba color) {
    for (auto it = row.decorations.rbegin(); it != row.decorations.rend() && it->col1 == c; ++it)
        if (it->kind == kind && it->color == color) {
            it->col1 = static_cast<std::uint16_t>(c + 1);
            return;
        }
    row.decorations.push_back({c, static_cast<std::uint16_t>(c + 1), kind, color});
}

} // namespace

void replay(ImDrawList* dl, const Mesh& mesh) {
    if (mesh.vtx.empty()) return;
    const auto nv = static_cast<int>(mesh.vtx.size()), ni = static_cast<int>(mesh.idx.size());
    dl->PrimReserve(ni, nv);
    const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
    std::copy(mesh.vtx.begin(), mesh.vtx.end(), dl->_VtxWritePtr);
    for (int i = 0; i < ni; ++i) dl->_IdxWritePtr[i] = static_cast<ImDrawIdx>(mesh.idx[static_cast<std::size_t>(i)] + base);
    dl->_VtxWritePtr += nv;
    dl->_IdxWritePtr += ni;
    dl->_VtxCurrentIdx += static_cast<unsigned>(nv);
}

namespace {

// Whether a cell's character is drawn in its emoji form: its own default, or
// the selector after it; a skin-tone modifier in the next cell asks for it too.
bool emoji_form(const vt::Line& line, std::uint16_t c, std::u32string_view marks) {
    const char32_t ch = line[c].ch;
    for (const char32_t m : marks) {
        if (m == emoji::kTextSelector) return false;
        if (m == emoji::kEmojiSelector) return !emoji::keycap_base(ch);
    }
    if (emoji::presented_as_emoji(ch)) return true;
    const auto next = static_cast<std::uint16_t>(c + (line[c].has(vt::flag::kWide) ? 2 : 1));
    return emoji::modifier_base(ch) && next < line.size() && emoji::modifier(line[next].ch);
}

} // namespace

std::optional<Glyph> cell_glyph(const vt::Line& line, std::uint16_t c, Rgba color) {
    const vt::Cell& cell = line[c];
    if (cell.has(vt::flag::kWideSpacer) || cell.has(vt::flag::kHidden)) return std::nullopt;
    const std::u32string_view all = line.zerowidth(c);
    if ((cell.ch == U' ' || cell.ch == 0) && all.empty()) return std::nullopt;
    Glyph g{c, static_cast<std::uint8_t>(cell.has(vt::flag::kWide) ? 2 : 1), face_of(cell), color, cell.ch, {}};
    g.emoji = emoji_form(line, c, all);
    // A selector chooses the form and draws nothing.
    std::u32string marks(all);
    std::erase_if(marks, emoji::selector);
    if (!marks.empty()) {
        if (auto one = composed(cell.ch, marks)) g.ch = *one;
        else g.marks = std::move(marks);
    }
    return g;
}

namespace {

// The characters beyond the built-in faces a glyph draws: its colour form's
// key when it is drawn as emoji, its marks.
void add_fallback_chars(const Glyph& g, std::vector<char32_t>& chars) {
    const auto add = [&](char32_t ch) {
        if (std::find(chars.begin(), chars.end(), ch) == chars.end()) chars.push_back(ch);
    };
    const bool built_in = fonts::built_in(g.ch);
    if (g.emoji && built_in)
        if (const auto key = emoji::colour_key(g.ch)) add(*key);
    if (g.marks.find(emoji::kKeycapMark) != std::u32string::npos)
        if (const auto key = emoji::keycap_key(g.ch)) add(*key);
    if (!built_in) add(g.ch);
    for (const char32_t m : g.marks)
        if (!fonts::built_in(m)) add(m);
}

} // namespace

void build_row(Row& row, const vt::Line& line, int line_no, const TermColors& colors,
               const std::optional<vt::SelectionRange>& selection) {
    row.backgrounds.clear();
    row.glyphs.clear();
    row.decorations.clear();
    row.fallback_chars.clear();
    row.glyphs_kept = false;
    row.fresh = true;
    const std::uint16_t n = line.size();
    for (std::uint16_t c = 0; c < n; ++c) {
        const vt::Cell& cell = line[c];
        auto [fg, bg] = cell_colors(colors, cell);
        if (selection && selection->contains(line_no, c)) bg = colors.selection_bg;
        // Runs in the terminal's own background are not painted: the tile's fill shows through.
        if (!(bg == colors.bg)) {
            if (!row.backgrounds.empty() && row.backgrounds.back().col1 == c && row.backgrounds.back().color == bg)
                row.backgrounds.back().col1 = static_cast<std::uint16_t>(c + 1);
            else
                row.backgrounds.push_back({c, static_cast<std::uint16_t>(c + 1), bg});
        }
        if (cell.has(vt::flag::kHidden)) continue;
        if (auto g = cell_glyph(line, c, fg)) {
            add_fallback_chars(*g, row.fallback_chars);
            row.glyphs.push_back(std::move(*g));
        }
        if (const auto u = underline_kind(cell.underline())) {
            const auto own = cell.extra ? line.underline_color(c) : std::nullopt;
            add_line(row, c, *u, own ? underline_color(colors, *own, fg) : fg);
        }
        if (cell.has(vt::flag::kStrike)) add_line(row, c, LineKind::Strike, fg);
        if (cell.has(vt::flag::kOverline)) add_line(row, c, LineKind::Overline, fg);
    }
}

Metrics measure(float px) {
    ImFont* font = fonts::get(fonts::Family::Monospace, px);
    if (!font || font->FontSize <= 0) return {px * 0.6f, px, px};
    const float scale = px / font->FontSize;
    const ImFontGlyph* m = font->FindGlyph('M');
    Metrics out;
    out.cell_width = (m ? m->AdvanceX : font->FallbackAdvanceX) * scale;
    out.ascent = font->Ascent * scale;
    out.cell_height = std::max((font->Ascent - font->Descent) * scale, px);
    return out;
}

Painter::Painter(ImDrawList* dl, float px, const Metrics& metrics, bool to_cells)
    : dl_(dl), px_(px), m_(metrics), to_cells_(to_cells) {
    // Kept rows replay their glyphs without asking for a font.
    fonts::still_shown(px);
}

ImFont* Painter::font(Face face) {
    ImFont*& f = fonts_[static_cast<std::size_t>(face)];
    if (!f) f = fonts::get(family_of(face), px_);
    return f;
}

// Where one character in the cells from x, w wide is drawn: a glyph of the
// cells' own advance starts at x; any other (a fallback face, a wide character,
// a mark over its base, or with `centre`) has its ink centred on the cells.
// None for a character that draws nothing. A character no face has is asked for.
std::optional<Painter::Placed> Painter::place(Face face, char32_t ch, float x, float y, float w, bool centre,
                                              bool emoji) {
    const float cell_x0 = x, cell_y0 = y;
    const auto wc = static_cast<ImWchar>(ch > IM_UNICODE_CODEPOINT_MAX ? IM_UNICODE_CODEPOINT_INVALID : ch);
    ImFont* f = font(face);
    const ImFontGlyph* g = nullptr;
    // The emoji form of a character the built-in faces draw as text is kept
    // under a key of its own; its text form stands in until it is there, and
    // where no colour font has it.
    if (emoji && fonts::built_in(ch))
        if (const auto key = emoji::colour_key(ch)) {
            ImFont* colours = font(Face::Regular);  // colour glyphs are in the regular face alone
            if ((g = fonts::own_glyph(*colours, *key))) f = colours;
            else fonts::want_in_cells(*key, px_);
        }
    if (!g) g = fonts::own_glyph(*f, wc);
    if (!g && face != Face::Regular) {
        f = font(Face::Regular);
        g = fonts::own_glyph(*f, wc);
    }
    if (!g) {
        // Drawn from an installed font once the atlas is rebuilt; a stand-in
        // until then. Not looked up through FindGlyph: that would want it in
        // every face of the interface too.
        fonts::want_in_cells(ch, px_);
        g = f->FallbackGlyph;
    }
    if (!g || !g->Visible) return std::nullopt;
    const float s = px_ / f->FontSize;
    if (centre || std::abs(g->AdvanceX * s - w) >= 0.5f) x += w / 2 - (g->X0 + g->X1) * s / 2;
    x = round_px(x);
    y = round_px(y);
    const ImVec2 a{x + g->X0 * s, y + g->Y0 * s}, c{x + g->X1 * s, y + g->Y1 * s};
    const bool exact = f->ContainerAtlas && exact_quad(*g, *f->ContainerAtlas, a, c);
    // Every pixel centre of the glyph inside its cells, by more than the
    // pass's rounding of their edges: the pass finds the glyph from each.
    constexpr float kEdge = 1.0f / 64;
    const auto within = [](float from, float to, float lo, float hi) {
        return from + 0.5f >= lo + kEdge && to - 0.5f < hi - kEdge;
    };
    const bool inside = exact && within(a.x, c.x, cell_x0, cell_x0 + w) && within(a.y, c.y, cell_y0, cell_y0 + m_.cell_height);
    return Placed{f, g, a, c, exact, inside};
}

std::optional<Painter::Placed> Painter::place_alone(const Glyph& gl, ImVec2 o) {
    return place(gl.face, gl.ch, o.x + gl.col * m_.cell_width, o.y, gl.cells * m_.cell_width, false, gl.emoji);
}

// Draws one character where `place` puts it: as a quad, or for the glyph pass.
void Painter::put(Face face, char32_t ch, float x, float y, float w, ImU32 color, bool centre, QuadStream& quads,
                  const Glyph* alone, bool emoji) {
    // A row's glyphs placed ahead of painting it are not placed again.
    const std::optional<Placed> p = alone && placed_of_ ? placed_[static_cast<std::size_t>(alone - placed_of_)]
                                                        : place(face, ch, x, y, w, centre, emoji);
    if (!p) return;
    const ImFontGlyph* g = p->glyph;
    const ImVec2 a = p->a, c = p->c;
    const ImU32 tint = g->Colored ? (color | IM_COL32(255, 255, 255, 0)) : color;
    if (cells_ && alone && p->inside) {
        const auto [width, height] = texture_size(*g, *p->font->ContainerAtlas);
        const auto texel = [](float uv, int size) { return static_cast<std::uint16_t>(std::lround(uv * static_cast<float>(size))); };
        // A row on the colour sheet is marked for the pass.
        const std::uint16_t row = g->Colored ? static_cast<std::uint16_t>(texel(g->V0 - color_sheet::kSheetV, height) +
                                                                          color_sheet::kSheetRow)
                                             : texel(g->V0, height);
        cells_->push_back({alone->col, alone->cells, a, static_cast<std::uint16_t>(c.x - a.x),
                           static_cast<std::uint16_t>(c.y - a.y), texel(g->U0, width), row, tint});
        return;
    }
    exact_ = exact_ && p->exact;
    quads.quad(a, c, {g->U0, g->V0}, {g->U1, g->V1}, tint);
}

void Painter::glyph(const Glyph& gl, ImVec2 o) {
    QuadStream quads(dl_, 1);
    glyph(gl, o, quads);
}

void Painter::glyph(const Glyph& gl, ImVec2 o, QuadStream& quads) {
    const float x = o.x + gl.col * m_.cell_width;
    const float w = gl.cells * m_.cell_width;
    const ImU32 color = col(gl.color);
    if (gl.marks.empty() && box::is_geometry(gl.ch)) {
        box::shape(gl.ch, x, o.y, w, m_.cell_height, shape_);
        const box::Shape& shape = shape_;
        for (const box::Rect& r : shape.rects) {
            if (r.alpha == 1) {
                quads.rect({r.x0, r.y0}, {r.x1, r.y1}, color);
                continue;
            }
            Rgba c = gl.color;
            c.a = static_cast<std::uint8_t>(std::lround(c.a * r.alpha));
            quads.rect({r.x0, r.y0}, {r.x1, r.y1}, col(c));
        }
        if (shape.fill.empty() && shape.strokes.empty()) return;
        // Anti-aliased edges sample the atlas between texels.
        exact_ = false;
        quads.close();
        auto points = [](const std::vector<box::Point>& from) {
            std::vector<ImVec2> out;
            out.reserve(from.size());
            for (const box::Point& p : from) out.emplace_back(p.x, p.y);
            return out;
        };
        if (!shape.fill.empty()) {
            const auto fill = points(shape.fill);
            dl_->AddConvexPolyFilled(fill.data(), static_cast<int>(fill.size()), color);
        }
        for (const auto& stroke : shape.strokes) {
            const auto line = points(stroke);
            dl_->AddPolyline(line.data(), static_cast<int>(line.size()), color, ImDrawFlags_None, shape.stroke_width);
        }
        return;
    }
    if (keycap(gl, x, o.y, w, color, quads)) return;
    put(gl.face, gl.ch, x, o.y, w, color, false, quads, gl.marks.empty() ? &gl : nullptr, gl.emoji);
    for (char32_t mark : gl.marks) put(Face::Regular, mark, x, o.y, w, color, true, quads);
}

void Painter::fitted(const ImFontGlyph& g, ImVec2 a, ImVec2 c, float x, float y, float w, ImU32 color,
                     QuadStream& quads, bool narrower) {
    const float ink_w = c.x - a.x, ink_h = c.y - a.y;
    if (ink_w <= 0 || ink_h <= 0) return;
    const float down = std::min(1.0f, m_.cell_height / ink_h);
    const float across = std::min(down, w / ink_w);
    const ImVec2 size{std::floor(ink_w * across), std::floor(ink_h * (narrower ? down : across))};
    const ImVec2 from{round_px(x + (w - size.x) / 2), round_px(y + (m_.cell_height - size.y) / 2)};
    // Scaled, it samples the atlas between texels.
    exact_ = exact_ && size.x == ink_w && size.y == ink_h;
    quads.quad(from, {from.x + size.x, from.y + size.y}, {g.U0, g.V0}, {g.U1, g.V1},
               g.Colored ? (color | IM_COL32(255, 255, 255, 0)) : color);
}

bool Painter::keycap(const Glyph& gl, float x, float y, float w, ImU32 color, QuadStream& quads) {
    if (!emoji::keycap_base(gl.ch) || gl.marks.find(emoji::kKeycapMark) == std::u32string::npos) return false;
    const auto other_marks = [&] {
        for (const char32_t mark : gl.marks)
            if (mark != emoji::kKeycapMark) put(Face::Regular, mark, x, y, w, color, true, quads);
    };
    // The colour font's keycap for the whole sequence, as high as the text and
    // as wide as its cells: drawn at the text size it is wider than a cell,
    // and shrunk whole to a cell's width its sign could not be read.
    if (const auto key = emoji::keycap_key(gl.ch)) {
        ImFont* colours = font(Face::Regular);  // colour glyphs are in the regular face alone
        if (const ImFontGlyph* g = fonts::own_glyph(*colours, *key)) {
            const float s = px_ / colours->FontSize;
            fitted(*g, {g->X0 * s, g->Y0 * s}, {g->X1 * s, g->Y1 * s}, x, y, w, color, quads, true);
            other_marks();
            return true;
        }
        fonts::want_in_cells(*key, px_);
    }
    // Else the key from a text face under its base, as large as the cells
    // hold. None while it is looked up, nor where no font has it: the
    // stand-in glyph is no key.
    if (auto mark = place(Face::Regular, emoji::kKeycapMark, x, y, w, true); mark && mark->glyph != mark->font->FallbackGlyph)
        fitted(*mark->glyph, mark->a, mark->c, x, y, w, color, quads);
    put(gl.face, gl.ch, x, y, w, color, false, quads);
    other_marks();
    return true;
}

bool Painter::glyphs(const Row& row, ImVec2 o) { return lay_out(row, o, nullptr); }

bool Painter::repaint(Row& row, ImVec2 o, bool to_cells) {
    row.cell_glyphs.clear();
    // The glyph pass draws before the quads: a row goes to it whole, and only
    // when no glyph there or in the row above reaches out of its cells, so
    // that no quad comes over a glyph it used to lie under.
    bool whole = to_cells_;
    if (to_cells_) {
        placed_.clear();
        for (const Glyph& g : row.glyphs) {
            // Box drawing and marked characters are not placed alone.
            const bool alone = g.marks.empty() && !box::is_geometry(g.ch);
            placed_.push_back(alone ? place_alone(g, o) : std::nullopt);
            whole = whole && alone && (!placed_.back() || placed_.back()->inside);
        }
        placed_of_ = row.glyphs.data();
    }
    row.spills = !whole;
    const bool by_pass = to_cells && whole && !above_spills_;
    above_spills_ = row.spills;
    const bool exact = lay_out(row, o, by_pass ? &row.cell_glyphs : nullptr);
    placed_of_ = nullptr;
    return exact;
}

bool Painter::lay_out(const Row& row, ImVec2 o, std::vector<CellGlyph>* cells) {
    exact_ = true;
    cells_ = cells;
    {
        QuadStream quads(dl_, static_cast<int>(row.glyphs.size()));
        for (const Glyph& g : row.glyphs) glyph(g, o, quads);
    }
    cells_ = nullptr;
    return exact_;
}

bool Painter::glyphs_kept(Row& row, ImVec2 o) {
    // Rewritten for this frame and the one before: a stream of output, whose
    // glyphs go to the glyph pass. The others stay quads, so a key's echo
    // changes the triangles of its cells, not a pass over the row.
    const bool streaming = row.fresh && row.fresh_before;
    row.fresh_before = row.fresh;
    fonts::drawn(row.fallback_chars);
    if (row.glyphs_kept) {
        above_spills_ = row.spills;
        replay(dl_, row.glyph_mesh);
        return row.glyphs_exact;
    }
    if (row.fresh) {
        row.fresh = false;
        return row.glyphs_exact = repaint(row, o, streaming);
    }
    row.glyphs_kept = record(dl_, row.glyph_mesh, [&] { row.glyphs_exact = repaint(row, o, false); });
    return row.glyphs_exact;
}

} // namespace tallowin::app::cells
