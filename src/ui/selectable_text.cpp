#include "ui/selectable_text.hpp"

#include "ui/style.hpp"
#include "ui/text_selection.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

namespace tallowin::ui {
namespace {

// Where the window keeps its one selection: the owning widget and its ends.
struct SelectionSlots {
    ImGuiStorage* storage;
    ImGuiID owner = ImHashStr("tallowin.selection.owner");
    ImGuiID anchor = ImHashStr("tallowin.selection.anchor");
    ImGuiID head = ImHashStr("tallowin.selection.head");
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Rows as Dear ImGui wraps text: a wrap swallows the blanks after it.
std::vector<TextRow> wrap_rows(std::string_view text, ImFont* font, float size, float width) {
    std::vector<TextRow> rows;
    const float scale = font->FontSize > 0 ? size / font->FontSize : 1.0f;
    const char* base = text.data();
    std::size_t line = 0;
    while (true) {
        const std::size_t feed = text.find('\n', line);
        const std::size_t line_end = feed == std::string_view::npos ? text.size() : feed;
        std::size_t at = line;
        if (at == line_end) rows.push_back({at, at});
        while (at < line_end) {
            const char* eol = font->CalcWordWrapPositionA(scale, base + at, base + line_end, width);
            std::size_t end = static_cast<std::size_t>(eol - base);
            if (end <= at) end = at + 1;
            rows.push_back({at, end});
            at = end;
            while (at < line_end && is_blank(text[at])) ++at;
        }
        if (feed == std::string_view::npos) break;
        line = feed + 1;
    }
    return rows;
}

} // namespace

void selectable_text(const char* id, std::string_view text, ImFont* font, float size, app::Rgba color) {
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const std::vector<TextRow> rows = wrap_rows(text, font, size, width);
    const MeasureText measure = [&](std::string_view piece) {
        return font->CalcTextSizeA(size, FLT_MAX, 0, piece.data(), piece.data() + piece.size()).x;
    };
    const RowLayout layout{rows, size, measure};

    ImGui::InvisibleButton(id, {width, size * static_cast<float>(rows.size())});
    const ImGuiID self = ImGui::GetItemID();
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 origin = ImGui::GetItemRectMin();
    const ImGuiIO& io = ImGui::GetIO();
    const float x = io.MousePos.x - origin.x;
    const float y = io.MousePos.y - origin.y;

    SelectionSlots slots{&ImGui::GetCurrentWindow()->RootWindow->StateStorage};
    auto offset = [&](ImGuiID key) { return static_cast<std::size_t>(std::max(0, slots.storage->GetInt(key))); };
    auto set = [&](ImGuiID key, std::size_t value) { slots.storage->SetInt(key, static_cast<int>(value)); };
    const bool owned = slots.storage->GetInt(slots.owner) == static_cast<int>(self);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        const std::size_t caret = caret_at(text, layout, x, y);
        if (!(owned && io.KeyShift)) set(slots.anchor, caret);
        set(slots.head, caret);
        slots.storage->SetInt(slots.owner, static_cast<int>(self));
    } else if (owned && ImGui::IsItemActive()) {
        set(slots.head, caret_at(text, layout, x, y));
    } else if (owned && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        slots.storage->SetInt(slots.owner, 0);
    }
    if (slots.storage->GetInt(slots.owner) != static_cast<int>(self)) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const TextRow r = rows[i];
            const ImVec2 at{origin.x, origin.y + size * static_cast<float>(i)};
            if (ImGui::IsRectVisible(at, {at.x + width, at.y + size}))
                dl->AddText(font, size, at, app::style::to_imgui(color), text.data() + r.begin, text.data() + r.end);
        }
        return;
    }

    const std::size_t a = offset(slots.anchor), h = offset(slots.head);
    const TextRange range{std::min(a, h), std::max(a, h)};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 fill = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TextRow r = rows[i];
        const ImVec2 at{origin.x, origin.y + size * static_cast<float>(i)};
        if (!ImGui::IsRectVisible(at, {at.x + width, at.y + size})) continue;
        if (const auto span = row_highlight(text, r, range, measure))
            dl->AddRectFilled({at.x + span->from, at.y}, {at.x + span->to, at.y + size}, fill);
        dl->AddText(font, size, at, app::style::to_imgui(color), text.data() + r.begin, text.data() + r.end);
    }
    // A text field at work keeps its own copy shortcut.
    const bool copy = io.KeyCtrl && !io.KeyAlt && ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_C], false);
    if (copy && !range.empty() && (!ImGui::IsAnyItemActive() || ImGui::IsItemActive()))
        ImGui::SetClipboardText(std::string(selected_text(text, range)).c_str());
}

} // namespace tallowin::ui
