// The real program under Xvfb with the echoing test machine as its machine
// image: "New local machine…" from the palette takes a typed name and boots
// that machine in a tile, "Open local machine…" then lists it beside the one
// already on this computer, and a click on a row boots that one in a tile.

#include "app/tests/gui/damaged_disk.hpp"
#include "app/tests/gui/live_window.hpp"

#include "machines/tests/console_machine.hpp"
#include "app/tests/gui/machine_rows.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tallowin::gui_test;

namespace {

class LocalMachineWindowsTest : public LiveShellTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const auto image = tallowin::machines::console_machine::echo_machine();
        const fs::path image_path = home / "echo.wasm";
        std::ofstream(image_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        std::ofstream(config_dir() / "config.toml", std::ios::app) << "machine_image = \"" << image_path.string()
                                                                   << "\"\n";
        // A machine left on this computer by an earlier launch: an empty disk.
        fs::create_directories(machines());
        std::ofstream(machines() / "lab.disk", std::ios::binary) << lab_disk;
        prepare();
        start_shell();
    }
    // What the test leaves for the launch to find, beside the lab's disk.
    virtual void prepare() {}
    std::string lab_disk = "VORTELDISK2\n";
    fs::path machines() const { return home / "data" / "tallowin" / "machines"; }
    bool log_has(const std::string& text) {
        return wait_for([&] { return read_text(home / "log").find(text) != std::string::npos; });
    }
    void run_from_palette(const std::string& command) {
        key("ctrl+shift+k");
        type(command);
        key("Return");
    }
    // The rows of the open "local machines" window, once `count` are drawn.
    std::vector<MachineRowBand> rows_shown(std::size_t count, const std::string& keep) {
        std::vector<MachineRowBand> rows;
        EXPECT_TRUE(wait_for([&] {
            const auto seen = picture(keep);
            if (!seen) return false;
            rows = machine_row_bands(*seen);
            return rows.size() == count;
        })) << rows.size() << " rows:" << [&] {
            std::string at;
            for (const auto& r : rows) at += " " + std::to_string(r.y0) + "–" + std::to_string(r.y1);
            return at;
        }() << "\n" << read_text(home / "log");
        return rows;
    }
};

TEST_F(LocalMachineWindowsTest, AMachineMadeByNameIsListedAndAListedOneOpensInATile) {
    // Before: the one machine already here.
    run_from_palette("Open local machine");
    ASSERT_EQ(rows_shown(1, "local-machines-before.png").size(), 1u);
    key("Escape");

    run_from_palette("New local machine");
    // The caret waits in the empty name field: the name goes straight in.
    std::this_thread::sleep_for(300ms);
    type("  scratch");
    (void)picture("new-local-machine.png");
    key("Return");
    ASSERT_TRUE(log_has("machines :: opened the local machine `scratch`")) << read_text(home / "log");
    ASSERT_TRUE(log_has("machine scratch :: booted from")) << read_text(home / "log");
    ASSERT_TRUE(wait_for([&] { return fs::exists(machines() / "scratch.disk"); })) << read_text(home / "log");

    // Opened again, the window lists both, in name order: lab, then scratch.
    run_from_palette("Open local machine");
    const auto rows = rows_shown(2, "local-machines-after.png");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(read_text(home / "log").find("opened the local machine `lab`"), std::string::npos);
    click_window_at(window, rows[0].x0 + 30, (rows[0].y0 + rows[0].y1) / 2);
    ASSERT_TRUE(log_has("machines :: opened the local machine `lab`")) << read_text(home / "log");
    EXPECT_TRUE(log_has("machine lab :: booted from")) << read_text(home / "log");
    (void)picture("local-machine-opened.png");
}

// The image named in Settings is gone: a machine made now is refused before
// it has a disk.
class RefusedMachineTest : public LocalMachineWindowsTest {
  protected:
    void prepare() override { fs::remove(home / "echo.wasm"); }
};

TEST_F(RefusedMachineTest, ARefusedMachinesTabSaysWhyAgainAfterARestartAndIsListed) {
    run_from_palette("New local machine");
    // Blanks typed before the field takes keys are trimmed from the name.
    std::this_thread::sleep_for(300ms);
    type("   beta");
    key("Return");
    const std::string refused =
        "machine beta :: " + (home / "echo.wasm").string() + " could not be read: there is no such file";
    ASSERT_TRUE(log_has(refused)) << read_text(home / "log");
    (void)picture("refused-machine-first.png");
    EXPECT_FALSE(fs::exists(machines() / "beta.disk"));

    // Listed beside the lab, though it has no disk.
    run_from_palette("Open local machine");
    ASSERT_EQ(rows_shown(2, "refused-machine-listed.png").size(), 2u);
    key("Escape");

    app.stop();
    start_shell();
    ASSERT_TRUE(log_has(refused)) << read_text(home / "log");
    (void)picture("refused-machine-restored.png");
    // Its page: the command says why there is none.
    run_from_palette("Open this machine"); // the quote would end xdotool's word
    EXPECT_TRUE(log_has("machines :: beta has no page: it is not running (" + (home / "echo.wasm").string() +
                        " could not be read: there is no such file)"))
        << read_text(home / "log");
}

// A launch after a bad day: the lab's disk damaged, saves killed mid-write in
// the kestrins' and the caches' folders, and folders an older build made 0755.
class LaunchAfterABadDayTest : public LocalMachineWindowsTest {
  protected:
    LaunchAfterABadDayTest() { lab_disk = disk_damaged_after_52_bytes(); }
    void prepare() override {
        const pid_t gone = ::fork();
        ASSERT_GE(gone, 0);
        if (gone == 0) ::_exit(0);
        ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
        const std::string stale = "." + std::string("kv.json.") + std::to_string(gone) + ".0.0123abcd.tmp";
        for (const fs::path& folder : {home / "data" / "tallowin" / "kestrins" / "state" / "notes-0123" / "rooms",
                                      home / "cache" / "tallowin" / "fonts"}) {
            fs::create_directories(folder);
            std::ofstream(folder / stale) << "half a save";
            temporaries.push_back(folder / stale);
        }
        // A rewrite of a machine's disk killed before its rename.
        const fs::path rewrite = machines() / ("." + std::string("lab.disk.") + std::to_string(gone) + ".0.0123abcd.tmp");
        std::ofstream(rewrite) << "VORTELDISK2\n" << std::string(4096, 'x');
        temporaries.push_back(rewrite);
        fs::permissions(home / "cache" / "tallowin", fs::perms(0755));
        fs::permissions(machines(), fs::perms(0755));
    }
    std::vector<fs::path> temporaries;
};

unsigned folder_mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777U : 0U;
}

TEST_F(LaunchAfterABadDayTest, TheDamagedDiskIsToldAndCopiedAndKilledSavesLeaveNothing) {
    for (const auto& left : temporaries)
        EXPECT_TRUE(wait_for([&] { return !fs::exists(left); })) << left;
    EXPECT_EQ(folder_mode(home / "cache" / "tallowin"), 0700U);

    run_from_palette("Open local machine");
    // The window has come to rest where it was drawn twice in the same place.
    std::vector<MachineRowBand> rows = rows_shown(1, "damaged-disk-listed.png");
    ASSERT_TRUE(wait_for([&] {
        const auto again = rows_shown(1, "damaged-disk-listed.png");
        const bool still = again.size() == 1 && rows.size() == 1 && again[0].y0 == rows[0].y0 &&
                           again[0].x0 == rows[0].x0;
        rows = again;
        return still;
    }));
    click_window_at(window, rows[0].x0 + 30, (rows[0].y0 + rows[0].y1) / 2);
    ASSERT_TRUE(log_has("machines :: opened the local machine `lab`")) << read_text(home / "log");
    const std::string logged = "machine lab :: the disk was damaged after 52 of its " +
                               std::to_string(disk_damaged_after_52_bytes().size()) + " bytes; a copy is at " +
                               (machines() / "lab.disk.damaged-").string();
    ASSERT_TRUE(log_has(logged)) << read_text(home / "log");
    ASSERT_TRUE(log_has("machine lab :: its disk file was damaged, so its last 2 changes are lost: the machine starts "
                        "from what it held before them. The file as it was is kept at " +
                        (machines() / "lab.disk.damaged-").string()))
        << read_text(home / "log");
    ASSERT_TRUE(log_has(" for inspection.")) << read_text(home / "log");
    EXPECT_EQ(read_text(home / "log").find("to have it back"), std::string::npos) << read_text(home / "log");
    EXPECT_TRUE(log_has("machine lab :: booted from")) << read_text(home / "log");
    (void)picture("damaged-disk-told.png");
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(machines()))
        if (e.path().filename().string().starts_with("lab.disk.damaged-")) copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_text(copies[0]), disk_damaged_after_52_bytes());
    EXPECT_EQ(folder_mode(machines()), 0700U);
}

// The lab's disk a disk of a later format, or 2,000 saves of 30 KB each all
// damaged (60 MB, near a disk's most): the one is refused in a sentence and
// left byte for byte, the other boots with the count of what was lost.
class UnusualDiskTest : public LocalMachineWindowsTest {
  protected:
    void open_lab() {
        run_from_palette("Open local machine");
        const auto rows = rows_shown(1, "unusual-disk-listed.png");
        ASSERT_EQ(rows.size(), 1u);
        click_window_at(window, rows[0].x0 + 30, (rows[0].y0 + rows[0].y1) / 2);
        ASSERT_TRUE(log_has("machines :: opened the local machine `lab`")) << read_text(home / "log");
    }
};

class LaterFormatDiskTest : public UnusualDiskTest {
  protected:
    LaterFormatDiskTest() { lab_disk = "VORTELDISK3\n" + std::string(4096, '\x03'); }
};

TEST_F(LaterFormatDiskTest, IsRefusedInASentenceAndLeftAsItIs) {
    ASSERT_NO_FATAL_FAILURE(open_lab());
    ASSERT_TRUE(log_has("machine lab :: the disk file " + (machines() / "lab.disk").string() +
                        " was made by a newer tallowin; this one cannot read it, so it is left as it is"))
        << read_text(home / "log");
    (void)picture("later-format-disk-refused.png");
    EXPECT_EQ(read_text(machines() / "lab.disk"), lab_disk);
    for (const auto& e : fs::directory_iterator(machines()))
        EXPECT_FALSE(e.path().filename().string().starts_with("lab.disk.damaged-")) << e.path();
    app.stop();
    EXPECT_EQ(read_text(machines() / "lab.disk"), lab_disk);
}

class ManyDamagedSavesTest : public UnusualDiskTest {
  protected:
    ManyDamagedSavesTest() { lab_disk = disk_of_damaged_saves(2000, 30000); }
};

TEST_F(ManyDamagedSavesTest, BootsWithTheCountOfWhatWasLost) {
    ASSERT_NO_FATAL_FAILURE(open_lab());
    // Every length lands on a head that is not sound: how many saves the stretch held, no byte tells.
    ASSERT_TRUE(log_has("machine lab :: its disk file was damaged, so at least its last change is lost: the machine "
                        "starts from what it held before it."))
        << read_text(home / "log");
    ASSERT_TRUE(log_has("machine lab :: booted from")) << read_text(home / "log");
    (void)picture("many-damaged-saves-told.png");
}

// A sound disk with the line end an editor adds after its last save: the lab
// boots with nothing said lost and nothing set aside.
class LineEndAfterTheDiskTest : public UnusualDiskTest {
  protected:
    LineEndAfterTheDiskTest() {
        lab_disk = testing_support::disk_file::kMagic + testing_support::disk_file::block("", false) + "\r\n";
    }
};

TEST_F(LineEndAfterTheDiskTest, BootsWithNothingSaidLost) {
    ASSERT_NO_FATAL_FAILURE(open_lab());
    ASSERT_TRUE(log_has("machine lab :: booted from")) << read_text(home / "log");
    (void)picture("line-end-after-the-disk.png");
    EXPECT_EQ(read_text(home / "log").find("damaged"), std::string::npos) << read_text(home / "log");
    for (const auto& e : fs::directory_iterator(machines()))
        EXPECT_FALSE(e.path().filename().string().starts_with("lab.disk.damaged-")) << e.path();
}

// An empty file where the lab's disk was, beside the temporary an older
// version rewrote disks through: the lab starts on a fresh disk, saying what
// was set aside, and the temporary goes.
class NoDiskLeftTest : public LocalMachineWindowsTest {
  protected:
    NoDiskLeftTest() { lab_disk.clear(); }
    void prepare() override { std::ofstream(machines() / "lab.disk.tmp") << "VORTELDISK2\n" << std::string(4096, 'x'); }
};

TEST_F(NoDiskLeftTest, AnEmptyDiskIsSetAsideAndTheMachineStartsFresh) {
    run_from_palette("Open local machine");
    const auto rows = rows_shown(1, "empty-disk-listed.png");
    ASSERT_EQ(rows.size(), 1u);
    click_window_at(window, rows[0].x0 + 30, (rows[0].y0 + rows[0].y1) / 2);
    ASSERT_TRUE(log_has("machine lab :: its disk file " + (machines() / "lab.disk").string() +
                        " is not a disk tallowin can read, so it was set aside and the machine starts on a fresh "
                        "disk. The file as it was is kept at " +
                        (machines() / "lab.disk.damaged-").string()))
        << read_text(home / "log");
    ASSERT_TRUE(log_has("machine lab :: booted from")) << read_text(home / "log");
    EXPECT_FALSE(fs::exists(machines() / "lab.disk.tmp"));
    (void)picture("empty-disk-told.png");
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(machines()))
        if (e.path().filename().string().starts_with("lab.disk.damaged-")) copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_text(copies[0]), "");
    // The fresh disk reaches the file in the empty one's place.
    EXPECT_TRUE(wait_for([&] { return read_text(machines() / "lab.disk").starts_with("VORTELDISK2\n"); }));
}

} // namespace
