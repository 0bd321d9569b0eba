// What the sandbox costs a git the Daemon runs unasked: `git status` in a
// repository of 2,000 files through run_git confined to the folder, against
// the same run_git unconfined as the yardstick, both in this process, one
// after the other, 40 runs each. The target: the median confined run within
// 30 ms of the median unconfined one.

#include "daemon/confinement.hpp"
#include "daemon/git.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
// With 40 runs the median is element 20 of the sorted times, the upper of the two middle ones.
constexpr int kRuns = 40;
constexpr double kTargetMs = 30.0;

// Spreads the files over 20 folders of 100: file 1999 becomes d19/f1999.txt. The tree is then
// committed, so git has a full index to compare against.
void make_repository(const fs::path& root) {
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = root / fmt::format("d{}", i / 100) / fmt::format("f{}.txt", i);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "line " << i << '\n';
    }
    // The steps are joined with &&, so the first failure makes the whole line fail. Name and email
    // are passed on the command line, so the commit doesn't depend on the user's git settings. The
    // last step changes d0/f0.txt after the commit, which leaves git status one modified file to
    // report.
    const std::string line = fmt::format("cd '{}' && git init -q -b main && git add . && git -c user.name=B "
                                         "-c user.email=b@example.com commit -q -m one && echo x >> d0/f0.txt",
                                         root.string());
    if (std::system(line.c_str()) != 0) throw std::runtime_error("could not make the repository");
}

// Times each run by itself on a clock that never goes backwards. A failed run throws instead of
// being timed, as a quick failure would pull the median down.
double median_ms(const std::function<bool()>& run) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        if (!run()) throw std::runtime_error("git status failed");
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

} // namespace

int main() {
    using namespace tallowin::daemon;
    // The process id keeps two benches running at once out of each other's folder.
    const fs::path root = fs::temp_directory_path() / fmt::format("tallowin-sandbox-bench-{}", ::getpid());
    int status = 0;
    try {
        make_repository(root);
        const Confinement confinement({}, fs::path(tallowin::platform::kSandboxProgram),
                                      fs::path(TALLOWIN_SANDBOX_RUNNER));
        // Stops with the given reason when there is no confinement to measure.
        if (const auto& why = confinement.unavailable()) throw std::runtime_error(*why);
        const std::vector<std::string> args{"status", "--porcelain"};
        const auto plain = [&] { return run_git(root.string(), args).has_value(); };
        const auto confined = [&] { return run_git(confinement, root, root.string(), args).has_value(); };
        (void)plain();
        (void)confined();
        // Each variant has run once untimed by now, so first-run costs such as cold file caches
        // fall outside both medians.
        const double yard = median_ms(plain);
        const double mine = median_ms(confined);
        std::printf("%-28s %10s\n", "", "median (ms)");
        std::printf("%-28s %10.2f\n", "git status, unconfined", yard);
        std::printf("%-28s %10.2f\n", "git status, in the sandbox", mine);
        std::printf("cost of the sandbox: %.2f ms (target: within %.0f ms) — %s\n", mine - yard, kTargetMs,
                    mine - yard <= kTargetMs ? "met" : "NOT met");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sandbox bench: %s\n", e.what());
        status = 1;
    }
    // Reached after success and after an exception alike, so the repository is removed either way.
    // The error_code form keeps a failed removal from throwing. A missed target is only printed;
    // the exit status is 1 only when something threw.
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
