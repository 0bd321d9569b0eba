// The real program under Xvfb with the echoing test machine as its machine
// image: "New local machine…" from the palette takes a typed name and boots
// that machine in a tile, "Open local machine…" then lists it beside the one
// already on this computer, and a click on a row boots that one in a tile.

#include "app/tests/gui/live_window.hpp"

#include "machines/tests/console_machine.hpp"
#include "app/tests/gui/machine_rows.hpp"

#include <gtest/gtest.h>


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
        std::ofstream(machines() / "lab.disk") << "VORTELDISK2\n";
        start_shell();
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

} // namespace
