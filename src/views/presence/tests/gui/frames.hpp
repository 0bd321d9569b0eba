#pragma once
// Headless Dear ImGui frames for the floating face: an injected clock, a
// temporary Daemon folder, the pointer, keys and typed text of each frame,
// and a Daemon that records what the talk box asks of it.

#include "views/presence/presence_view.hpp"

#include "testing/temp_dir.hpp"
#include "ui/style.hpp"
#include "ui/tests/fresh_context.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowin::views::presence_view::presence_test {

inline const Mono t0{std::chrono::hours(1)};
inline const Box kArea{0, 0, 1000, 800};

// Answers with the lines a test gives it and records every line and decision.
class FakeDaemon final : public presence::PresenceDaemon {
  public:
    bool on = true;
    presence::TalkView view;
    std::vector<std::string> sent;
    std::vector<Decision> decided;

    bool running() const override { return on; }
    std::optional<presence::TalkView> talk_view() const override {
        if (!on) return std::nullopt;
        return view;
    }
    void send_line(std::string_view line) override { sent.emplace_back(line); }
    void decide(std::string_view line, std::string_view action) override {
        decided.push_back({std::string(line), std::string(action)});
    }
};

// A window-less context; each frame moves the pointer and its buttons first.
class Frames {
  public:
    static constexpr int kEnter = 1, kEscape = 2, kKeyPadEnter = 3;

    Frames() : context_(ui::testing::fresh_context(), ImGui::DestroyContext) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1000, 800};
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        io.KeyMap[ImGuiKey_Enter] = kEnter;
        io.KeyMap[ImGuiKey_Escape] = kEscape;
        io.KeyMap[ImGuiKey_KeyPadEnter] = kKeyPadEnter;
        app::style::install(ImGui::GetCurrentContext());
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        frame.area = kArea;
        frame.daemon_dir = dir.path();
        frame.mono = t0;
    }

    PresenceOutcome run(Presence& p, std::optional<ImVec2> mouse = std::nullopt, bool down = false,
                        bool right = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse.value_or(ImVec2{-FLT_MAX, -FLT_MAX});
        io.MouseDown[0] = down;
        io.MouseDown[1] = right;
        ImGui::NewFrame();
        PresenceOutcome out = presence_view_ui(p, frame);
        ImGui::Render();
        return out;
    }
    // A press and a release at the same place; what the frames asked for.
    PresenceOutcome click(Presence& p, ImVec2 at) { return pressed_at(p, at, true, false); }
    PresenceOutcome right_click(Presence& p, ImVec2 at) { return pressed_at(p, at, false, true); }
    // The pointer resting somewhere for two frames: a window that appears
    // (a card, a hint) measures itself in the first.
    PresenceOutcome hover(Presence& p, std::optional<ImVec2> at) {
        run(p, at);
        return run(p, at);
    }
    // Text typed in one frame, the pointer away.
    PresenceOutcome type(Presence& p, const std::string& text) {
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        return run(p);
    }
    // A key down for one frame, then up; what both frames asked for.
    std::vector<PresenceCommand> press(Presence& p, int key) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[key] = true;
        std::vector<PresenceCommand> all = run(p).commands;
        io.KeysDown[key] = false;
        for (auto& c : run(p).commands) all.push_back(std::move(c));
        return all;
    }
    PresenceOutcome pressed_at(Presence& p, ImVec2 at, bool left, bool right) {
        PresenceOutcome all = run(p, at);
        const auto take = [&](PresenceOutcome o) {
            for (auto& c : o.commands) all.commands.push_back(std::move(c));
            all.repaint_after = o.repaint_after;
        };
        take(run(p, at, left, right));
        take(run(p, at));
        return all;
    }
    static ImGuiWindow* layer(const std::string& name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
        return w && w->Active ? w : nullptr;
    }
    static ImGuiWindow* face() { return layer("##tallowin-presence-face"); }
    static ImGuiWindow* card() { return layer("##tallowin-presence-card"); }
    static ImGuiWindow* talk_box() { return layer("##tallowin-presence-talk"); }
    // The bubble nearest the face, and the one beyond it.
    static ImGuiWindow* nearest() { return layer("##tallowin-presence-bubble-near"); }
    static ImGuiWindow* beyond() { return layer("##tallowin-presence-bubble-far"); }
    static ImVec2 centre_of(const ImGuiWindow* w) { return {w->Pos.x + w->Size.x / 2, w->Pos.y + w->Size.y / 2}; }
    static int max_alpha(const ImGuiWindow* w) {
        int most = 0;
        for (const auto& v : w->DrawList->VtxBuffer)
            most = std::max<int>(most, (v.col >> IM_COL32_A_SHIFT) & 0xFF);
        return most;
    }

    testing_support::TempDir dir{"presence-view"};
    PresenceFrame frame;

  private:
    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context_;
};

// A glyph drawn by a window, and where: read back from its vertices.
struct Shown {
    std::string text; // the glyph's character as UTF-8
    ImVec2 at;
};

// The glyphs a window and the windows inside it drew, in drawing order
// (blanks draw nothing, so they are not among them).
inline std::vector<Shown> glyphs_of(const ImGuiWindow* root) {
    std::vector<Shown> out;
    if (!root) return out;
    std::vector<const ImFontGlyph*> glyphs;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible) glyphs.push_back(&g);
    for (const ImGuiWindow* w : GImGui->Windows) {
        if (!w->Active || (w != root && w->RootWindow != root)) continue;
        const auto& v = w->DrawList->VtxBuffer;
        for (int i = 0; i + 3 < v.Size; ++i) {
            const auto g = std::ranges::find_if(glyphs, [&](const ImFontGlyph* g) {
                return v[i].uv.x == g->U0 && v[i].uv.y == g->V0 && v[i + 2].uv.x == g->U1 && v[i + 2].uv.y == g->V1;
            });
            if (g == glyphs.end()) continue;
            char utf8[5] = {};
            ImTextCharToUtf8(utf8, (*g)->Codepoint);
            out.push_back({utf8, v[i].pos});
            i += 3;
        }
    }
    return out;
}

// What a window shows, without blanks.
inline std::string text_of(const ImGuiWindow* root) {
    std::string out;
    for (const auto& g : glyphs_of(root)) out += g.text;
    return out;
}

// Where the text (without blanks) begins in what the window shows.
inline std::optional<ImVec2> where(const ImGuiWindow* root, std::string_view text) {
    const auto glyphs = glyphs_of(root);
    std::string joined;
    std::vector<std::size_t> starts;
    for (const auto& g : glyphs) {
        starts.push_back(joined.size());
        joined += g.text;
    }
    const auto at = joined.find(text);
    if (at == std::string::npos) return std::nullopt;
    const auto index = std::ranges::find(starts, at) - starts.begin();
    return ImVec2{glyphs[static_cast<std::size_t>(index)].at.x + 2, glyphs[static_cast<std::size_t>(index)].at.y + 3};
}

// The open popup (the face menu) and the hover hint, if any.
inline ImGuiWindow* popup_window(ImGuiWindowFlags kind) {
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && (w->Flags & kind) && !(kind == ImGuiWindowFlags_Popup && (w->Flags & ImGuiWindowFlags_Tooltip)))
            return w;
    return nullptr;
}
inline ImGuiWindow* menu() { return popup_window(ImGuiWindowFlags_Popup); }
inline ImGuiWindow* hint() { return popup_window(ImGuiWindowFlags_Tooltip); }

inline Presence glyph_face() {
    Presence p;
    p.avatar = presence::GlyphFace{};
    return p;
}

} // namespace tallowin::views::presence_view::presence_test
