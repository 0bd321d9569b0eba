/*
 * Draws one viewer document per frame with Dear ImGui: a header row, then a body picked by the
 * alternative that `doc.content` holds. Control runs from viewer_tile through viewer_header and
 * viewer_ui to picture_ui, markdown_ui or text_ui. Results that must outlast a frame stay in the
 * document: the decoded picture, its GL texture and the Markdown layout. A clicked Markdown link
 * passes through open_link to a replaceable opener, the one piece of mutable global state here,
 * guarded by a mutex.
 */
#include "views/viewer/view.hpp"

#include "ui/fonts.hpp"
#include "ui/gl_texture.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/text.hpp"
#include "platform/helpers.hpp"

#include <SDL_opengl.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace tallowin::viewer {
namespace {

namespace style = app::style;
namespace fonts = app::fonts;
using Look = MarkdownPiece::Look;

constexpr const char* kLog = "tallowin::viewer";

ImU32 col(app::Rgba c) { return style::to_imgui(c); }

// Both the layout's measuring callback and the final text drawing pick their font through this, so
// stored widths match the drawn glyphs.
fonts::Family family(Look look) {
    switch (look) {
    case Look::Bold:
    case Look::Heading: return fonts::Family::Bold;
    case Look::Italic: return fonts::Family::Italic;
    case Look::Code:
    case Look::CodeText: return fonts::Family::Monospace;
    default: return fonts::Family::Proportional;
    }
}

// Keys are resolved at draw time, so a theme change shows without a new layout. Key 0 and anything
// above 4 give the bright foreground.
app::Rgba colour(const app::ThemeColors& c, std::uint8_t key) {
    switch (key) {
    case 1: return c.text.fg_muted;
    case 2: return c.accents.neon;
    case 3: return c.accents.cyan;
    case 4: return c.accents.magenta;
    default: return c.text.fg_bright;
    }
}

void label(const std::string& text, app::Rgba colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(colour));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

// A sentence that wraps at the tile's edge rather than running off it.
void wrapped_label(const std::string& text, app::Rgba colour) {
    // The wrap position is an x inside the window, not a width, so the cursor is added: cursor 8
    // with 300 available wraps at 308.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(ImGui::GetContentRegionAvail().x, 1.0f));
    label(text, colour);
    ImGui::PopTextWrapPos();
}

void open_with_desktop(const std::string& url) {
    // xdg-open is waited for; a thread of its own keeps the frame free.
    std::jthread t = base::spawn_named("viewer-open-link", [url](std::stop_token) {
        if (auto r = platform::open_path(url); !r)
            base::log::warn(kLog, "viewer: opening `{}` failed: {}", url, r.error().message);
    });
    // A joinable jthread joins in its destructor, which would make the frame wait after all. Being
    // detached, the thread outlives this call, hence the URL captured by value.
    t.detach();
}

std::mutex g_opener_mutex;
LinkOpener g_opener = open_with_desktop;

void open_link(std::string_view url) {
    const std::string u(base::trim(url));
    if (!link_opens(u)) {
        base::log::warn(kLog, "viewer: link `{}` not opened: only http, https and mailto links open", u);
        return;
    }
    // The opener is copied under the lock and called outside it, so a slow opener holds up nobody
    // and one that calls set_link_opener does not deadlock.
    LinkOpener opener;
    {
        std::lock_guard lock(g_opener_mutex);
        opener = g_opener;
    }
    opener(u);
}

// Needs `rgba` to hold pixel_width × pixel_height × 4 bytes: 200×100 reads 80,000. The caller owns
// the returned texture id; the name built below serves the log alone.
std::uint32_t upload(const Picture& p, const std::optional<std::filesystem::path>& path) {
    const GLuint t = ui::new_linear_texture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(p.pixel_width), static_cast<GLsizei>(p.pixel_height),
                 0, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
    const std::string raw = path ? path->string() : std::string();
    const std::string name =
        path && base::valid_utf8(raw)
            ? "viewer:" + raw
            : fmt::format("viewer:{}", std::chrono::steady_clock::now().time_since_epoch().count());
    base::log::info(kLog, "viewer: uploaded texture `{}` :: {}×{} ({} bytes)", name, p.pixel_width, p.pixel_height,
                    p.rgba.size());
    return t;
}

void picture_ui(ViewerDoc& doc, PictureContent& p) {
    const app::ThemeColors c = app::current_theme_colors();
    // The decode is polled once a frame and never waited for.
    if (p.decoding) {
        auto finished = p.decoding->take();
        if (!finished) {
            label("decoding…", c.text.fg_ghost);
            return;
        }
        // This replaces the whole content, `decoding` included, so the checks below judge the
        // finished result in the same frame.
        p = std::move(*finished);
    }
    if (p.error) {
        wrapped_label("✗ " + *p.error, c.accents.danger);
        return;
    }
    if (!p.pixels || p.pixels->rgba.empty()) {
        label("(no image data)", c.accents.amber);
        return;
    }
    if (!doc.texture) {
        // The upload runs once, while `doc.texture` is empty; new pixels appear only after that is
        // reset. A limit left at 0 skips the shrinking. The upload reads pixel_width and
        // pixel_height, the shown size and caption width and height.
        GLint max = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
        // A picture past the GPU's limit is shown averaged down, not refused.
        if (max > 0) shrink_to_side(*p.pixels, static_cast<std::uint32_t>(max));
        doc.texture.emplace(upload(*p.pixels, doc.path), ui::delete_texture);
    }
    const float s = style::ui_scale();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // picture_size works in unscaled units. At UI scale 2, 800 available pixels go in as 400, and
    // a returned width of 400 is drawn 800 pixels wide.
    const Size2 size = picture_size(p.pixels->width, p.pixels->height, {avail.x / s, avail.y / s}, doc.fit);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(doc.texture->id())),
                 {size.w * s, size.h * s});
    ImGui::Dummy({0, 6 * s});
    label(picture_caption(p.pixels->width, p.pixels->height), c.text.fg_ghost);
}

void text_ui(TextContent& t, float text_size) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    // The floor applies before scaling: size 9 at scale 2 gives 22 pixels, not 18.
    const float px = std::max(text_size, 11.0f) * s;
    ImFont* font = fonts::get(fonts::Family::Monospace, px);
    ImGui::PushFont(font);
    // The font may be baked at another size, and the window scale makes up the difference: 22
    // wanted from 16 gives 1.375. CalcTextSize below depends on this scale, so it must come after.
    ImGui::SetWindowFontScale(font->FontSize > 0 ? px / font->FontSize : 1.0f);
    const ImVec2 size = ImGui::CalcTextSize(t.text.data(), t.text.data() + t.text.size());
    // The field is made at least as large as its text, plus a spare line, so the surrounding area
    // scrolls and not the field itself.
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    ImGui::PushStyleColor(ImGuiCol_Text, col(c.text.fg_bright));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
    // A read-only field: the text can be selected and copied, never changed.
    ImGui::InputTextMultiline("##viewer-text", t.text.data(), t.text.size() + 1,
                              {std::max(size.x + 2 * pad.x + 4, ImGui::GetContentRegionAvail().x),
                               size.y + 2 * pad.y + px},
                              ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(2);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
}

} // namespace

// An empty function restores the desktop opener, so `g_opener` is never empty and open_link can
// call it unchecked.
void set_link_opener(LinkOpener opener) {
    std::lock_guard lock(g_opener_mutex);
    g_opener = opener ? std::move(opener) : LinkOpener(open_with_desktop);
}

std::string header_text(const ViewerDoc& doc) {
    const char* glyph = std::holds_alternative<PictureContent>(doc.content)    ? "🖼"
                        : std::holds_alternative<MarkdownContent>(doc.content) ? "M↓"
                                                                               : "📄";
    const std::string where = doc.path ? platform::tilde_path(doc.path->string()) : std::string("(in-memory)");
    return fmt::format("{}  {}", glyph, where);
}

void viewer_fit_button(bool& fit) {
    if (ImGui::Button(fit ? "1:1" : "fit")) fit = !fit;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("toggle fit-to-window");
}

void viewer_header(ViewerDoc& doc) {
    const app::ThemeColors c = app::current_theme_colors();
    label(header_text(doc), c.text.fg_muted);
    if (std::holds_alternative<PictureContent>(doc.content)) {
        ImGui::SameLine();
        // This must use the same label and padding as viewer_fit_button, or the button misses the
        // right edge. The max below keeps it off a long path: with the cursor at 420, an edge of
        // 400 and a width of 40, it lands at 420, not 360.
        const float w = ImGui::CalcTextSize(doc.fit ? "1:1" : "fit").x + 2 * ImGui::GetStyle().FramePadding.x;
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
        viewer_fit_button(doc.fit);
    }
}

void markdown_ui(MarkdownContent& doc, float text_size) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    const float b = text_size * s;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImFont* key_font = fonts::get(fonts::Family::Proportional, b);
    MarkdownLayout& L = doc.layout;
    // The layout is reused until one of these differs. Blocks are compared by address, so editing
    // one in place does not trigger a new layout.
    if (L.width != width || L.base != b || L.scale != s || L.font != key_font || L.blocks != doc.blocks.data()) {
        L = layout_markdown(doc.blocks, width, b, s, [](Look look, float size, std::string_view text) {
            ImFont* f = fonts::get(family(look), size);
            return f->CalcTextSizeA(size, 1e9f, 0, text.data(), text.data() + text.size()).x;
        });
        // layout_markdown is not given this font, so it is recorded here for the comparison above.
        L.font = key_font;
    }
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Converts the clip rectangle to layout coordinates: an origin scrolled 500 pixels above it
    // gives a top of 500.
    const float top = dl->GetClipRectMin().y - origin.y;
    const float bottom = dl->GetClipRectMax().y - origin.y;
    // Only the blocks inside the visible part are drawn.
    const auto first = std::upper_bound(L.block_top.begin(), L.block_top.end(), top);
    // Picks the last block starting at or above the top. With block tops 0, 40, 100 and top 60,
    // upper_bound yields index 2, so block 1. At top 40.5 the loop below steps back to block 0, as
    // 40 is above 39.5.
    std::size_t block = first == L.block_top.begin() ? 0 : static_cast<std::size_t>(first - L.block_top.begin()) - 1;
    // A code block's frame may start above the view and reach into it.
    while (block > 0 && L.block_top[block] > top - 1) --block;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool hovered = ImGui::IsWindowHovered();
    for (std::size_t i = L.first_piece[std::min(block, L.first_piece.size() - 1)]; i < L.pieces.size(); ++i) {
        const MarkdownPiece& p = L.pieces[i];
        // Stopping here relies on pieces being ordered by y. A piece above the view is merely
        // skipped, since later ones may be visible.
        if (p.y > bottom) break;
        if (p.y + p.h < top) continue;
        const ImVec2 a{origin.x + p.x, origin.y + p.y};
        const ImVec2 z{a.x + p.w, a.y + p.h};
        // Rules and frames carry no text and continue; the other looks fall out to AddText, so
        // their background is painted beneath the glyphs.
        switch (p.look) {
        case Look::Rule:
            dl->AddLine({a.x, a.y}, {a.x + p.w, a.y}, col(c.borders.idle), 1.0f);
            continue;
        case Look::CodeFrame:
            dl->AddRectFilled(a, z, col(c.surfaces.bg_panel), 3 * s);
            dl->AddRect(a, z, col(c.borders.idle), 3 * s, 0, 1.0f * s);
            continue;
        case Look::Code: dl->AddRectFilled(a, z, col(c.surfaces.bg_panel), 2 * s); break;
        case Look::Link: {
            // Right and bottom edges are excluded, so two touching links never both react.
            const bool over = hovered && mouse.x >= a.x && mouse.x < z.x && mouse.y >= a.y && mouse.y < z.y;
            if (over) {
                ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                dl->AddLine({a.x, z.y - 1}, {z.x, z.y - 1}, col(c.accents.neon), 1.0f);
                ImGui::SetTooltip("%.*s", static_cast<int>(p.url.size()), p.url.data());
                if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) open_link(p.url);
            }
            break;
        }
        default: break;
        }
        dl->AddText(fonts::get(family(p.look), p.size), p.size, a, col(colour(c, p.colour)), p.text.data(),
                    p.text.data() + p.text.size());
    }
    // Draw list calls reserve no space, so this claims the full document size for the scrollbars,
    // however few pieces were drawn.
    ImGui::Dummy({std::max(L.extent, width), std::max(L.height, 1.0f)});
}

void viewer_ui(ViewerDoc& doc, float text_size) {
    if (doc.unreadable) {
        wrapped_label("✗ " + *doc.unreadable, app::current_theme_colors().accents.danger);
        return;
    }
    // Any alternative other than a picture or Markdown is treated as text. Pictures get the whole
    // document because they need its texture, path and fit flag.
    std::visit(
        [&](auto& content) {
            using T = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<T, PictureContent>) picture_ui(doc, content);
            else if constexpr (std::is_same_v<T, MarkdownContent>) markdown_ui(content, text_size);
            else text_ui(content, text_size);
        },
        doc.content);
}

void viewer_tile(ViewerDoc& doc, float text_size) {
    viewer_header(doc);
    const float s = style::ui_scale();
    ImGui::Dummy({0, 2 * s});
    ImGui::Separator();
    ImGui::Dummy({0, 2 * s});
    // The header stays outside this child, so it does not scroll. EndChild must be called whatever
    // BeginChild returns.
    ImGui::BeginChild("##viewer-body", {0, 0}, false, ImGuiWindowFlags_HorizontalScrollbar);
    viewer_ui(doc, text_size);
    ImGui::EndChild();
}

} // namespace tallowin::viewer
