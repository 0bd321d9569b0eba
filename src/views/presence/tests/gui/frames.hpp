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

#include <cfloat>
#include <memory>
#include <optional>
#include <string>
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
    // A press and a release at the same place.
    PresenceOutcome click(Presence& p, ImVec2 at) {
        run(p, at);
        run(p, at, true);
        return run(p, at);
    }
    PresenceOutcome right_click(Presence& p, ImVec2 at) {
        run(p, at);
        run(p, at, false, true);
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

inline Presence glyph_face() {
    Presence p;
    p.avatar = presence::GlyphFace{};
    return p;
}

} // namespace tallowin::views::presence_view::presence_test
