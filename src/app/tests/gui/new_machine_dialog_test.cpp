// The new-machine dialog in the App's frame, headless: the caret goes to an
// empty label, Enter creates only what the button could, a creation under
// way leaves the rows and the field inert, and Escape drops its answer.

#include "app/tests/gui/app_fixture.hpp"
#include "hub/tests/worker_support.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

namespace tallowin::app::testing {
namespace {

using hub_test::HeldHub;
using testing_support::Response;

constexpr const char* kCreate = "/gantrel/api/machines";
constexpr int kEnterIndex = 13;

struct DialogApp {
    Headless h;
    HeldHub hub;
    App& app = h.make(h.fakes());
    hub::NewMachineState& state = app.views.new_machine;

    DialogApp() {
        ImGui::GetIO().MousePos = {-1000, -1000};
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnterIndex;
        app.workers.hub_client->publish_session(hub_test::loopback_session(hub.url()));
        hub.answer(kCreate, Response::json(201, R"({"label":"web-1","device":{"name":"box"}})"));
        hub.hold(kCreate);
        state.open = true;
        state.devices = {hub::EligibleDevice{"d1", "box", "Linux", true, 0, 0},
                         hub::EligibleDevice{"d2", "lab", "Windows", false, 0, 0}};
    }
    ~DialogApp() {
        hub.release_all();
        app.workers.hub_client->clear_session();
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) h.frame();
    }
    void type(std::string_view text) {
        for (const char c : text) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
        frames(2);
    }
    void enter() {
        ImGui::GetIO().KeysDown[kEnterIndex] = true;
        h.frame();
        ImGui::GetIO().KeysDown[kEnterIndex] = false;
        h.frame();
    }
    // Clicks down the dialog at `x`, row by row, until `done` holds.
    template <class Done>
    bool click_down(float x, Done done) {
        for (float y = 215; y < 505 && !done(); y += 5) click(h, {x, y});
        return done();
    }
};

TEST(NewMachineDialog, TheCaretWaitsInAnEmptyLabelAndEnterNeedsADevice) {
    DialogApp d;
    d.frames(3);
    EXPECT_TRUE(d.state.label_focused);
    d.type("web-1");
    EXPECT_EQ(d.state.label, "web-1");
    d.enter();  // no device chosen: nothing starts
    EXPECT_FALSE(d.state.creating());
    EXPECT_FALSE(d.state.label_focused);  // not pulled back once the label holds text

    d.state.selected_device = "d2";  // offline devices may be chosen too
    ASSERT_TRUE(d.click_down(400, [&] { return d.state.label_focused; }));
    d.enter();
    ASSERT_TRUE(d.state.creating());
    ASSERT_TRUE(d.hub.arrived(kCreate));
    EXPECT_EQ(d.hub.requests().back().body, R"({"deviceId":"d2","label":"web-1"})");
}

TEST(NewMachineDialog, WhileCreatingTheRowsAndTheFieldIgnoreTheUser) {
    DialogApp d;
    d.state.label = "web-1";
    d.state.selected_device = "d1";
    hub::new_machine::start_creation(d.state, *d.app.workers.hub_client);
    ASSERT_TRUE(d.state.creating());
    d.frames(2);
    EXPECT_FALSE(d.click_down(380, [&] { return d.state.selected_device != "d1" || d.state.label_focused; }));
    d.type("x");
    EXPECT_EQ(d.state.label, "web-1");
    EXPECT_TRUE(d.state.open);

    // Escape closes at once; the machine made meanwhile gets no tile.
    const std::size_t tabs = d.app.tab_deck.tabs().size();
    d.h.frame({ev::Key{Key::Escape, true, false, {}, Key::None}});
    EXPECT_FALSE(d.state.open);
    EXPECT_FALSE(d.state.creating());
    d.hub.release_all();
    d.frames(5);
    EXPECT_FALSE(d.state.open);
    EXPECT_EQ(d.app.tab_deck.tabs().size(), tabs);
}

TEST(NewMachineDialog, ACreatedMachineClosesTheDialogAndGoesToTheConsoleOpener) {
    DialogApp d;
    LogCapture log;
    d.state.label = "web-1";
    d.state.selected_device = "d1";
    hub::new_machine::start_creation(d.state, *d.app.workers.hub_client);
    d.hub.release_all();
    ASSERT_TRUE(d.h.frames_until([&] { return !d.state.open; }));
    EXPECT_FALSE(d.state.label_focused);
    EXPECT_TRUE(log.has("machines :: machine `web-1` created on box"));
    EXPECT_TRUE(log.has("machines :: opened the console of `web-1`"));
    const pty::Pty* term = d.app.tab_deck.active_tab() ? d.app.tab_deck.active_tab()->terminal() : nullptr;
    ASSERT_TRUE(term && term->console());
    EXPECT_EQ(term->console()->machine_name(), "web-1");
}

} // namespace
} // namespace tallowin::app::testing
