// The real program under Xvfb with the built-in machine in a tile: what its
// shell reaches on this computer, typed through XTEST and read back from the
// tile as a person copies it.

#include "app/tests/gui/live_window.hpp"

#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace tallowin::gui_test;

namespace {

namespace ts = testing_support;

// The brain role on Ollama at a loopback stand-in that answers every
// streamed chat with "four, said the stand-in".
class BuiltinMachineDoorsTest : public LiveShellTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        model.set_handler([](const ts::RecordedRequest&) {
            return ts::Response::ndjson(
                {R"({"model":"tiny","message":{"role":"assistant","content":"four, "}})",
                 R"({"model":"tiny","message":{"role":"assistant","content":"said the stand-in"}})",
                 R"({"model":"tiny","done":true,"prompt_eval_count":3,"eval_count":2})"});
        });
        std::ofstream(config_dir() / "config.toml")
            << "[app]\nonboarded = true\nactivity_panel = false\nmetrics_panel = false\nagents_panel = false\n"
               "machine_sites = \"api.example.com\"\n[daemon]\nenabled = false\n"
               "[ai]\nprovider = \"ollama\"\nmodel = \"tiny\"\nollama_endpoint = \""
            << model.base_url() << "\"\n";
        start_shell();
        open_machine();
    }

    bool log_has(const std::string& text) {
        return wait_for([&] { return read_text(home / "log").find(text) != std::string::npos; });
    }

    void open_machine() { make_builtin_machine("lab"); }

    void line(const std::string& text) {
        type(text);
        key("Return");
    }

    // The machine tile's text as a person copies it: dragged over with the
    // mouse, then Ctrl+Shift+C.
    std::string copied_screen() {
        const auto at = [&](int x, int y) {
            run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
            std::this_thread::sleep_for(150ms);
        };
        at(678, 118);
        run("xdotool mousedown 1");
        std::this_thread::sleep_for(150ms);
        at(900, 300);
        at(1060, 500);
        run("xdotool mouseup 1");
        std::this_thread::sleep_for(150ms);
        key("ctrl+shift+c");
        return run_out("timeout 5 xclip -o -selection clipboard");
    }
    // Waits until every text shows in the tile; the tile's text when one never does.
    std::string screen_shows(std::initializer_list<std::string> texts) {
        std::string shown;
        const bool all = wait_for([&] {
            shown = copied_screen();
            return std::ranges::all_of(texts, [&](const std::string& t) { return shown.find(t) != std::string::npos; });
        });
        return all ? std::string() : "the tile shows:\n" + shown + "\n" + read_text(home / "log");
    }

    ts::HttpServer model;
};

TEST_F(BuiltinMachineDoorsTest, AskIsAnsweredOnScreenByTheBrainRolesModel) {
    line("ask what is 2+2");
    EXPECT_EQ(screen_shows({"ask what is 2+2", "four, said the stand-in"}), "");
    ASSERT_EQ(model.requests().size(), 1u) << read_text(home / "log");
    const auto sent = nlohmann::json::parse(model.requests()[0].body);
    EXPECT_EQ(sent["model"], "tiny") << "the request carried the brain role's model";
    EXPECT_EQ(sent["messages"].back()["content"], "what is 2+2");
}

TEST_F(BuiltinMachineDoorsTest, TopicsAndSecretsAreRefusedOnScreenInThisComputersWords) {
    line("topic publish news hello");
    line("secret get token");
    EXPECT_EQ(screen_shows(
                  {"topic: this computer can't carry topics", "secret: this computer keeps no secrets for programs"}),
              "");
}

// No name resolves here, so only the refusals reach the screen; the flows
// themselves, and the wake-up that ends a sleep, are driven against loopback
// sites below the window.
TEST_F(BuiltinMachineDoorsTest, ConnectUdpAndSleepAreRefusedOnScreenInThisComputersWords) {
    line("connect other.example 80");
    line("udp api.example.com 443");
    line("connect api.example.com 443");
    line("sleep-until-woken other.example 80");
    EXPECT_EQ(
        screen_shows({"connect: this machine isn't allowed to reach other.example:80",
                      "udp: api.example.com is allowed for web requests and TCP", "connect: api.example.com has no",
                      "sleep-until-woken: this machine isn't allowed to reach other.example:80"}),
        "");
}

TEST_F(BuiltinMachineDoorsTest, TheClockAppShowsHowLongItHasBeenOpenOnThisComputersClock) {
    line("open clock");
    // Frames a second apart, each with the seconds the app's own clock has counted.
    EXPECT_EQ(screen_shows({"clock: q ends it", "  open 2 s"}), "");
    (void)picture("builtin-clock-open.png");
    // q, as Ctrl+C over the copied selection would copy it again.
    type("q");
    line("echo back");
    EXPECT_EQ(screen_shows({"lab:/home$ echo back"}), "") << "the app's end gives the prompt back";
}

TEST_F(BuiltinMachineDoorsTest, CardsShowTheKeyThatSignedEachProgramThisComputerServes) {
    line("cards");
    EXPECT_EQ(screen_shows({"vortel-app-loop, signed by local-1", "vortel-program, signed by local-1"}), "");
}

TEST_F(BuiltinMachineDoorsTest, GrantUsageAndSitesShowTheSitesListedInSettings) {
    line("clear");
    line("sites");
    line("grant");
    EXPECT_EQ(screen_shows(
                  {"example.com:443 fetch tcp, no address yet", "grant, signed, generation 1", "egress: 16 at once"}),
              "");
    line("clear");
    line("usage");
    EXPECT_EQ(screen_shows({"machine since it booted: ", "egress: 0 calls and 0 units this minute"}), "");
}

} // namespace
