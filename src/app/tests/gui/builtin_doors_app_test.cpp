// The built-in machine's apps and services as the user reaches them: typed
// into its tile, `open clock` draws a frame a second until Ctrl+C gives the
// prompt back, and `svc notes` answers the machine's page under /svc/notes
// behind the page key the browser is handed.

#include "app_fixture.hpp"
#include "machine_data_home.hpp"

#include "hub/tests/support.hpp"
#include "machines/releases.hpp"
#include "testing/temp_dir.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "base/log.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

using namespace tallowin;
using namespace tallowin::app;
using namespace tallowin::app::testing;

// Named: the gui tests are built as one unit, beside files with helpers of the same names.
namespace builtin_doors_test {

constexpr Modifiers kCtrl{.ctrl = true};

// The lines this computer's log got while it lives.
class LogLines {
  public:
    LogLines() {
        base::log::set_filter("info");
        m_id = base::log::add_listener([this](base::log::Level, std::string_view, std::string_view text) {
            std::lock_guard held(m_lock);
            m_all += std::string(text) + "\n";
        });
    }
    ~LogLines() { base::log::remove_listener(m_id); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    std::string all() {
        std::lock_guard held(m_lock);
        return m_all;
    }

  private:
    std::mutex m_lock;
    std::string m_all;
    int m_id = 0;
};

// The built-in machine "lab" in its tile, booted and at its prompt.
class BuiltinDoors : public ::testing::Test {
  protected:
    void SetUp() override {
        if (machines::VortelLock::pinned().pins_release()) GTEST_SKIP() << "this build pins a vortel release";
        app = &h.make(no_command_bar());
        app->open_local_machine_tab("lab");
        ASSERT_EQ(app->tab_deck.tabs().size(), 2u);
        tile = &app->tab_deck.tabs()[1];
        ASSERT_TRUE(h.frames_until([&] { return state().state == pty::LinkState::Ok; })) << state().detail.value_or("");
        ASSERT_TRUE(shows("lab:/home$")) << text();
    }
    pty::ConsoleStatus state() const { return tile->terminal()->console()->status(); }
    std::string text() const {
        std::string shown = screen_text(*tile);
        std::erase(shown, '\n');
        return shown;
    }
    bool shows(std::string_view part) {
        return h.frames_until([&] { return text().find(part) != std::string::npos; });
    }
    void line(const std::string& typed) { h.frame({ev::Text{typed}, ev::Key{Key::Enter, true, false, {}, Key::Enter}}); }

    testing_support::TempDir data{"builtin-doors"};
    MachineDataHome home{data.path()};
    LogLines log;
    Headless h;
    App* app = nullptr;
    const tab::Tab* tile = nullptr;
};

TEST_F(BuiltinDoors, OpenClockDrawsAFrameASecondUntilCtrlCGivesThePromptBack) {
    line("open clock");
    ASSERT_TRUE(shows("clock: q ends it")) << text();
    ASSERT_TRUE(shows("frame 2 ")) << text();
    const auto second = std::chrono::steady_clock::now();
    ASSERT_TRUE(shows("frame 4 ")) << text();
    EXPECT_GE(std::chrono::steady_clock::now() - second, std::chrono::milliseconds(1500))
        << "two frames came faster than a second each";
    EXPECT_EQ(text().find("$ ", text().find("clock: q ends it")), std::string::npos) << "the app has the tile";

    h.frame({ev::Key{Key::C, true, false, kCtrl, Key::C}});
    ASSERT_TRUE(shows("^C")) << text();
    line("echo back");
    ASSERT_TRUE(shows("echo backback")) << text();
    EXPECT_NE(log.all().find("clock: closed by Ctrl+C after "), std::string::npos) << log.all();
}

// One request to the page server, the connection closed after its answer.
std::string ask(std::uint16_t port, const std::string& head, const std::string& body = {}) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string request = head + "host: 127.0.0.1:" + std::to_string(port) +
                                "\r\nconnection: close\r\ncontent-length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    asio::write(socket, asio::buffer(request));
    std::string answer;
    std::error_code ec;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
}

TEST_F(BuiltinDoors, SvcNotesAnswersTheMachinesPageUnderItsName) {
    line("svc notes");
    ASSERT_TRUE(shows("notes runs; its page is /svc/notes")) << text();

    // The desktop's opener, a stand-in that writes down what it was given.
    const auto opener = data.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.got\"\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const char* was_path = std::getenv("PATH");
    hub_test::EnvGuard path("PATH", (data.path() / "bin").string() + ":" + (was_path ? was_path : "/usr/bin:/bin"));
    app->open_machine_page();
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_TRUE(h.frames_until([&] { return data.read("bin/xdg-open.got").starts_with(prefix); }))
        << data.read("bin/xdg-open.got");
    const std::string shown = data.read("bin/xdg-open.got");
    const auto key_at = shown.find("/?tallowin_key=");
    ASSERT_NE(key_at, std::string::npos) << shown;
    const auto port = static_cast<std::uint16_t>(std::stoi(shown.substr(prefix.size(), key_at - prefix.size())));
    const auto key_end = shown.find('\n', key_at);

    // The key is exchanged for the page's cookie, which every later request carries.
    const std::string let_in = ask(port, "GET " + shown.substr(key_at, key_end - key_at) + " HTTP/1.1\r\n");
    const auto cookie_at = let_in.find("set-cookie: ");
    ASSERT_NE(cookie_at, std::string::npos) << let_in;
    const auto cookie_end = let_in.find(';', cookie_at);
    const std::string cookie = "cookie: " + let_in.substr(cookie_at + 12, cookie_end - cookie_at - 12) + "\r\n";

    // As the machine's own page in a browser posts it.
    const std::string origin = "origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string kept = ask(port, "POST /svc/notes HTTP/1.1\r\n" + cookie + origin, "buy milk");
    EXPECT_TRUE(kept.starts_with("HTTP/1.1 201 ")) << kept;
    EXPECT_TRUE(kept.ends_with("\r\n\r\nnoted\n")) << kept;
    const std::string listed = ask(port, "GET /svc/notes HTTP/1.1\r\n" + cookie);
    EXPECT_TRUE(listed.starts_with("HTTP/1.1 200 ")) << listed;
    EXPECT_TRUE(listed.ends_with("\r\n\r\nbuy milk\n")) << listed;
    EXPECT_TRUE(ask(port, "GET /svc/notes HTTP/1.1\r\n").starts_with("HTTP/1.1 40")) << "no way in without the key";

    EXPECT_NE(log.all().find("POST / kept a note of bytes: 8 service=notes phase=request"), std::string::npos)
        << log.all();
    line("cat notes.txt");
    EXPECT_TRUE(shows("cat notes.txtbuy milk")) << text();
}

} // namespace builtin_doors_test
