// The real program under Xvfb with its machines folder on a small file system
// of its own, filled up while the built-in machine runs: the tile says that
// what is typed is not kept, nothing it could not keep reaches the file as
// kept, and once there is room again the next flush keeps it all.

#include "app/tests/gui/live_window.hpp"
#include "app/tests/gui/machine_disk_file.hpp"

#include "testing/small_fs.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace tallowin::gui_test;

namespace {

class FullMachinesFolderTest : public LiveShellTest {
  protected:
    void SetUp() override {
        where = testing_support::small_fs::entered();
        ASSERT_TRUE(where) << "run by LocalMachineFullDisk.TheTileSaysWhatIsNotKeptUntilThereIsRoomAgain";
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(*where / "machines");
        fs::permissions(*where / "machines", fs::perms::owner_all);
        fs::create_directories(machines().parent_path());
        fs::create_directory_symlink(*where / "machines", machines());
        start_shell();
    }
    fs::path machines() const { return home / "data" / "tallowin" / "machines"; }
    bool log_has(const std::string& text) {
        return wait_for([&] { return read_text(home / "log").find(text) != std::string::npos; });
    }
    // A file as the lab's disk file holds it, read from a copy: the program holds the disk's lock.
    std::string kept(std::string_view path) {
        std::error_code ec;
        fs::copy_file(machines() / "lab.disk", home / "seen.disk", fs::copy_options::overwrite_existing, ec);
        if (ec) return "<no copy: " + ec.message() + ">";
        return disk_file(home / "seen.disk", path);
    }
    // Quit chosen in the dialog; back once the program ended by itself.
    void confirm_and_wait() {
        key("Return");
        int status = 0;
        ASSERT_TRUE(wait_for([&] { return ::waitpid(app.pid, &status, WNOHANG) == app.pid; }, 30s))
            << read_text(home / "log");
        app.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    void quit() {
        key("ctrl+shift+q");
        ASSERT_TRUE(log_has("quit :: asked")) << read_text(home / "log");
        (void)settled_picture("quit-dialog.png");
        confirm_and_wait();
    }
    // The lab's tile restored as the one the keyboard was in when the program quit.
    void lab_shown(const std::string& keep) {
        ASSERT_TRUE(log_has("machine lab :: runs the built-in machine")) << read_text(home / "log");
        (void)settled_picture(keep);
    }
    void paste(const std::string& text) {
        const fs::path clip = home / "paste.txt";
        std::ofstream(clip) << text;
        ASSERT_EQ(run("sh -c 'xclip -selection clipboard < " + clip.string() + "'"), 0);
        key("ctrl+shift+v");
    }
    std::optional<fs::path> where;
};

TEST_F(FullMachinesFolderTest, DISABLED_OnASmallFileSystem) {
    ASSERT_EQ(run("command -v xclip"), 0) << "xclip is not installed (scripts/setup installs it)";
    ASSERT_NO_FATAL_FAILURE(make_builtin_machine("lab"));
    type("echo zero > /home/z");
    key("Return");
    ASSERT_TRUE(wait_for([&] { return kept("/home/z") == "zero\n"; })) << kept("/home/z") << read_text(home / "log");

    ASSERT_TRUE(testing_support::small_fs::fill_leaving(*where / "filler", 0));
    // More than the page the file system may have left free at the file's end.
    const std::string one(4000, '1');
    ASSERT_NO_FATAL_FAILURE(paste("echo " + one + " > /home/a\n"));
    const std::string unkept =
        "machine lab :: the disk file could not be written: No space left on device — what you type now is not kept";
    ASSERT_TRUE(log_has(unkept)) << read_text(home / "log");
    (void)picture("full-disk-told.png");
    EXPECT_EQ(kept("/home/a"), "</home/a: No such file or directory>");
    type("echo two > /home/b");
    key("Return");
    EXPECT_EQ(kept("/home/z"), "zero\n") << "what was on the disk before it filled was touched";

    fs::remove(*where / "filler");
    ASSERT_TRUE(log_has("machine lab :: the disk file could be written again: what the machine holds now is kept"))
        << read_text(home / "log");
    (void)picture("full-disk-kept-again.png");
    EXPECT_EQ(kept("/home/a"), one + "\n");
    EXPECT_TRUE(wait_for([&] { return kept("/home/b") == "two\n"; })) << kept("/home/b");
    // Said once while it lasted, not at every flush that failed.
    const std::string log = read_text(home / "log");
    EXPECT_EQ(log.find(unkept), log.rfind(unkept)) << log;
}

// The lab's folder full when the program starts again with its tile: the
// start marker cannot be written and none is left; quitting while its disk
// cannot be written names it in the dialog with the reason; the start after
// space came back is no start that never ended, and the first key typed
// reaches the machine's shell.
TEST_F(FullMachinesFolderTest, DISABLED_AtStart) {
    ASSERT_NO_FATAL_FAILURE(make_builtin_machine("lab"));
    type("echo zero > /home/z");
    key("Return");
    ASSERT_TRUE(wait_for([&] { return kept("/home/z") == "zero\n"; })) << kept("/home/z") << read_text(home / "log");
    ASSERT_NO_FATAL_FAILURE(quit());

    ASSERT_TRUE(testing_support::small_fs::fill_leaving(*where / "filler", 0));
    ASSERT_NO_FATAL_FAILURE(start_shell());
    ASSERT_TRUE(log_has("machine lab :: could not write " + (machines() / "lab.starting").string() +
                        ": No space left on device"))
        << read_text(home / "log");
    ASSERT_NO_FATAL_FAILURE(lab_shown("lab-restored-full.png"));
    EXPECT_FALSE(fs::exists(machines() / "lab.starting"));
    // More than the page the file system may have left free at the file's end.
    ASSERT_NO_FATAL_FAILURE(paste("echo " + std::string(4000, '1') + " > /home/o\n"));
    const std::string unkept = "the disk file could not be written: No space left on device — what you type now is "
                               "not kept";
    ASSERT_TRUE(log_has("machine lab :: " + unkept)) << read_text(home / "log");
    key("ctrl+shift+q");
    ASSERT_TRUE(log_has("quit modal :: lab's last changes are not on its disk (" + unkept +
                        "); quitting now loses them."))
        << read_text(home / "log");
    (void)settled_picture("quit-names-unkept-machine.png");
    const std::string log = read_text(home / "log");
    EXPECT_EQ(log.find("quit modal: quit pressed"), std::string::npos) << "told only once quit was chosen";
    ASSERT_NO_FATAL_FAILURE(confirm_and_wait());
    EXPECT_FALSE(fs::exists(machines() / "lab.starting"));

    fs::remove(*where / "filler");
    ASSERT_NO_FATAL_FAILURE(start_shell());
    ASSERT_NO_FATAL_FAILURE(lab_shown("lab-restored-with-room.png"));
    EXPECT_EQ(read_text(home / "log").find("its last start never finished"), std::string::npos)
        << read_text(home / "log");
    type("echo two > /home/t");
    key("Return");
    EXPECT_TRUE(wait_for([&] { return kept("/home/t") == "two\n"; })) << kept("/home/t") << read_text(home / "log");
    EXPECT_EQ(kept("/home/z"), "zero\n");
}

TEST(LocalMachineFullDisk, AFullFolderAtStartLeavesNoMarkerAndTheQuitDialogNamesTheMachine) {
    testing_support::TempDir dir("full-machines-at-start");
    fs::create_directories(dir / "mount");
    testing_support::small_fs::run_on_small_fs("FullMachinesFolderTest.DISABLED_AtStart", dir / "mount", 16 << 20);
}

TEST(LocalMachineFullDisk, TheTileSaysWhatIsNotKeptUntilThereIsRoomAgain) {
    testing_support::TempDir dir("full-machines-window");
    fs::create_directories(dir / "mount");
    testing_support::small_fs::run_on_small_fs("FullMachinesFolderTest.DISABLED_OnASmallFileSystem", dir / "mount",
                                               16 << 20);
}

} // namespace
