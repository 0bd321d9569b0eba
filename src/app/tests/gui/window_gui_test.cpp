// The real window under Xvfb: opened by the real program, pictured through
// snapshot mode.

#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit) {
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

std::optional<Png> read_png(const fs::path& p) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, p.c_str())) return std::nullopt;
    img.format = PNG_FORMAT_RGBA;
    Png out{static_cast<int>(img.width), static_cast<int>(img.height), {}};
    out.rgba.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
    return out;
}

// One Xvfb for the suite, on a display number nobody uses.
class Display : public ::testing::Environment {
public:
    static inline std::string name;
    void SetUp() override {
        for (int n = 90 + (::getpid() % 100); n < 400; ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            name = ":" + std::to_string(n);
            xvfb_ = Child({"Xvfb", name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {},
                          fs::temp_directory_path() / ("tallowin-xvfb" + std::to_string(n) + ".log"));
            if (wait_for([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); }, 5s)) return;
            xvfb_.stop();
        }
        name.clear();
    }
    void TearDown() override { xvfb_.stop(); }

private:
    Child xvfb_;
};

const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new Display);

class WindowTest : public ::testing::Test {
protected:
    fs::path home;
    void SetUp() override {
        if (Display::name.empty()) GTEST_SKIP() << "Xvfb could not be started";
        const char* bin = std::getenv("TALLOWIN_BINARY");
        ASSERT_NE(bin, nullptr) << "TALLOWIN_BINARY names the program under test";
        binary = bin;
        home = fs::temp_directory_path() / ("tallowin-gui-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
    }
    void TearDown() override {
        app.stop();
        fs::remove_all(home);
    }
    void start(const fs::path& snapshot) {
        app = Child({binary}, {"DISPLAY=" + Display::name, "TALLOWIN_HOME=" + home.string(),
                               "TALLOWIN_SNAPSHOT=" + snapshot.string()},
                    home / "log");
        ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("snapshot :: touch") != std::string::npos; }, 10s))
            << read_text(home / "log");
    }
    std::string binary;
    Child app;
};

TEST_F(WindowTest, SnapshotOnRequestShowsTheWindow) {
    const fs::path shot = home / "shot.png";
    start(shot);
    std::ofstream(shot.string() + ".request").close();
    ASSERT_TRUE(wait_for([&] { return !fs::exists(shot.string() + ".request"); }, 1s));
    ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("snapshot :: saved") != std::string::npos; }, 2s))
        << read_text(home / "log");
    const std::string log = read_text(home / "log");
    EXPECT_NE(log.find("snapshot :: saved " + shot.string() + " (1100x720 px, 1 px/pt"), std::string::npos) << log;

    auto png = read_png(shot);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 1100);
    EXPECT_EQ(png->height, 720);
    // The far corner is the deck's background (obrix bg_deep 060a0c).
    const std::uint8_t* corner = &png->rgba[(static_cast<std::size_t>(719) * 1100 + 1099) * 4];
    EXPECT_EQ(corner[0], 0x06);
    EXPECT_EQ(corner[1], 0x0a);
    EXPECT_EQ(corner[2], 0x0c);
}

TEST_F(WindowTest, UnsupportedEndingWritesNothing) {
    const fs::path shot = home / "shot.tga";
    start(shot);
    std::ofstream(shot.string() + ".request").close();
    ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("snapshot :: could not save") != std::string::npos; }, 2s))
        << read_text(home / "log");
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_FALSE(fs::exists(shot.string() + ".request"));
}

} // namespace
