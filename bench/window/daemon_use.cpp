// A window in use, then quit. The Daemon runs on a loopback model; the bench
// asks it a line every few seconds and runs a command in the shell for the
// use period, then leaves its talk box, the face gallery and a persona draft
// open for the soak, the draft waiting on a model that takes longer than the
// soak, and reads the main thread's processor time over it (aim: at most 1 %
// of a core), beside an idle window's over the same time. Then it asks the
// program to quit (SIGTERM, as the quit command ends the run) and times the
// ask → process gone, against the quit of the idle window, in the same run
// (aim: at most 500 ms).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/ci/bench/window/window_daemon_use build/ci/src/tallowin [use s, 600] [soak s, 600]

#include "../support/args.hpp"
#include "../support/child.hpp"
#include "testing/http_server.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::seconds limit = 30s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return pred();
}

int sh(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

std::string sh_out(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The main thread's processor time, in nanoseconds (the scheduler's own count).
long long main_thread_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    in >> ns;
    return ns;
}

// One run of the program in a fresh home with the Daemon on the loopback model.
class Window {
public:
    Window(const char* binary, const std::string& model) {
        home_ = (fs::temp_directory_path() / "tallowin-use-XXXXXX").string();
        if (!::mkdtemp(home_.data())) return;
        const fs::path config = fs::path(home_) / "config" / "tallowin";
        fs::create_directories(config);
        fs::create_directories(fs::path(home_) / "user");
        std::ofstream(config / "config.toml")
            << "[app]\nonboarded = true\n[daemon]\nenabled = true\nambient_enabled = false\nheartbeat_min = 0\n"
               "reflect_cadence_min = 0\nhourly_call_budget = 100000\n[ai]\nprovider = \"ollama\"\nmodel = \"tiny\"\nollama_endpoint = \""
            << model << "\"\n[ai.roles.gate]\nprovider = \"ollama\"\n";
        ::setenv("TALLOWIN_HOME", home_.c_str(), 1);
        ::setenv("HOME", (fs::path(home_) / "user").c_str(), 1);
        pid_ = tallowin::bench::spawn({binary}, log());
        ready_ = wait_for([&] { return read_text(log()).find("daemon observer ::") != std::string::npos; }) &&
                 wait_for([&] { return !(window_ = sh_out("xdotool search --name '^tallowin$' | head -1")).empty(); });
        std::this_thread::sleep_for(2s);
    }
    ~Window() {
        if (pid_ > 0) tallowin::bench::stop(pid_);
        if (!home_.empty()) fs::remove_all(home_);
    }
    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    fs::path log() const { return fs::path(home_) / "log"; }
    fs::path chat() const { return fs::path(home_) / "data" / "tallowin" / "daemon" / "chat.jsonl"; }

    void key(const std::string& k) { sh("xdotool windowfocus --sync " + window_ + " key " + k); }
    void type(const std::string& text) { sh("xdotool windowfocus --sync " + window_ + " type --delay 5 '" + text + "'"); }
    void enter() {
        sh("xdotool keydown Return");
        std::this_thread::sleep_for(150ms);
        sh("xdotool keyup Return");
    }
    void click(int x, int y) {
        sh("xdotool mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y));
        std::this_thread::sleep_for(200ms);
        sh("xdotool mousedown 1");
        std::this_thread::sleep_for(150ms);
        sh("xdotool mouseup 1");
        std::this_thread::sleep_for(200ms);
    }
    void palette(const std::string& command) {
        key("ctrl+shift+k");
        std::this_thread::sleep_for(400ms);
        type(command);
        key("Return");
        std::this_thread::sleep_for(800ms);
    }
    // A line to the Daemon in its talk box; back once it is written down.
    bool ask(const std::string& line) {
        key("alt+shift+e");
        std::this_thread::sleep_for(500ms);
        type(line);
        enter();
        return wait_for([&] { return read_text(chat()).find(line) != std::string::npos; });
    }

    // SIGTERM → gone, in milliseconds; -1 when it did not end within ten seconds.
    double quit() {
        const auto asked = Clock::now();
        if (::kill(pid_, SIGTERM) != 0) return -1;
        int status = 0;
        while (Clock::now() - asked < 10s) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
            }
            std::this_thread::sleep_for(1ms);
        }
        return -1;
    }

private:
    std::string home_;
    std::string window_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage (with an X display): window_daemon_use <tallowin> [use s] [soak s]\n");
        return 2;
    }
    const int use_s = tallowin::bench::whole_number_arg(argc > 2 ? argv[2] : nullptr, 600, 7200);
    const int soak_s = tallowin::bench::whole_number_arg(argc > 3 ? argv[3] : nullptr, 600, 7200);
    if (use_s < 0 || soak_s < 0) {
        std::fprintf(stderr, "window_daemon_use: the seconds must be whole numbers from 1 to 7200\n");
        return 2;
    }
    if (sh("command -v xdotool") != 0) {
        std::fprintf(stderr, "window_daemon_use: xdotool is not installed (scripts/setup installs it)\n");
        return 2;
    }
    ::setenv("SHELL", "/bin/sh", 1);
    ::unsetenv("ENV");
    ts::HttpServer model;
    const auto draft_wait = std::chrono::seconds(soak_s + 60);
    model.set_handler([draft_wait](const ts::RecordedRequest& request) {
        // The gate in front of a typed line lets it through; every other turn says one short line.
        const bool gate = request.body.find("MUST respond to the operator") != std::string::npos;
        const std::string content = gate ? R"({\"force\": true, \"reason\": \"a question\"})"
                                         : R"({\"speak\":true,\"body\":\"Heard.\"})";
        auto reply = ts::Response::json(200, R"({"model":"tiny","message":{"content":")" + content +
                                                 R"("},"done":true,"prompt_eval_count":5,"eval_count":2})");
        // A persona draft waits on the model for the whole soak.
        if (request.body.find("You draft short personas") != std::string::npos) reply.head_delay = draft_wait;
        return reply;
    });

    double idle_quit = -1;
    double idle_share = -1;
    {
        Window idle(argv[1], model.base_url());
        if (!idle.ready()) {
            std::fprintf(stderr, "window_daemon_use: the idle window did not come up\n%s", read_text(idle.log()).c_str());
            return 1;
        }
        sh("xdotool mousemove 1919 1079");
        std::this_thread::sleep_for(3s);
        const long long before = main_thread_ns(idle.pid());
        std::this_thread::sleep_for(std::chrono::seconds(soak_s));
        const long long after = main_thread_ns(idle.pid());
        if (before >= 0 && after >= 0) idle_share = 100.0 * static_cast<double>(after - before) / 1e9 / soak_s;
        idle_quit = idle.quit();
    }

    Window used(argv[1], model.base_url());
    if (!used.ready()) {
        std::fprintf(stderr, "window_daemon_use: the window did not come up\n%s", read_text(used.log()).c_str());
        return 1;
    }
    int asked = 0;
    const auto use_end = Clock::now() + std::chrono::seconds(use_s);
    while (Clock::now() < use_end) {
        if (!used.ask("question " + std::to_string(++asked))) {
            std::fprintf(stderr, "window_daemon_use: the Daemon never wrote down question %d\n", asked);
            return 1;
        }
        used.key("Escape");
        used.type("seq 1 2000");
        used.key("Return");
        std::this_thread::sleep_for(5s);
    }
    // Left open: the talk box with a line half typed, the gallery moved along, a persona drafted.
    used.key("alt+shift+e");
    std::this_thread::sleep_for(500ms);
    used.type("what drifts over the quay");
    used.palette("Choose the Daemon");
    used.key("Right");
    used.palette("Create a persona");
    used.click(550, 155);  // its description field, at the 1100 × 720 window's first size
    used.type("a lighthouse keeper");
    used.click(325, 208);  // "Draft persona"
    sh("xdotool mousemove 1919 1079");
    std::this_thread::sleep_for(3s);
    const long long before = main_thread_ns(used.pid());
    std::this_thread::sleep_for(std::chrono::seconds(soak_s));
    const long long after = main_thread_ns(used.pid());
    const double used_quit = used.quit();
    if (before < 0 || after < 0 || idle_share < 0 || idle_quit < 0 || used_quit < 0) {
        std::fprintf(stderr, "window_daemon_use: the program could not be read or did not end within 10 s\n");
        return 1;
    }
    const double share = 100.0 * static_cast<double>(after - before) / 1e9 / soak_s;
    std::printf("soak: the main thread used %.3f %% of a core over %d s with the talk box, the face gallery and a "
                "waiting persona draft open, %.3f %% for an idle window, ratio %.2f (aim: at most 1 %%)\n",
                share, soak_s, idle_share, idle_share > 0 ? share / idle_share : 0.0);
    std::printf("quit: %.1f ms after %d s of use (%d Daemon calls) and the soak, %.1f ms for an idle window, "
                "ratio %.2f (aim: at most 500 ms)\n",
                used_quit, use_s, asked, idle_quit, used_quit / idle_quit);
    return share <= 1.0 && used_quit <= 500 ? 0 : 1;
}
