// The X server dies under the running program, while a shell floods it with
// output (each line a repaint asked for from another thread): the program
// ends by itself, its session saved, with a sentence in its log and no crash.

#include "live_window.hpp"

#include <fstream>

namespace tallowin::gui_test {
namespace {

TEST_F(WindowTest, AProgramWhoseDisplayDiesSavesItsSessionAndExits) {
    Xvfb own;
    ASSERT_FALSE(own.name().empty()) << "an Xvfb for this test alone could not be started";
    const fs::path flooding = home / "flooding";
    // An interactive sh runs $ENV first: the shell floods from its start.
    std::ofstream(home / "flood.sh") << "touch '" << flooding.string() << "'\nyes\n";
    start(home / "shot.png", {},
          {"DISPLAY=" + own.name(), "SHELL=/bin/sh", "ENV=" + (home / "flood.sh").string(), "TALLOWIN_LOG=info"});
    ASSERT_TRUE(wait_for([&] { return fs::exists(flooding); })) << read_text(home / "log");
    // A frame drawn: the window is up and its loop runs.
    ASSERT_TRUE(window_picture(home / "shot.png", home / "log", "display-gone-before.png"));

    ASSERT_EQ(::kill(own.pid(), SIGKILL), 0);
    int status = 0;
    const bool ended = wait_for([&] { return ::waitpid(app.pid, &status, WNOHANG) == app.pid; });
    ASSERT_TRUE(ended) << "the program ran on without its display\n" << read_text(home / "log");
    app.pid = -1;
    const std::string log = read_text(home / "log");
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << " ended the program\n" << log;
    EXPECT_EQ(WEXITSTATUS(status), 1) << log;
    EXPECT_NE(log.find("on_exit: persisting session"), std::string::npos) << log;
    EXPECT_NE(log.find("error tallowin: window :: the display " + own.name() + " went away, so the window closed"),
              std::string::npos)
        << log;
}

} // namespace
} // namespace tallowin::gui_test
