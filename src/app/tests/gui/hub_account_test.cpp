// The sign-in part of the account page, drawn alone against hooks that record
// what the buttons asked for.

#include "views/settings/hub_account.hpp"

#include "app/tests/gui/app_fixture.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <vector>

namespace tallowin::settingsview {
namespace {

using State = HubSignIn::State;

// The headless fixture's GUI context, without an App.
struct Gui {
    app::testing::Headless headless;
    Gui() { ImGui::GetIO().MousePos = {-1000, -1000}; }

    // One frame of the page in a plain window.
    void frame(const HubAccountHooks& hooks, std::string& address) {
        app::fonts::rebuild_if_needed();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({800, 600});
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        hub_account_page_ui(hooks, address);
        ImGui::End();
        ImGui::Render();
    }

    void click(const HubAccountHooks& hooks, std::string& address, ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        for (const bool down : {false, true, false, false}) {
            io.MouseDown[0] = down;
            frame(hooks, address);
        }
        io.MousePos = {-1000, -1000};
    }
};

TEST(HubAccountPage, Texts) {
    HubSignIn in;
    in.username = "ada";
    in.hub_host = "hub.example.com";
    in.display_name = "  ";
    EXPECT_EQ(signed_in_line(in), "signed in as ada (@ada) at hub.example.com");
    in.display_name = "Ada L";
    EXPECT_EQ(signed_in_line(in), "signed in as Ada L (@ada) at hub.example.com");
    const HubSignIn::Meridel m{"lab", " ", "Owner", std::nullopt};
    EXPECT_EQ(meridel_label(m, std::nullopt), "○ lab  (lab)");
    EXPECT_EQ(meridel_label({"lab", "The Lab", "", {}}, std::string("lab")), "◉ The Lab  (lab)");
}

TEST(HubAccountPage, SignInWithABlankAddressUsesTheDefault) {
    Gui gui;
    std::vector<std::string> asked;
    HubAccountHooks hooks;
    hooks.default_address = "https://hub.example.com";
    hooks.read = [] { return HubSignIn{}; };
    hooks.sign_in = [&](const std::string& address) { asked.push_back(address); };
    std::string address = "   ";
    for (int i = 0; i < 3; ++i) gui.frame(hooks, address);
    // The button sits under the heading, the note and the folded address section: find it by walking down.
    for (float y = 10; y < 300 && asked.empty(); y += 4) gui.click(hooks, address, {40, y});
    ASSERT_EQ(asked, std::vector<std::string>{"https://hub.example.com"});
    EXPECT_EQ(address, "https://hub.example.com");
}

TEST(HubAccountPage, PickingAMeridelHandsOverItsSlug) {
    Gui gui;
    std::vector<std::string> chosen;
    HubAccountHooks hooks;
    hooks.read = [] {
        HubSignIn in;
        in.state = State::SignedIn;
        in.username = "ada";
        in.hub_host = "hub.example.com";
        in.meridels = {{"lab", "The Lab", "owner", {}}, {"home", "", "", std::string("invited")}};
        in.chosen_meridel = "lab";
        return in;
    };
    hooks.choose = [&](const std::string& slug) { chosen.push_back(slug); };
    std::string address;
    for (int i = 0; i < 3; ++i) gui.frame(hooks, address);
    for (float y = 10; y < 400 && chosen.empty(); y += 4) gui.click(hooks, address, {30, y});
    ASSERT_FALSE(chosen.empty());
    EXPECT_EQ(chosen.front(), "lab");
}

} // namespace
} // namespace tallowin::settingsview
