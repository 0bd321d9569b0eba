// The real program under Xvfb in a fresh home, with no machine image set: a
// machine made from the palette boots the built-in machine, its shell runs
// the programs it found in /usr/bin, and what is typed stays on its disk.

#include "app/tests/gui/live_window.hpp"

#include "machines/builtin/builtin_machine.hpp"

#include "zemlar-workload/file_disk.hpp"
#include "vortel-kernel/vfs/vfs.hpp"

#include <gtest/gtest.h>

using namespace tallowin::gui_test;

namespace {

class BuiltinMachineWindowTest : public LiveShellTest {
  protected:
    fs::path machines() const { return home / "data" / "tallowin" / "machines"; }
    bool log_has(const std::string& text) {
        return wait_for([&] { return read_text(home / "log").find(text) != std::string::npos; });
    }
    void run_from_palette(const std::string& command) {
        key("ctrl+shift+k");
        type(command);
        key("Return");
    }
    void line(const std::string& text) {
        type(text);
        key("Return");
    }
};

// What the program left on a machine's disk once it let go of it.
std::string disk_file(const fs::path& disk_path, std::string_view path) {
    auto disk = zemlar_workload::FileDisk::open(disk_path, zemlar_workload::kMachineDiskQuota);
    if (!disk) return "<" + disk.error().text() + ">";
    auto fs = vortel_kernel::Vfs::open(std::make_shared<zemlar_workload::DiskStore>(*disk), {}, 0);
    if (!fs) return "<no file system>";
    auto bytes = fs->vfs.read_file("/", path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<" + bytes.error().text() + ">";
}

TEST_F(BuiltinMachineWindowTest, AMachineMadeFromThePaletteBootsTheBuiltInMachineAndKeepsWhatIsWritten) {
    run_from_palette("New local machine");
    // The name is trimmed: leading blanks typed before the field takes keys are no loss.
    std::this_thread::sleep_for(300ms);
    type("   lab");
    key("Return");
    ASSERT_TRUE(log_has("machines :: opened the local machine `lab`")) << read_text(home / "log");
    ASSERT_TRUE(log_has("machine lab :: runs the built-in machine 0.1")) << read_text(home / "log");
    (void)picture("builtin-machine-booted.png");

    line("echo hi > /home/a");
    line("mkdir /home/notes");
    (void)picture("builtin-machine-typed.png");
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

} // namespace
