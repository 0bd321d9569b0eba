// Time to quit: starts the program on the current X display in a fresh home
// with the default panels, lets it run, asks it to quit (SIGTERM ends the run
// as the quit command does: the session saved, the window closed) and times
// the ask → process gone. Short and long runs take turns in the same run, so
// the machine's load falls on both alike; a quit must not wait longer the
// longer the program has run. With "loaded" a writer beside the program
// fills the disk of the program's home and syncs it over and over, as a
// build or a copy would: the exit saves' syncs wait behind it, and a quit
// should still take well under a second.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/ci/bench/window/window_quit_time build/ci/src/tallowin [rounds] [short s] [long s] [loaded]

#include "../support/args.hpp"
#include "../support/child.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// A fresh home past the first start's greeting; -1 ms when the program could not be started or would not end.
double quit_after(const char* binary, int seconds) {
    std::string home = (fs::temp_directory_path() / "tallowin-quit-XXXXXX").string();
    if (!::mkdtemp(home.data())) return -1;
    const fs::path config = fs::path(home) / "config" / "tallowin";
    fs::create_directories(config);
    std::ofstream(config / "config.toml") << "[app]\nonboarded = true\n";
    ::setenv("TALLOWIN_HOME", home.c_str(), 1);
    const pid_t pid = tallowin::bench::spawn({binary}, fs::path(home) / "log");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto asked = Clock::now();
    double took = -1;
    if (::kill(pid, SIGTERM) == 0) {
        int status = 0;
        // Ten seconds at most; a program still there then is killed and counts as a failure.
        while (Clock::now() - asked < std::chrono::seconds(10)) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                took = Ms(Clock::now() - asked).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (took < 0) tallowin::bench::stop(pid);
    fs::remove_all(home);
    return took;
}

// Writes 8 MB and syncs it, again and again, until told to stop.
class DiskLoad {
public:
    explicit DiskLoad(const fs::path& folder) : file_(folder / "tallowin-quit-load.bin") {
        thread_ = std::thread([this] {
            const std::string chunk(1 << 20, 'x');
            while (!stop_) {
                const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd < 0) return;
                for (int i = 0; i < 8 && !stop_; ++i)
                    if (::write(fd, chunk.data(), chunk.size()) < 0) break;
                (void)::fsync(fd);
                ::close(fd);
            }
        });
    }
    DiskLoad(const DiskLoad&) = delete;
    DiskLoad& operator=(const DiskLoad&) = delete;
    ~DiskLoad() {
        stop_ = true;
        thread_.join();
        fs::remove(file_);
    }

private:
    fs::path file_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage (with an X display): window_quit_time <tallowin> [rounds] [short s] [long s] [loaded]\n");
        return 2;
    }
    const int rounds = tallowin::bench::whole_number_arg(argc > 2 ? argv[2] : nullptr, 3, 3600);
    const int short_s = tallowin::bench::whole_number_arg(argc > 3 ? argv[3] : nullptr, 5, 3600);
    const int long_s = tallowin::bench::whole_number_arg(argc > 4 ? argv[4] : nullptr, 60, 3600);
    if (rounds < 0 || short_s < 0 || long_s < 0) {
        std::fprintf(stderr, "window_quit_time: rounds and seconds must be whole numbers from 1 to 3600\n");
        return 2;
    }
    const bool loaded = argc > 5 && std::string_view(argv[5]) == "loaded";
    std::optional<DiskLoad> load;
    if (loaded) load.emplace(fs::temp_directory_path());
    ::setenv("SHELL", "/bin/sh", 1);
    ::unsetenv("ENV");
    std::vector<double> shorts, longs;
    for (int r = 0; r < rounds; ++r) {
        const double a = quit_after(argv[1], short_s);
        const double b = quit_after(argv[1], long_s);
        std::printf("round %d: quit after %d s took %.1f ms, after %d s %.1f ms\n", r + 1, short_s, a, long_s, b);
        std::fflush(stdout);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "window_quit_time: the program did not start or did not end within 10 s\n");
            return 1;
        }
        shorts.push_back(a);
        longs.push_back(b);
    }
    const double s = median(shorts), l = median(longs);
    std::printf("median: after %d s %.1f ms, after %d s %.1f ms, ratio %.2f (aim: at most 1.2)\n", short_s, s, long_s, l,
                s > 0 ? l / s : 0.0);
    if (loaded)
        std::printf("with the disk loaded: slowest quit %.1f ms (aim: under 300 ms)\n",
                    std::max(*std::max_element(shorts.begin(), shorts.end()), *std::max_element(longs.begin(), longs.end())));
    return 0;
}
