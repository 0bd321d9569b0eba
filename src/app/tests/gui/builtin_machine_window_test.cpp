// The real program under Xvfb in a fresh home, with no machine image set: a
// machine made from the palette boots the built-in machine, its shell runs
// the programs it found in /usr/bin, and what is typed stays on its disk.

#include "app/tests/gui/live_window.hpp"
#include "app/tests/gui/machine_disk_file.hpp"
#include "app/tests/gui/picture_marks.hpp"

#include "machines/builtin/builtin_machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

using namespace tallowin::gui_test;

namespace {

class BuiltinMachineWindowTest : public LiveShellTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        // The desktop's opener, a stand-in that writes down what it was handed.
        fs::create_directories(home / "bin");
        std::ofstream(home / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.got\"\n";
        fs::permissions(home / "bin" / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        start_shell({"PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")});
    }
    fs::path machines() const { return home / "data" / "tallowin" / "machines"; }
    bool log_has(const std::string& text) {
        return wait_for([&] { return read_text(home / "log").find(text) != std::string::npos; });
    }
    void run_from_palette(const std::string& command) {
        key("ctrl+shift+k");
        type(command);
        key("Return");
    }
    // "New local machine…" with the name, until the machine runs.
    void make_machine(const std::string& name) {
        run_from_palette("New local machine");
        // The name is trimmed: leading blanks typed before the field takes keys are no loss.
        std::this_thread::sleep_for(300ms);
        type("   " + name);
        key("Return");
        ASSERT_TRUE(log_has("machines :: opened the local machine `" + name + "`")) << read_text(home / "log");
        ASSERT_TRUE(log_has("machine " + name + " :: runs the built-in machine 0.1")) << read_text(home / "log");
    }
    void line(const std::string& text) {
        type(text);
        key("Return");
    }
};

// A line of text in the machine's tile: its rows and how far its ink spans.
struct TileLine {
    int y0 = 0, y1 = 0, x0 = 0, x1 = 0;
    int width() const { return x1 - x0; }
};

// The right-hand tile's lines of bright ink, top to bottom, below its heading
// and above its bottom rule; `cursor` is the index of the one holding the
// (coloured) cursor, when there is one.
struct TileLines {
    std::vector<TileLine> lines;
    std::optional<std::size_t> cursor;
};

TileLines right_tile_lines(const Png& png) {
    const int x0 = png.width / 2 + 120, x1 = png.width - 20, y0 = 100, y1 = std::min(png.height, 510);
    TileLines out;
    std::optional<TileLine> open;
    for (int y = y0; y <= y1; ++y) {
        std::optional<int> first, last;
        for (int x = x0; y < y1 && x < x1; ++x) {
            const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
            if (p[0] + p[1] + p[2] <= 300) continue;
            if (!first) first = x;
            last = x;
        }
        if (first && !open) open = TileLine{y, y, *first, *last};
        if (first) *open = {open->y0, y, std::min(open->x0, *first), std::max(open->x1, *last)};
        if (!first && open) {
            out.lines.push_back(*open);
            open.reset();
        }
    }
    const auto cursor = colourful_bands(png, x0, x1, y0, y1, {.spread = 60, .run = 5, .rows = 8});
    for (std::size_t i = 0; cursor.size() == 1 && i < out.lines.size(); ++i)
        if (out.lines[i].y0 <= cursor[0] && cursor[0] <= out.lines[i].y1) out.cursor = i;
    return out;
}

TEST_F(BuiltinMachineWindowTest, AMachineMadeFromThePaletteBootsTheBuiltInMachineAndKeepsWhatIsWritten) {
    ASSERT_NO_FATAL_FAILURE(make_machine("lab"));
    (void)picture("builtin-machine-booted.png");

    line("echo hi > /home/a");
    line("mkdir /home/notes");
    // Once both lines (of the same length) stand above the prompt, the one
    // above them is the machine's greeting: the Enter that named the machine
    // was not a line typed into it.
    TileLines seen;
    ASSERT_TRUE(wait_for([&] {
        const auto png = picture("builtin-machine-typed.png");
        if (!png) return false;
        seen = right_tile_lines(*png);
        if (!seen.cursor || *seen.cursor < 3) return false;
        const auto& l = seen.lines;
        const std::size_t at = *seen.cursor;
        return std::abs(l[at - 1].width() - l[at - 2].width()) <= 3 && l[at - 1].width() > l[at].width() + 40;
    })) << seen.lines.size() << " lines, the cursor on " << (seen.cursor ? std::to_string(*seen.cursor) : "none");
    const auto& l = seen.lines;
    EXPECT_GT(l[*seen.cursor - 3].width(), l[*seen.cursor - 1].width() + 40)
        << "a line only " << l[*seen.cursor - 3].width() << " pixels wide (a bare prompt) comes before the first command";
    // Flushed at most half a second after the machine wrote it.
    ASSERT_TRUE(wait_for([&] {
        app.stop();
        return disk_file(machines() / "lab.disk", "/home/a") == "hi\n";
    })) << disk_file(machines() / "lab.disk", "/home/a") << "\n" << read_text(home / "log");
    for (const auto& program : tallowin::machines::builtin::programs())
        EXPECT_EQ(disk_file(machines() / "lab.disk", std::string(program.folder) + "/" + std::string(program.name)).size(),
                  program.image.size())
            << program.name;
    EXPECT_TRUE(read_text(home / "log").find("machine lab :: its programs could not") == std::string::npos);
}

// Pasted into the tile at once: a line of 700 "é" runs, one of 5,000
// characters is refused whole (nothing written), and 1,000 lines of a
// kilobyte each, four times what the machine's driver holds, all reach the
// file, in order, as the machine reads them.
TEST_F(BuiltinMachineWindowTest, APasteRunsWholeOrIsRefusedAloudAndLosesNoLine) {
    ASSERT_EQ(run("command -v xclip"), 0) << "xclip is not installed (scripts/setup installs it)";
    ASSERT_NO_FATAL_FAILURE(make_machine("paste"));
    std::string accents;
    for (int i = 0; i < 700; ++i) accents += "\xc3\xa9";
    std::string paste = "echo x" + accents + " > /home/accents\necho " + std::string(5000, 'a') + " > /home/long\n";
    std::string lines;
    constexpr int kLines = 1000;
    for (int i = 0; i < kLines; ++i) {
        const std::string text = std::to_string(1000 + i) + " " + std::string(990, static_cast<char>('a' + i % 26));
        paste += "echo " + text + " >> /home/big\n";
        lines += text + "\n";
    }
    paste += "echo pasted > /home/done\n";
    const fs::path clip = home / "paste.txt";
    std::ofstream(clip) << paste;
    ASSERT_EQ(run("sh -c 'xclip -selection clipboard < " + clip.string() + "'"), 0);
    ASSERT_TRUE(settled_picture("builtin-machine-before-paste.png"));
    key("ctrl+shift+v");
    // Read from a copy: the running program holds the disk's lock. The
    // machine takes seconds over it, so the wait goes on while the file grows.
    const fs::path seen = home / "seen.disk";
    struct Seen {
        std::size_t big = 0;
        bool done = false;
    };
    const auto look = [&] {
        std::error_code ec;
        fs::copy_file(machines() / "paste.disk", seen, fs::copy_options::overwrite_existing, ec);
        if (ec) return Seen{};
        return Seen{disk_file(seen, "/home/big").size(), disk_file(seen, "/home/done") == "pasted\n"};
    };
    Seen last, now;
    while (wait_for([&] { return (now = look()).done || now.big > last.big; }) && !now.done) last = now;
    ASSERT_TRUE(now.done) << "the file stopped at " << last.big << " bytes\n" << read_text(home / "log");
    (void)picture("builtin-machine-pasted.png");
    app.stop();
    EXPECT_EQ(disk_file(machines() / "paste.disk", "/home/accents"), "x" + accents + "\n");
    EXPECT_TRUE(disk_file(machines() / "paste.disk", "/home/long").starts_with("<")) << "a refused line wrote its file";
    const std::string big = disk_file(machines() / "paste.disk", "/home/big");
    EXPECT_TRUE(big == lines) << "lines were lost or reordered: " << big.size() << " of " << lines.size() << " bytes";
    const std::string log = read_text(home / "log");
    EXPECT_EQ(log.find("trapped"), std::string::npos) << log;
    EXPECT_EQ(log.find("were not sent"), std::string::npos) << log;
}

TEST_F(BuiltinMachineWindowTest, ItsPageOpensInTheBrowserWithItsKey) {
    ASSERT_NO_FATAL_FAILURE(make_machine("web"));
    run_from_palette("Open this machine"); // the quote would end xdotool's word
    const fs::path got = home / "bin" / "xdg-open.got";
    ASSERT_TRUE(wait_for([&] { return read_text(got).find('\n') != std::string::npos; })) << read_text(home / "log");
    const std::string address = read_text(got);
    EXPECT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
    const auto key_at = address.find("/?tallowin_key=");
    ASSERT_NE(key_at, std::string::npos) << address;
    EXPECT_EQ(address.size() - key_at, std::string_view("/?tallowin_key=").size() + 64 + 1) << address;
    (void)picture("builtin-machine-page-opened.png");
}

} // namespace
