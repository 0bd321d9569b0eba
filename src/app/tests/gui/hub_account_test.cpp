// The sign-in part of the account page, drawn alone against hooks that record
// what the buttons asked for.

#include "views/settings/hub_account.hpp"

#include "app/tests/gui/app_fixture.hpp"
#include "hub/tests/support.hpp"
#include "ui/style.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

namespace tallowin::settingsview {
namespace {

using State = HubSignIn::State;

// The headless fixture's GUI context, without an App.
struct Gui {
    // A member, so the GUI context exists before the constructor's body calls GetIO().
    app::testing::Headless headless;
    Gui() { ImGui::GetIO().MousePos = {-1000, -1000}; }

    // One frame of the page in a plain window.
    void frame(const HubAccountHooks& hooks, std::string& address) {
        app::fonts::rebuild_if_needed();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // ImGui wants a built font atlas before NewFrame. Asking for its pixels builds it; the
        // pixels themselves go unused, as nothing is uploaded to a graphics card.
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
        // Pinned to the origin at a fixed size, so the coordinates the tests click at are also
        // positions within the page.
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
        // ImGui's buttons answer when the mouse is released over the item it was pressed on. The
        // first frame lets the pointer hover, the next two press and release, and the last lets
        // the page show the outcome.
        for (const bool down : {false, true, false, false}) {
            io.MouseDown[0] = down;
            frame(hooks, address);
        }
        io.MousePos = {-1000, -1000};
    }
};

// A display name of nothing but spaces counts as missing: the line falls back to the username and
// the label to the slug. The filled circle marks the Meridel whose slug equals the chosen one.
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
    // A few frames for the layout to settle before the first click.
    for (int i = 0; i < 3; ++i) gui.frame(hooks, address);
    // The button sits under the heading, the note and the folded address section: find it by walking down.
    for (float y = 10; y < 300 && asked.empty(); y += 4) gui.click(hooks, address, {40, y});
    // Comparing the whole list checks the count too: the walk stops at the first request, and that
    // one click must ask once.
    ASSERT_EQ(asked, std::vector<std::string>{"https://hub.example.com"});
    // The default is also written back into the caller's address, replacing the blanks.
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
        // The first row is already the chosen one, and the second has no name and a pending
        // invitation. Walking down from the top reaches "lab" first, so clicking the chosen row
        // must still call the hook.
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

// The callback does nothing, since these tests read the client or draw frames themselves. A
// nullopt stands for no configured Meridel.
std::shared_ptr<hub::HubClient> client_with(std::optional<std::string> meridel) {
    return hub::HubClient::create(hub::HubConfig{"https://hub.example", std::move(meridel), std::nullopt},
                                  std::make_shared<const std::function<void()>>([] {}));
}

TEST(HubAccountPage, ReadsWhatTheClientHolds) {
    auto client = client_with("acme ");
    // No status has been set yet, and a new client reads as still looking in the keychain.
    EXPECT_EQ(read_sign_in(*client).state, State::ReadingKeychain);
    client->set_status(hub::WaitingOnBrowser{"https://Hub.Example:8443/x", "WXYZ-1234", "https://hub.example/d"});
    auto in = read_sign_in(*client);
    EXPECT_EQ(in.state, State::Waiting);
    EXPECT_EQ(in.hub_host, "hub.example:8443");
    EXPECT_EQ(in.user_code, "WXYZ-1234");
    EXPECT_EQ(in.verification_url, "https://hub.example/d");

    client->set_status(hub::SignedIn{"https://hub.example", hub::Me{"1", "ada", std::string("Ada"), std::nullopt}});
    client->set_meridels({hub::MeridelInfo{"1", "acme", "Acme", "", "OWNER", std::nullopt}});
    hub::report_info(*client, "signed in as Ada");
    in = read_sign_in(*client);
    EXPECT_EQ(in.state, State::SignedIn);
    EXPECT_EQ(signed_in_line(in), "signed in as Ada (@ada) at hub.example");
    ASSERT_EQ(in.meridels.size(), 1u);
    // The configured Meridel is compared as it stands: "acme " is not "acme".
    EXPECT_EQ(meridel_label(in.meridels[0], in.chosen_meridel), "○ Acme  (acme)");
    // What read_sign_in returns is a snapshot: `in` goes on saying there is no session after one
    // is published, and a fresh read is needed to see it.
    EXPECT_FALSE(in.has_session);
    EXPECT_EQ(in.last_message, "signed in as Ada");
    client->publish_session(std::make_shared<hub::HubSession>());
    EXPECT_TRUE(read_sign_in(*client).has_session);

    // No keyring answers: a token kept for this run only, and the page says so.
    EXPECT_FALSE(in.tokens_in_memory);
    {
        // The keyring is missing only within this block. The read after it shows that the client
        // remembers where the token went once the guard is gone.
        hub_test::NoKeyring no_keyring;
        ASSERT_TRUE(client->keyring().set("meridel2:hub.example/acme", "scoped"));
    }
    EXPECT_TRUE(read_sign_in(*client).tokens_in_memory);
}

TEST(HubAccountPage, AFailureIsDrawnInTheErrorColour) {
    Gui gui;
    auto client = client_with(std::nullopt);
    client->set_status(hub::SignedOut{});
    HubAccountHooks hooks;
    hooks.read = [&] { return read_sign_in(*client); };
    std::string address;
    // Counts the vertices of exactly this colour in the page's own draw list, which keeps the last
    // frame's contents after Render. The page is drawn twice so that the second frame reflects the
    // settled state. Text in a child window would have a list of its own and not be counted.
    const auto vertices_in = [&](app::Rgba colour) {
        gui.frame(hooks, address);
        gui.frame(hooks, address);
        int n = 0;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(w->Name) == "page")
                for (const ImDrawVert& v : w->DrawList->VtxBuffer) n += v.col == app::style::to_imgui(colour);
        return n;
    };
    const app::ThemeColors c = app::current_theme_colors();
    // The baseline: if the page used the danger colour without a failure, the count after one
    // would prove nothing.
    EXPECT_EQ(vertices_in(c.accents.danger), 0);
    hub::report_failure(*client, "sign-in: network: could not connect to hub.example");
    EXPECT_TRUE(read_sign_in(*client).last_message_failed);
    EXPECT_GT(vertices_in(c.accents.danger), 0);
    hub::report_info(*client, "signed out");
    EXPECT_FALSE(read_sign_in(*client).last_message_failed);
    // Back to zero, so the later message has replaced the failure instead of joining it.
    EXPECT_EQ(vertices_in(c.accents.danger), 0);
    EXPECT_GT(vertices_in(c.accents.cyan), 0);
}

TEST(HubAccountPage, CancelStopsTheWaitAtOnce) {
    Gui gui;
    auto client = client_with(std::nullopt);
    client->set_status(hub::WaitingOnBrowser{"https://hub.example", "WXYZ-1234", "https://hub.example/d"});
    // The test keeps its own share of the flag, to see below whether cancel raised it.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    client->set_pending_sign_in(flag);
    HubAccountHooks hooks = hub_account_hooks(client);
    std::vector<std::string> opened;
    // The other hooks stay the real ones and act on the client; this one is replaced so that no
    // browser is started and the addresses can be checked.
    hooks.open_browser = [&](const std::string& url) { opened.push_back(url); };
    std::string address;
    for (int i = 0; i < 3; ++i) gui.frame(hooks, address);
    const auto waiting = [&] { return std::holds_alternative<hub::WaitingOnBrowser>(client->status()); };
    // Sweeps the page in rows, left to right, as the button's place isn't known. The wait is
    // checked before each click, so the sweep ends with the click that cancels.
    for (float y = 10; y < 400 && waiting(); y += 6)
        for (float x = 20; x < 420 && waiting(); x += 30) gui.click(hooks, address, {x, y});
    ASSERT_FALSE(waiting());
    EXPECT_TRUE(std::holds_alternative<hub::SignedOut>(client->status()));
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(read_sign_in(*client).state, State::SignedOut);
    // The open-browser button lies left of cancel on the same row.
    EXPECT_FALSE(opened.empty());
    // A button wider than the 30-pixel step or taller than the 6-pixel one is hit more than once,
    // so each address is checked and not their number.
    for (const auto& url : opened) EXPECT_EQ(url, "https://hub.example/d");
}

} // namespace
} // namespace tallowin::settingsview
