// One reading of this computer's load, against reading the same /proc and
// /sys files whole with plain read calls in the same run: the ratio is what
// parsing and the walk around the files cost on top of the kernel's own work.

#include "metrics/linux_probe.hpp"
#include "platform/meters.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The files a sample reads, found the way the sampler finds them.
std::vector<fs::path> files_of_a_sample() {
    std::vector<fs::path> files = {"/proc/meminfo", "/proc/stat",     "/proc/self/stat",
                                   "/proc/self/status", "/proc/diskstats", "/proc/loadavg"};
    for (const auto& name : tallowin::platform::meter_folder_names("/sys/class/net"))
        for (const char* leaf : {"ifindex", "statistics/rx_bytes", "statistics/tx_bytes"})
            files.push_back(fs::path("/sys/class/net") / name / leaf);
    return files;
}

std::size_t read_whole(const std::vector<fs::path>& files) {
    std::size_t total = 0;
    char buf[8192];
    for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) total += static_cast<std::size_t>(n);
        ::close(fd);
    }
    return total;
}

template <class F>
double best_us(int rounds, F&& f) {
    double best = 1e300;
    for (int r = 0; r < 5; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) f(i);
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds);
    }
    return best;
}

} // namespace

int main() {
    constexpr int kRounds = 200;
    tallowin::metrics::Sampler sampler({});
    const auto base = Clock::now();
    std::size_t sink = 0;
    // A second apart, as the meters sample while focused: drives every fifth.
    const double sample = best_us(kRounds, [&](int i) {
        sink += sampler.sample(base + std::chrono::seconds(i)).cpu ? 1 : 0;
    });
    const auto files = files_of_a_sample();
    const double plain = best_us(kRounds, [&](int) { sink += read_whole(files); });
    std::printf("sampler: one sample %.1f us; plain reads of its %zu /proc and /sys files %.1f us; ratio %.2f "
                "(aim at most 3)\n",
                sample, files.size(), plain, sample / plain);
    return sink == 0 ? 0 : 0;
}
