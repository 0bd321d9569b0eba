#pragma once
// The real program under Xvfb: one display for the suite, the program started
// in a fresh home, and the shell-driving fixture that types through XTEST.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallowin::gui_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Child {
    pid_t pid = -1;
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
        pid = ::fork();
        if (pid == 0) {
            for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)) {}
    Child& operator=(Child&& o) noexcept {
        if (this != &o) { stop(); pid = std::exchange(o.pid, -1); }
        return *this;
    }
    ~Child() { stop(); }
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        pid = -1;
    }
};

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Where pictures a person may want to look at are left: the build tree, never
// the folder a test happens to run in.
inline fs::path output_dir() {
    const fs::path dir = TALLOWIN_GUI_OUTPUT;
    fs::create_directories(dir);
    return dir;
}

// A loaded machine is slow, not wrong: every wait for an event has this ceiling.
inline constexpr std::chrono::milliseconds kPatience = 30s;

template <class Pred>
inline bool wait_for(Pred pred, std::chrono::milliseconds limit = kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

struct Png {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

inline std::optional<Png> read_png(const fs::path& p) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, p.c_str())) return std::nullopt;
    img.format = PNG_FORMAT_RGBA;
    Png out{static_cast<int>(img.width), static_cast<int>(img.height), {}};
    out.rgba.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
    return out;
}

// The log's lines at warning or error level: the level word follows the time
// stamp, as the logger writes it.
inline std::vector<std::string> warnings_and_errors(const std::string& log) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string stamp, level;
        words >> stamp >> level;
        if (level == "warning" || level == "error") found.push_back(line);
    }
    return found;
}

// An Xvfb on a display number nobody uses; no name when none could start. It
// must not reset when its last client leaves (as an X server does by
// default): the waits' short-lived xdotool clients leave it empty between
// polls, and a program connecting during a reset is hung up on. Nor may it
// repeat keys: an xdotool kept off the processor between a key's press and
// release for longer than the repeat delay would type that key again and again.
class Xvfb {
public:
    // `options` go to the server as well (-extension NAME takes one away).
    explicit Xvfb(const std::vector<std::string>& options = {}) {
        for (int n = 90 + (::getpid() % 100); n < 400; ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            name_ = ":" + std::to_string(n);
            std::vector<std::string> args{"Xvfb", name_, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset", "-r"};
            args.insert(args.end(), options.begin(), options.end());
            server_ = Child(args, {}, fs::temp_directory_path() / ("tallowin-xvfb" + std::to_string(n) + ".log"));
            // Another suite may have started a server on the same number a moment
            // ago; only a lock that names our own server means the display is ours.
            if (wait_for([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); }) &&
                lock_owner(n) == server_.pid)
                return;
            server_.stop();
        }
        name_.clear();
    }
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] pid_t pid() const { return server_.pid; }

private:
    static pid_t lock_owner(int n) {
        std::istringstream text(read_text("/tmp/.X" + std::to_string(n) + "-lock"));
        pid_t pid = -1;
        text >> pid;
        return pid;
    }
    std::string name_;
    Child server_;
};

// One Xvfb for the suite.
class Display : public ::testing::Environment {
public:
    static inline std::string name;
    void SetUp() override { name = server_.emplace().name(); }
    void TearDown() override { server_.reset(); }

private:
    std::optional<Xvfb> server_;
};


// With few tabs the top strip (a 21-point row, 12 points of margin and the
// room of a scroll bar) sits above the deck and the command bar (8 rows of 16 + 36) below it.
inline constexpr float kTopStrip = 21 + 12 + 14;
inline constexpr float kCommandBar = 8 * 16 + 36;

class WindowTest : public ::testing::Test {
protected:
    fs::path home;
    void SetUp() override {
        // The home comes first: a fixture that goes on after a failed check
        // below still writes there, never into the folder the tests run in.
        // A parameterized test's name holds a '/': the home stays one folder.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::ranges::replace(name, '/', '-');
        home = fs::temp_directory_path() / ("tallowin-gui-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(home);
        fs::create_directories(user_home());
        ASSERT_FALSE(Display::name.empty()) << "Xvfb could not be started";
        const char* bin = std::getenv("TALLOWIN_BINARY");
        ASSERT_NE(bin, nullptr) << "TALLOWIN_BINARY names the program under test";
        binary = bin;
        // Past the first start's greeting, which would take the keyboard; without
        // the dock and the agents panel, whose tests turn them on, the deck has
        // the window's whole width.
        fs::create_directories(config_dir());
        std::ofstream(config_dir() / "config.toml")
            << "[app]\nonboarded = true\nactivity_panel = false\nmetrics_panel = false\nagents_panel = false\n";
    }
    void TearDown() override {
        app.stop();
        // What the program started (shells, machines) may write for a moment
        // after it is gone; the folder is removed once they are done.
        std::error_code error;
        const bool removed = wait_for([&] { return fs::remove_all(home, error), !error; });
        EXPECT_TRUE(removed) << home << " could not be removed: " << error.message();
    }
    void start(const fs::path& snapshot, std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
        args.insert(args.begin(), binary);
        // An earlier run's log would answer the waits below.
        fs::remove(home / "log");
        env.insert(env.begin(), "TALLOWIN_SNAPSHOT=" + snapshot.string());
        app = Child(args, own_env(std::move(env)), home / "log");
        ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("snapshot :: touch") != std::string::npos; }))
            << read_text(home / "log");
    }
    fs::path config_dir() const { return home / "config" / "tallowin"; }
    // The program's HOME, where its shells start: never the person's own.
    fs::path user_home() const { return home / "user"; }
    // What every start of the program is given; the caller's settings come
    // after it, so they win (putenv keeps the last).
    std::vector<std::string> own_env(std::vector<std::string> more = {}) const {
        more.insert(more.begin(),
                    {"DISPLAY=" + Display::name, "TALLOWIN_HOME=" + home.string(), "HOME=" + user_home().string()});
        return more;
    }
    std::string binary;
    Child app;
};

// Runs a command line with the suite's display; its exit status.
inline int run(const std::string& command) {
    return std::system(("DISPLAY=" + Display::name + " " + command + " > /dev/null 2>&1").c_str());
}

inline std::string run_out(const std::string& command) {
    const std::string full = "DISPLAY=" + Display::name + " " + command + " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(full.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A picture of the window of a program started with TALLOWIN_SNAPSHOT=`shot`,
// also left in the build tree as `keep`.
inline std::optional<Png> window_picture(const fs::path& shot, const fs::path& log, const std::string& keep) {
    fs::remove(shot);
    std::ofstream(shot.string() + ".request").close();
    EXPECT_TRUE(wait_for([&] { return fs::exists(shot) && !fs::exists(shot.string() + ".request"); })) << read_text(log);
    std::this_thread::sleep_for(300ms);
    fs::copy_file(shot, output_dir() / keep, fs::copy_options::overwrite_existing);
    return read_png(shot);
}

// What the X server shows of `window`, read with xwd, without asking the
// program for a frame (the snapshot watcher would): for tests of what a window
// shows while nothing wakes it. Also left in the build tree as `keep`.
inline std::optional<Png> screen_picture(const std::string& window, const fs::path& dump, const std::string& keep) {
    if (run("xwd -silent -id " + window + " -out " + dump.string()) != 0) return std::nullopt;
    const std::string bytes = read_text(dump);
    const auto field = [&](std::size_t i) {
        std::uint32_t v = 0;
        for (std::size_t b = 0; b < 4; ++b) v = v << 8 | static_cast<std::uint8_t>(bytes[i * 4 + b]);
        return v;
    };
    // The file's header is 25 big-endian words, then the window's name, the colour table and the rows.
    if (bytes.size() < 100) return std::nullopt;
    const std::uint32_t header = field(0), depth = field(3), width = field(4), height = field(5);
    const std::uint32_t byte_order = field(7), bits = field(11), row = field(12), colours = field(19);
    const std::size_t start = std::size_t(header) + std::size_t(colours) * 12;
    if (depth != 24 || bits != 32 || byte_order != 0 || bytes.size() < start + std::size_t(row) * height)
        return std::nullopt;
    Png png{static_cast<int>(width), static_cast<int>(height), {}};
    png.rgba.resize(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const char* p = &bytes[start + std::size_t(y) * row + std::size_t(x) * 4];  // B, G, R, unused
            std::uint8_t* out = &png.rgba[(std::size_t(y) * width + x) * 4];
            out[0] = static_cast<std::uint8_t>(p[2]), out[1] = static_cast<std::uint8_t>(p[1]);
            out[2] = static_cast<std::uint8_t>(p[0]), out[3] = 255;
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width, image.height = height, image.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&image, (output_dir() / keep).c_str(), 0, png.rgba.data(), 0, nullptr);
    return png;
}

// What `take` gives once two in a row agree; none when they never do.
template <class Take>
inline std::optional<Png> settled(Take take) {
    std::optional<Png> before, now;
    const bool still = wait_for([&] {
        before = std::exchange(now, take());
        return now && before && now->rgba == before->rgba;
    });
    return still ? now : std::nullopt;
}

// The pointer comes to rest, presses and lets go on frames of their own:
// a press and release the window reads in one frame would be no click.
inline void click_window_at(const std::string& window, int x, int y) {
    run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
    std::this_thread::sleep_for(200ms);
    run("xdotool mousedown 1");
    std::this_thread::sleep_for(150ms);
    run("xdotool mouseup 1");
    std::this_thread::sleep_for(200ms);
}

// The program with /bin/sh as its shell, driven through xdotool.
class LiveShellTest : public WindowTest {
protected:
    std::string window;
    void SetUp() override {
        WindowTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        start_shell();
    }
    // `shells`: the deck's and the command bar's, unless the bar starts hidden.
    void start_shell(std::vector<std::string> env = {}, std::size_t shells = 2) {
        ASSERT_EQ(run("command -v xdotool"), 0) << "xdotool is not installed (scripts/setup installs it)";
        shot = home / "shot.png";
        env.insert(env.begin(),
                   {"TALLOWIN_SNAPSHOT=" + shot.string(), "SHELL=/bin/sh", "PS1=ready$ ", "TALLOWIN_LOG=info"});
        app = Child({binary}, own_env(std::move(env)), home / "log");
        ASSERT_TRUE(wait_for([&] { return !(window = run_out("xdotool search --name '^tallowin$' | head -1")).empty(); }))
            << read_text(home / "log") << "\nwindows of the program: "
            << run_out("xdotool search --pid " + std::to_string(app.pid) + " getwindowname %@ 2>&1")
            << "\nwindows named tallowin: " << run_out("xdotool search --name tallowin 2>&1");
        // The shell's first prompt, then the keyboard to the window.
        ASSERT_TRUE(wait_for([&] { return children().size() == shells; }))
            << children().size() << " children: " << [&] {
                   std::string names;
                   for (const auto& pid : children()) names += read_text("/proc/" + pid + "/cmdline") + "; ";
                   return names;
               }() << "\n" << read_text(home / "log");
        std::this_thread::sleep_for(700ms);
    }
    void focus() { run("xdotool windowfocus --sync " + window); }
    // A picture of the window, also left in the build tree as `keep`.
    std::optional<Png> picture(const std::string& keep) { return window_picture(shot, home / "log", keep); }
    // The picture once two in a row agree: the window has come to rest.
    std::optional<Png> settled_picture(const std::string& keep) { return settled([&] { return picture(keep); }); }
    void type(const std::string& text) {
        focus();
        run("xdotool type --delay 5 '" + text + "'");
    }
    void key(const std::string& k) {
        focus();
        run("xdotool key " + k);
    }
    // Palette → "New local machine" → `name`.
    void open_new_local_machine(const std::string& name) {
        key("ctrl+shift+k");
        type("New local machine");
        key("Return");
        // Blanks first: what is typed before the field takes keys is trimmed off the name.
        std::this_thread::sleep_for(300ms);
        type("   " + name);
        key("Return");
    }
    // The same, back once the log says it runs the built-in machine.
    void make_builtin_machine(const std::string& name) {
        open_new_local_machine(name);
        const std::string runs = "machine " + name + " :: runs the built-in machine";
        ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find(runs) != std::string::npos; }))
            << read_text(home / "log");
    }
    // The pty children of the program (its shells).
    std::vector<std::string> children() {
        std::vector<std::string> out;
        std::istringstream in(read_text("/proc/" + std::to_string(app.pid) + "/task/" + std::to_string(app.pid) + "/children"));
        for (std::string pid; in >> pid;) out.push_back(pid);
        return out;
    }
    fs::path shot;
};

} // namespace tallowin::gui_test
