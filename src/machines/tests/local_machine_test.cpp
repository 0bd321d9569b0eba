/*
 * Opens real local machines on small test images or on the built-in one, and checks what their
 * user would see and what stays in the machines folder. The fixture builds a DriverConfig, opens a
 * LocalMachine with it, types through write() and gathers output by polling, because the driver
 * works beside the test thread and gives no signal the tests wait on. Closing comes before reading
 * a disk file, since a running machine holds its lock; tests that must look earlier read a copy.
 * The plain tests call the helpers around the driver directly: source choice, program install,
 * card signing and disk damage. The full-disk test is disabled by name and started by the last
 * test on a small file system of its own.
 */
#include "machines/builtin/builtin_machine.hpp"
#include "machines/builtin_programs.hpp"
#include "machines/leaving_drivers.hpp"
#include "machines/local_machine.hpp"
#include "machines/machine_boot.hpp"
#include "machines/net/machine_net.hpp"
#include "machines/tests/console_machine.hpp"
#include "machines/releases.hpp"
#include "machines/worker_loop.hpp"

#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/held_machine.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/wake.hpp"
#include "vortel-kernel/vfs/vfs.hpp"

#include "testing/disk_file.hpp"
#include "testing/small_fs.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

#include "base/log.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>

namespace tallowin::machines {
namespace {

using namespace std::chrono_literals;

// A local machine opened on a component file in a folder of its own, with
// everything it writes to its console gathered.
class LocalMachineBoot : public ::testing::Test {
  protected:
    // Holds the images, the machines folder and the disk copies of one test. TearDown waits for
    // the driver before the members are destroyed, so no machine is still writing here when the
    // folder goes.
    testing_support::TempDir dir{"local-machine"};
    // Null before open() and after close(); a test may open again under the same name to find the
    // disk it left.
    std::unique_ptr<LocalMachine> machine;
    // Grows through drain() and is otherwise only cleared. Tests clear it before waiting for a
    // text that has been shown before, or the old copy would satisfy the search.
    std::string console;
    // The size of each piece as try_output() handed it over, in order, so a test can check how
    // output was cut as well as what it said.
    std::vector<std::size_t> chunks;
    // What the machine asked the browser to open; no test starts the real one.
    struct Opened {
        // Held both where an address is added and where the list is copied, so the opener may be
        // called from another thread than the test's.
        std::mutex lock;
        std::vector<std::string> addresses;
    };
    // Shared with the callback in the config, so the record stays valid for a driver that still
    // holds its config after the test has let go.
    std::shared_ptr<Opened> opened = std::make_shared<Opened>();
    // Gives a copy made under the lock; a reference would be read after the lock was released.
    std::vector<std::string> opened_addresses() {
        const std::lock_guard hold(opened->lock);
        return opened->addresses;
    }

    // Keeps zero bytes in the image, because the length is passed along with the pointer. Images
    // of one test share a folder, so two that are needed side by side must have different names.
    std::filesystem::path image_file(const std::vector<std::uint8_t>& bytes, std::string_view name = "m.wasm") {
        return dir.write(std::string("images/") + std::string(name),
                         std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // Shortens the reboot waits so that trap tests stay quick: the wait doubles from 5 ms, giving
    // 5, 10, 20 and 40 ms for the first four traps, and 40 ms is also the ceiling. Tests change
    // further fields on the returned config before opening it.
    DriverConfig config(std::string name, MachineSource source) {
        DriverConfig c;
        c.name = std::move(name);
        c.machines_dir = dir / "machines";
        c.source = std::move(source);
        c.timing.first_reboot_wait = 5ms;
        c.timing.longest_reboot_wait = 40ms;
        // Captures the shared record by value and not the fixture. The empty result means the
        // address was opened, so the driver does not go on to tell the user to paste it.
        c.open_address = [opened = opened](const std::string& address, OpenFailed) -> std::expected<void, std::string> {
            const std::lock_guard hold(opened->lock);
            opened->addresses.push_back(address);
            return {};
        };
        return c;
    }
    // Returns without waiting for the boot; whether the machine came up is learnt from shows() and
    // state_is() afterwards.
    void open(DriverConfig c) {
        // The driver may outlive the handle by a little: its repaint reaches nothing of the test's.
        machine = LocalMachine::open(std::move(c), [] {});
    }
    // Lets go of the machine and waits until its driver has flushed the disk and let it go.
    void close() {
        // Letting go of the handle is what tells the driver to stop, so it has to come before the
        // wait. Once the wait is over the disk file can be opened by the test.
        machine.reset();
        ASSERT_TRUE(wait_for_drivers(std::chrono::seconds(30)));
    }
    // Also right for a test that closed its machine itself: resetting a null handle does nothing.
    // The running list is reached through a static call, and tests expect to find just their own
    // machine in it, so none may be left from the test before.
    void TearDown() override { close(); }
    // The name decides the files as well as the notices: "m" keeps its disk in machines/m.disk and
    // its start marker in machines/m.starting.
    void open_echo(std::string name = "m") {
        open(config(std::move(name), ImageSource{image_file(console_machine::echo_machine())}));
    }
    // Takes what is ready and returns at the first empty answer, so it can be called inside a
    // poll. The console string is touched on the test's thread alone and needs no lock.
    void drain() {
        while (auto chunk = machine->try_output()) {
            chunks.push_back(chunk->size());
            console.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
        }
    }
    // Drains and searches again until the text is there or the poll gives up. It searches
    // everything since the last clear, so a text that arrives in two chunks is still found.
    bool shows(std::string_view text) {
        return testing_support::eventually([&] {
            drain();
            return console.find(text) != std::string::npos;
        });
    }
    // Without a detail the state alone decides; with one, the whole text must be equal. State and
    // detail come from one status() result, so they are not mixed from two moments.
    bool state_is(pty::LinkState state, std::optional<std::string> detail = std::nullopt) {
        return testing_support::eventually([&] {
            const auto s = machine->status();
            return s.state == state && (!detail || s.detail == detail);
        });
    }
    // Gives failure messages something to print when the state has no detail.
    std::string detail() const { return machine->status().detail.value_or("<none>"); }
};

TEST_F(LocalMachineBoot, BootsTellsWhatItReachesTypesTheClockAndEchoesWhatIsTyped) {
    open_echo();
    ASSERT_TRUE(shows("⌁ m · this machine runs on this computer only, with no account: ")) << console;
    EXPECT_NE(console.find("Its disk is kept at " + (dir / "machines" / "m.disk").string() + " between launches."),
              std::string::npos)
        << console;
    // The first exchange types the clock command; the machine echoes it.
    ASSERT_TRUE(shows("date -s ")) << console;
    // The state turns Ok once an exchange has succeeded, so it is polled even though the clock
    // command is already on the console.
    ASSERT_TRUE(state_is(pty::LinkState::Ok)) << detail();
    // The start marker goes once the machine has answered.
    EXPECT_TRUE(testing_support::eventually(
        [&] { return !std::filesystem::exists(dir / "machines" / "m.starting"); }));
    // The echo machine sends back what it gets, so the same text on the console shows the whole
    // way there and back, carriage return included.
    machine->write("hello machine\r");
    EXPECT_TRUE(shows("hello machine\r")) << console;
    // Closed, the machine stops and keeps its disk.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    // The line waited for is logged while the driver stops, so the filter and the listener are set
    // before close(). The flag is shared with the listener, which may be called on the driver's
    // thread.
    base::log::set_filter("info");
    const int listener = base::log::add_listener([stopped](base::log::Level, std::string_view, std::string_view text) {
        if (text.starts_with("machine m :: stopped, disk kept at ")) *stopped = true;
    });
    close();
    EXPECT_TRUE(testing_support::eventually([&] { return stopped->load(); }));
    base::log::remove_listener(listener);
}

TEST_F(LocalMachineBoot, AMachineThatCannotStartSaysWhyInItsStateAndConsole) {
    // The generator has a fixed seed, so a run that fails here fails again with the same 4096
    // bytes.
    const auto random_bytes = [] {
        std::vector<std::uint8_t> out(4096);
        std::mt19937 gen(7);
        for (auto& b : out) b = static_cast<std::uint8_t>(gen());
        return out;
    };
    const std::filesystem::path missing = dir / "images" / "nowhere.wasm";
    // Only the beginning of the sentence is compared, because several of them end in the words of
    // the reader that refused the image.
    struct Case {
        std::string name;
        MachineSource source;
        std::string starts;
    };
    // The first two cases use the same missing file under different names: "../x" is refused for
    // its name, which shows that the name is checked before the image is read. The others go from
    // no release at all, through bytes that are no component, to components that are the wrong
    // kind.
    const std::vector<Case> cases = {
        {"../x", ImageSource{missing}, "that is not a machine's name"},
        {"m", ImageSource{missing}, missing.string() + " could not be read: "},
        {"m", VortelSource{dir / "images", {}},
         "this build names no vortel release; set machine_image under [app] in Settings to a machine component"},
        {"m", ImageSource{image_file(random_bytes(), "random.wasm")},
         (dir / "images" / "random.wasm").string() + " is not a machine component (that image could not be read: "},
        {"m", ImageSource{dir.write("notes.txt", "shopping: milk\n")},
         (dir / "notes.txt").string() + " is not a machine component (that image could not be read: "},
        {"m", ImageSource{image_file(zemlar_workload::testing::service(), "service.wasm")},
         (dir / "images" / "service.wasm").string() +
             " is not a machine component (that image is a service, not a machine — it has no console)"},
        {"m", ImageSource{image_file(zemlar_workload::testing::answering_machine(false), "handleless.wasm")},
         (dir / "images" / "handleless.wasm").string() +
             " is not a machine component (that image is not a vortel.obrix.dev component: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.starts);
        // The cases run one after another in one folder, so both the console and the machine are
        // renewed for each of them.
        console.clear();
        open(config(c.name, c.source));
        // Refused is waited for together with the sentence, since the driver finds out about the
        // image after open() has returned.
        ASSERT_TRUE(testing_support::eventually([&] {
            const auto s = machine->status();
            return s.state == pty::LinkState::Refused && s.detail && s.detail->starts_with(c.starts);
        })) << detail();
        // Nothing is left behind that would make the next start wait for a key, and nothing booted.
        EXPECT_FALSE(std::filesystem::exists(dir / "machines" / "m.starting"));
        EXPECT_FALSE(std::filesystem::exists(dir / "machines" / "m.disk"));
        close();
    }
}

TEST_F(LocalMachineBoot, AnUnfinishedLastStartWaitsForAKeyAndAClosedTileTouchesNothing) {
    DriverConfig guarded = config("m", ImageSource{image_file(console_machine::echo_machine())});
    // Stands for a start marker found at launch: the driver then waits in Paused and does not boot
    // until something is typed. The config is passed to open() as a copy, so the same one serves
    // for the second start.
    guarded.start_guard = true;
    open(guarded);
    ASSERT_TRUE(state_is(pty::LinkState::Paused,
                         "tallowin closed while it was starting last time. Press any key to start it."))
        << detail();
    close();
    // No disk and no marker were made.
    std::this_thread::sleep_for(50ms);
    // The folder itself is looked for, which covers the disk and the marker together: a tile
    // closed while it waits for its key leaves the disk as if it had not been opened.
    EXPECT_FALSE(std::filesystem::exists(dir / "machines"));

    open(guarded);
    ASSERT_TRUE(state_is(pty::LinkState::Paused)) << detail();
    // This key is used up as the answer to the pause. The next one, typed after the clock command,
    // is the first the machine gets.
    machine->write("x");
    ASSERT_TRUE(shows("this machine runs on this computer only")) << console;
    // The key only started it: it never reached the machine.
    ASSERT_TRUE(shows("date -s "));
    machine->write("y");
    ASSERT_TRUE(shows("\ny"));
    // Finds the line end after the clock command and takes what follows it. With the keys "x" then
    // "y" that must be exactly "y"; an "x" kept for the machine and sent behind the clock command
    // would show up as "xy".
    const auto clock_end = console.find('\n', console.find("date -s "));
    EXPECT_EQ(console.substr(clock_end + 1), "y") << console;
}

// A start marker the app cannot remove (here a folder of files at its name,
// as a read-only machines folder leaves one) is no sign the last start
// stopped half-way: the machine starts at once, says so once, and the first
// key reaches it.
TEST_F(LocalMachineBoot, AStartMarkerThatCannotBeRemovedIsSaidOnceAndTakesNoKey) {
    // A folder with a file in it cannot be taken away by a plain remove, whatever rights the test
    // runs with, so this stands in for a read-only machines folder even when run as root.
    const auto stuck = dir / "machines" / "m.starting";
    std::filesystem::create_directories(stuck);
    (void)dir.write("machines/m.starting/held", "x");
    DriverConfig guarded = config("m", ImageSource{image_file(console_machine::echo_machine())});
    guarded.start_guard = true;
    open(guarded);
    ASSERT_TRUE(shows("date -s ")) << console;
    const std::string said = "tallowin cannot remove its start marker " + stuck.string() + " (";
    // Equal first and last positions mean the sentence is there at most once. Two misses are equal
    // as well, so the next check is needed to show that it is there at all.
    EXPECT_EQ(console.find(said), console.rfind(said)) << console;
    ASSERT_NE(console.find(said), std::string::npos) << console;
    EXPECT_NE(console.find("); a later start may wrongly say it closed while starting"), std::string::npos) << console;
    EXPECT_EQ(console.find("closed while this machine was starting last time"), std::string::npos) << console;
    machine->write("hi");
    ASSERT_TRUE(shows("\nhi")) << console;
    // Counted again after an exchange with typed input, to show that the driver does not repeat
    // the sentence as it goes on.
    EXPECT_EQ(console.find(said), console.rfind(said)) << console;
}

// A link at the start marker's name is not a marker: no start waits for a
// key for it, and the marker this start writes never goes through it.
TEST_F(LocalMachineBoot, AStartMarkerIsNeverWrittenThroughALink) {
    // The target has a text of its own, so a marker written through the link would change it and
    // be seen at the end.
    const auto outside = dir.write("outside.txt", "the user's own");
    std::filesystem::create_directories(dir / "machines");
    std::filesystem::create_symlink(outside, dir / "machines" / "m.starting");
    // The link leads to a file that exists, so a check that followed it would report a marker; the
    // guard below takes its value from this same function.
    EXPECT_FALSE(start_marker_left(dir / "machines", "m"));
    DriverConfig guarded = config("m", ImageSource{image_file(console_machine::echo_machine())});
    guarded.start_guard = start_marker_left(dir / "machines", "m");
    open(guarded);
    ASSERT_TRUE(shows("date -s ")) << console;
    // Asks about the name itself and does not follow the link. A plain exists() would look at the
    // target, and would also call a link gone whose target is missing.
    ASSERT_TRUE(testing_support::eventually([&] {
        std::error_code ec;
        return !std::filesystem::exists(std::filesystem::symlink_status(dir / "machines" / "m.starting", ec));
    }));
    EXPECT_EQ(dir.read("outside.txt"), "the user's own");
}

TEST_F(LocalMachineBoot, APasteGoesInPiecesOfAtMost64KiBAndNothingIsLost) {
    open_echo();
    ASSERT_TRUE(shows("date -s ")) << console;
    ASSERT_TRUE(state_is(pty::LinkState::Ok));
    // The notice and the clock command are dropped from both records, so the sums below start at
    // the first byte of the paste.
    console.clear();
    chunks.clear();
    std::string paste(200000, 'p');
    // Puts a digit at each thousandth byte, such as '3' at 13000, so that a lost or swapped piece
    // changes the text. A run of equal letters would hide a swap.
    for (std::size_t i = 0; i < paste.size(); i += 1000) paste[i] = static_cast<char>('0' + (i / 1000) % 10);
    machine->write(paste);
    // Waits for the length and not for a text, because the paste has no ending of its own to
    // search for.
    ASSERT_TRUE(testing_support::eventually([&] {
        drain();
        return console.size() >= paste.size();
    }));
    EXPECT_EQ(console, paste);
    // 200000 bytes are three pieces of 65536, together 196608, and a last one of 3392. The echo
    // comes back in the pieces the input went in by.
    EXPECT_EQ(chunks, (std::vector<std::size_t>{65536, 65536, 65536, 3392}));
}

TEST_F(LocalMachineBoot, AnErrorLeavesTheMachineRunningAndATrapRebootsItFromTheStart) {
    open_echo();
    ASSERT_TRUE(shows("date -s ")) << console;
    // The echo machine answers "e" with an error and "t", further down, with a trap. After an
    // error the same instance goes on; after a trap a new one is booted.
    machine->write("e");
    ASSERT_TRUE(state_is(pty::LinkState::Refused, "guest error: busy")) << detail();
    machine->write("after\r");
    ASSERT_TRUE(shows("after\r"));
    // The refusal is not final: the next exchange that succeeds puts the state back to Ok.
    ASSERT_TRUE(state_is(pty::LinkState::Ok)) << detail();

    console.clear();
    machine->write("t");
    ASSERT_TRUE(shows("\r\n⌁ m · the machine trapped (")) << console;
    ASSERT_TRUE(shows("); rebooting\r\n")) << console;
    // The new instance's console from its start: the clock command first.
    const auto notice_end = console.find("); rebooting\r\n") + 14;
    ASSERT_TRUE(shows("date -s ")) << console;
    // Eight characters are the length of "date -s ". Their place directly after the notice shows
    // that nothing from the old instance comes between it and the new console.
    EXPECT_EQ(console.substr(notice_end, 8), "date -s ") << console;
    machine->write("up\r");
    EXPECT_TRUE(shows("up\r"));
    EXPECT_TRUE(state_is(pty::LinkState::Ok)) << detail();
}

TEST_F(LocalMachineBoot, ARunningMachineIsListedThroughItsRebootsUntilItsTileCloses) {
    // Collects the names alone, so that a comparison also catches a machine listed twice.
    const auto listed = [] {
        std::vector<std::string> names;
        for (const auto& e : RunningMachines::list()) names.push_back(e.name);
        return names;
    };
    open_echo("lab");
    ASSERT_TRUE(shows("date -s ")) << console;
    EXPECT_EQ(listed(), std::vector<std::string>{"lab"});
    // The serial belongs to the entry, not to the instance: it must be the same after the trap,
    // which shows that the entry was kept and not removed and added again.
    const std::uint64_t serial = RunningMachines::list().at(0).serial;
    console.clear();
    machine->write("t");
    ASSERT_TRUE(shows("); rebooting\r\n")) << console;
    ASSERT_TRUE(shows("date -s ")) << console;
    ASSERT_EQ(RunningMachines::list().size(), 1u);
    EXPECT_EQ(RunningMachines::list()[0].serial, serial);
    // The entry reaches the rebooted instance.
    EXPECT_TRUE(testing_support::eventually([&] { return !RunningMachines::list()[0].machine.dead(); }));
    // Closed, it stops without another exchange.
    const MachineSlot slot = RunningMachines::list()[0].machine;
    const std::uint64_t calls = slot.calls();
    close();
    // Needs no polling: close() has waited for the driver, and the entry is gone by then.
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(slot.calls(), calls);
}

TEST_F(LocalMachineBoot, EveryInstanceIsOfferedAModelItsBootAndEachReboot) {
    // Shared with the callback, which the driver may keep longer than this test's own variables
    // last.
    auto asked = std::make_shared<std::atomic<int>>(0);
    DriverConfig c = config("m", ImageSource{image_file(console_machine::echo_machine())});
    // This computer has no model to give: the machine runs without one.
    c.model_bridge = [asked]() -> std::shared_ptr<zemlar_workload::InferenceEngine> {
        ++*asked;
        return nullptr;
    };
    open(std::move(c));
    ASSERT_TRUE(shows("date -s ")) << console;
    // The clock command belongs to the first exchange, so by the time it shows, the boot and its
    // question are over and the count can be read without polling.
    EXPECT_EQ(asked->load(), 1);
    console.clear();
    machine->write("t");
    ASSERT_TRUE(shows("); rebooting\r\n")) << console;
    ASSERT_TRUE(shows("date -s ")) << console;
    EXPECT_EQ(asked->load(), 2);
}

TEST_F(LocalMachineBoot, ItsPagesOpenOnLoopbackBehindAKeyAndReachTheRunningMachine) {
    open_echo();
    ASSERT_TRUE(shows("date -s ")) << console;
    machine->open_page();
    const std::string prefix = "its pages are at http://127.0.0.1:";
    ASSERT_TRUE(testing_support::eventually([&] { return detail().starts_with(prefix); })) << detail();
    // The state names the pages without their key; the browser alone is handed
    // the address with it, and the console says so without drawing it either.
    const std::string shown = detail();
    const std::string port = shown.substr(prefix.size(), shown.size() - prefix.size() - 1);
    EXPECT_EQ(shown, prefix + port + "/");
    ASSERT_TRUE(shows(" (opening them in your browser)")) << console;
    EXPECT_EQ(console.find("tallowin_key"), std::string::npos) << console;
    // The console sentence is waited for first; by then the address has been handed to the opener,
    // so the list can be read at once.
    ASSERT_EQ(opened_addresses().size(), 1u);
    const std::string address = opened_addresses()[0];
    const std::string key_prefix = "http://127.0.0.1:" + port + "/?tallowin_key=";
    ASSERT_TRUE(address.starts_with(key_prefix)) << address;
    const std::string key = address.substr(key_prefix.size());
    EXPECT_EQ(key.size(), 64u) << address;
    // Asking twice gives the same address again, port and key, so a browser tab that is already
    // open keeps working.
    machine->open_page();
    ASSERT_TRUE(testing_support::eventually([&] { return opened_addresses().size() == 2; }));
    EXPECT_EQ(opened_addresses()[1], address);

    // The owner's browser with the page cookie: the machine's own answer
    // (GET "/": status 3 × 100 + 1).
    asio::io_context io;
    asio::ip::tcp::socket browser(io);
    browser.connect({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(port))});
    // The key travels as a cookie here and not in the address. The port is part of the cookie's
    // name, because browsers share cookies between ports of one host and two machines' keys would
    // otherwise overwrite each other.
    const std::string request =
        "GET / HTTP/1.1\r\nhost: 127.0.0.1:" + port + "\r\ncookie: tallowin_page_" + port + "=" + key + "\r\n\r\n";
    asio::write(browser, asio::buffer(request));
    std::string answer;
    std::error_code ec;
    // Reads until the server closes the connection, which asio reports as an error in ec. That end
    // is expected, so the answer is judged by its text and not by the error.
    asio::read(browser, asio::dynamic_buffer(answer), ec);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 301")) << answer;
    // The console goes on beside the pages.
    machine->write("again here\r");
    EXPECT_TRUE(shows("again here\r")) << console;
}

TEST_F(LocalMachineBoot, AWakeUpOfAMachineParkedUntilInputRunsAnExchangeAtOnce) {
    open(config("m", BuiltinSource::of_this_build()));
    ASSERT_TRUE(shows("m:/home$ ")) << console;
    ASSERT_TRUE(testing_support::eventually([] { return RunningMachines::list().size() == 1; }));
    // The slot keeps a count of exchanges, which makes visible whether the machine is being called
    // without reading its console.
    const MachineSlot slot = RunningMachines::list()[0].machine;
    const std::uint64_t parked = slot.calls();
    // A machine that was polled would add calls in this time. An unchanged count shows that it is
    // parked, without which a higher count after the wake-up would prove nothing.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(slot.calls(), parked) << "the shell waits for input alone";
    // As data arriving on one of its connections wakes it.
    bool could_wake = false;
    // The instance is reached through its holder for the length of the callback. The wake handle
    // may be absent, so the callback notes whether it found one and the test asserts on that
    // outside, where a failure ends the test itself.
    slot.holder()->with([&](zemlar_workload::MachineInstance& m) {
        if (!m.wake) return;
        could_wake = true;
        m.wake->wake();
    });
    ASSERT_TRUE(could_wake);
    EXPECT_TRUE(testing_support::eventually([&] { return slot.calls() > parked; }));
}

// The desktop's opener missing, or there and failing: the console says what
// happened and shows the whole address, key and all, where the owner copies it.
TEST_F(LocalMachineBoot, WhenTheBrowserCannotBeOpenedTheConsoleSaysWhyAndWhereThePagesAre) {
    // An opener that starts and then reports failure, as against one that is not there: the two
    // cases need different sentences. The exit status 3 has to come back in the second one.
    const std::filesystem::path failing = dir.write("bin/opener", "#!/bin/sh\nexit 3\n");
    // A file written by the test has no right to be executed yet; without it the script could not
    // be started and its status would not be reached.
    std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
    struct Case {
        std::string opener;
        std::string said;
    };
    const Case cases[] = {
        {(dir / "bin" / "none").string(),
         "(no browser opener here: " + (dir / "bin" / "none").string() +
             " is not installed; paste the address into a browser)\r\n"},
        {failing.string(), "its pages could not be opened in your browser (" + failing.string() +
                               " exited with status 3); paste this address into a browser: http://127.0.0.1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opener);
        DriverConfig with = config("m", ImageSource{image_file(console_machine::echo_machine())});
        // Takes the place of the recording callback from config(), so here a program really is
        // started, though none that opens a browser.
        with.open_address = desktop_browser(c.opener);
        open(std::move(with));
        // Drops what the previous case left, or its clock command would count as this machine's
        // boot.
        console.clear();
        ASSERT_TRUE(shows("date -s ")) << console;
        machine->open_page();
        ASSERT_TRUE(shows(c.said)) << console;
        // The key is in that sentence's line alone, never in the state.
        const auto said = console.find(c.said);
        // Bounds the console line that holds the sentence. In the first case the address stands
        // before the sentence and in the second after it, so the whole line is taken.
        const auto from = console.rfind("\r\n", said), to = console.find("\r\n", said);
        EXPECT_NE(console.substr(from, to - from).find("/?tallowin_key="), std::string::npos) << console;
        // The first key in the whole console must be the first one found from this line on, which
        // rules out an earlier line that shows it.
        EXPECT_EQ(console.find("tallowin_key"), console.find("tallowin_key", from)) << console;
        EXPECT_EQ(detail().find("tallowin_key"), std::string::npos) << detail();
        // The next case opens a machine of the same name on the same disk, which has to be let go
        // first.
        close();
    }
}

TEST_F(LocalMachineBoot, ItIsAskedAsOftenAsItWantsButNoMoreThanTheTileAllows) {
    open(config("m", ImageSource{image_file(console_machine::paced_machine())}));
    ASSERT_TRUE(shows("date -s ")) << console;
    ASSERT_TRUE(testing_support::eventually([] { return RunningMachines::list().size() == 1; }));
    const MachineSlot slot = RunningMachines::list()[0].machine;
    // The size is what steers the paced machine: the table picks rows and columns for the waiting
    // time they make it ask for, and "visible" picks the floor the tile sets against it.
    struct Case {
        const char* what;
        std::uint16_t rows, cols;
        bool visible;
        std::chrono::milliseconds window;
        // Counted after the nudge. For the first case 600 ms hold 20 steps of 30 ms, and two more
        // are allowed for the edges of the window, which makes 22.
        std::uint64_t at_most; // exchanges in the window
        bool polls;            // without input, in time
    };
    // Neighbouring cases differ in size, so the resize is a real change each time and brings the
    // nudge that the loop waits for.
    const std::vector<Case> cases = {
        {"at once, shown: the 30 ms floor", 24, 2, true, 600ms, 600 / 30 + 2, true},
        {"at once, hidden: the 1 s floor", 30, 2, false, 1500ms, 3, true},
        {"after 5 s, though shown", 1000, 7, true, 1500ms, 0, true},
        {"only on input", 24, 1000, true, 1000ms, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Visibility is set before the resize, so that the waiting time chosen after the nudge
        // already follows the new floor.
        machine->set_active(c.visible);
        const std::uint64_t before = slot.calls();
        // A new size is a nudge: one exchange at once, with that size.
        machine->resize(c.rows, c.cols);
        ASSERT_TRUE(testing_support::eventually([&] { return slot.calls() > before; }));
        // Read after the nudge has been seen, so that exchange is not counted against the window.
        const std::uint64_t from = slot.calls();
        std::this_thread::sleep_for(c.window);
        EXPECT_LE(slot.calls() - from, c.at_most);
        // An upper bound alone would also hold for a machine that had stopped. The case that asks
        // for 5 s makes no call within its 1.5 s window and has to make one later.
        if (c.polls) {
            EXPECT_TRUE(testing_support::eventually([&] { return slot.calls() >= from + 1; }));
        }
    }
}

TEST_F(LocalMachineBoot, AMachineThatTrapsAndWillNotBootAgainStaysStoppedUntilItsTileCloses) {
    open(config("m", ImageSource{image_file(console_machine::trapping_at_boot(true))}));
    ASSERT_TRUE(shows("date -s ")) << console;
    // Its next boot, 7 columns wide, traps.
    machine->resize(30, 7);
    machine->write("t");
    ASSERT_TRUE(testing_support::eventually([&] {
        const auto s = machine->status();
        return s.state == pty::LinkState::Refused && s.detail &&
               s.detail->starts_with("it trapped and would not boot again: ");
    })) << detail();
    EXPECT_TRUE(shows("⌁ m · it trapped and would not boot again: ")) << console;
    // Marks the end of the console after the last notice; typed text must add neither an echo nor
    // another attempt to boot.
    const std::size_t seen = console.size();
    machine->write("more\r");
    std::this_thread::sleep_for(50ms);
    drain();
    EXPECT_EQ(console.size(), seen);
}

TEST_F(LocalMachineBoot, TheStartMarkerGoesAfterTheFirstExchangeEvenWhenItTrapped) {
    // The answering machine traps on the clock command, which starts with "d".
    open(config("m", ImageSource{image_file(zemlar_workload::testing::answering_machine(true))}));
    // Nothing is typed by the test: the driver's own clock command causes the trap, so it falls in
    // the first exchange after the boot.
    ASSERT_TRUE(shows("the machine trapped (")) << console;
    // Looked at once, without polling: the marker has to be gone before the notice reaches the
    // console, or closing the app now would make the next start wait for a key.
    EXPECT_FALSE(std::filesystem::exists(dir / "machines" / "m.starting"));
}

TEST_F(LocalMachineBoot, EachTrapWithinTheWindowWaitsTwiceAsLongBeforeTheReboot) {
    DriverConfig c = config("m", ImageSource{image_file(console_machine::echo_machine())});
    // Long enough to stand out from the time a boot takes. The ceiling is moved far above the
    // longest wait expected here, so it does not cut the doubling short.
    c.timing.first_reboot_wait = 100ms;
    c.timing.longest_reboot_wait = 60s;
    open(std::move(c));
    ASSERT_TRUE(shows("date -s ")) << console;
    // Stops at four, because a fifth trap would end the machine. The waits are 100, 200, 400 and
    // 800 ms.
    for (int trap = 1; trap <= 4; ++trap) {
        const std::size_t seen = console.size();
        const auto typed = std::chrono::steady_clock::now();
        machine->write("t");
        ASSERT_TRUE(testing_support::eventually([&] {
            drain();
            // The clock command is searched for after this round's notice, so the new instance has
            // to be up before the time is taken.
            const auto told = console.find("; rebooting", seen);
            return told != std::string::npos && console.find("date -s ", told) != std::string::npos;
        })) << trap << ": " << console;
        // Only the lower bound is checked, since a busy computer can add time but not take it
        // away. For the third trap it is 100 ms × 4.
        EXPECT_GE(std::chrono::steady_clock::now() - typed, 100ms * (1 << (trap - 1))) << trap;
    }
}

TEST_F(LocalMachineBoot, TheFifthTrapWithinTheWindowStopsTheMachine) {
    open_echo();
    ASSERT_TRUE(shows("date -s ")) << console;
    // Four traps are each followed by a new clock command and the fifth by the final sentence. The
    // waits between them are the short ones from config(), so the five fall well within the 10
    // minutes.
    for (int trap = 1; trap <= 5; ++trap) {
        // Searching from here keeps the clock command of an earlier boot from counting as this
        // round's reboot.
        const std::size_t seen = console.size();
        machine->write("t");
        ASSERT_TRUE(testing_support::eventually([&] {
            drain();
            return console.find(trap < 5 ? "date -s " : "it trapped 5", seen) != std::string::npos;
        })) << trap << ": " << console;
    }
    ASSERT_TRUE(state_is(pty::LinkState::Refused, "it trapped 5 times in 10 minutes, so it was stopped; close its "
                                                  "tab and open it again to retry"))
        << detail();
    // What is typed now reaches nothing.
    const std::size_t seen = console.size();
    machine->write("more\r");
    std::this_thread::sleep_for(50ms);
    drain();
    EXPECT_EQ(console.size(), seen);
}

TEST(LocalMachineInternet, TheNoticeSaysWhatTheMachineMayReach) {
    const auto sites = [](std::vector<SiteEntry> entries) { return base::Result<SiteList>(SiteList{entries, {}}); };
    // An empty list is a valid setting and has a sentence of its own, different from the one for
    // settings that could not be read.
    EXPECT_EQ(internet_sentence(sites({})),
              "it has no internet (list sites for local machines in Settings to give it some)");
    // Port 443 goes without saying; the next two show that another port is named, and that the
    // third field adds "/udp".
    EXPECT_EQ(internet_sentence(sites({{"api.example.com", 443, false}})),
              "it connects only to the addresses of api.example.com");
    EXPECT_EQ(internet_sentence(sites({{"api.example.com", 8080, false}})),
              "it connects only to the addresses of api.example.com:8080");
    EXPECT_EQ(internet_sentence(sites({{"dns.example.com", 53, true}})),
              "it connects only to the addresses of dns.example.com:53/udp");
    // Several sites are counted and not named, so the sentence stays short however long the list
    // grows.
    EXPECT_EQ(internet_sentence(sites({{"a.example.com", 443, false}, {"b.example.com", 443, false},
                                       {"c.example.com", 443, false}})),
              "it connects only to the addresses of the 3 sites listed for local machines in Settings");
    // Settings that cannot be parsed give no internet at all, and the error's text becomes part of
    // the reason.
    EXPECT_TRUE(internet_sentence(std::unexpected(base::Error("could not be parsed")))
                    .starts_with("it has no internet, because tallowin's settings file could not be parsed. "));
}

// Runs through the order of choice: an image from the settings wins even over a pinned release, a
// pinned release wins over the built-in machine, and the built-in one is what remains.
TEST(MachineSource, TheSettingsImageThenThePinnedReleaseThenTheBuiltInMachine) {
    auto pinned = std::make_shared<VortelLock>();
    pinned->pinned_digest = std::string(64, 'a');
    // A lock that names no digest counts the same as having no lock, as the cases with unpinned
    // and with nullptr show.
    const auto unpinned = std::make_shared<VortelLock>();
    const BuiltinSource builtin{"built-in test 1", {}, {}, "machine:name"};
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> image;
        std::shared_ptr<const VortelLock> lock;
        // Depends on the order of the alternatives in MachineSource: adding one in front of
        // another shifts these numbers.
        std::size_t boots; // the variant's index: image, release, built-in
    } cases[] = {
        {"no release, no image", std::nullopt, unpinned, 2},
        {"no release, a blank image", std::filesystem::path("  "), unpinned, 2},
        {"no lock at all", std::nullopt, nullptr, 2},
        {"no release, an image", std::filesystem::path(" /m/echo.wasm "), unpinned, 0},
        {"a release, an image", std::filesystem::path("/m/echo.wasm"), pinned, 0},
        {"a release, no image", std::nullopt, pinned, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MachineSource chosen = choose_source(c.image, c.lock, "/images", builtin);
        ASSERT_EQ(chosen.index(), c.boots);
        if (const auto* image = std::get_if<ImageSource>(&chosen)) {
            // One of the cases gives the path with spaces around it. They are cut off, and a path
            // made of spaces alone counts as no image.
            EXPECT_EQ(image->path, "/m/echo.wasm");
        }
        if (const auto* b = std::get_if<BuiltinSource>(&chosen)) {
            EXPECT_EQ(b->image_name, "built-in test 1");
        }
    }
}

// Reads what a closed machine left on its disk file.
struct LeftOnDisk {
    // Null when the file could not be opened; the readers then answer "<no disk>".
    std::shared_ptr<zemlar_workload::FileDisk> disk;
    // For a test that holds the disk open already; it reads through the same object and does not
    // open the file a second time.
    explicit LeftOnDisk(std::shared_ptr<zemlar_workload::FileDisk> open) : disk(std::move(open)) {}
    // Needs a file that no running machine holds. A failure marks the test as failed but does not
    // end it, and the later comparisons fail with a readable text.
    explicit LeftOnDisk(const std::filesystem::path& path) {
        auto opened = zemlar_workload::FileDisk::open(path, zemlar_workload::kMachineDiskQuota);
        if (opened) disk = std::move(*opened);
        else ADD_FAILURE() << path << " does not open: " << opened.error().text();
    }
    std::string key(std::string_view name) const {
        if (!disk) return "<no disk>";
        const auto value = disk->get(name);
        return value ? std::string(value->begin(), value->end()) : "<none>";
    }
    // Opens the file system anew for each call, so it sees what was written since the last one. An
    // error comes back in angle brackets, as in "</home/a: No such file or directory>", and can be
    // compared like a content.
    std::string file(std::string_view path) const {
        if (!disk) return "<no disk>";
        auto fs = vortel_kernel::Vfs::open(std::make_shared<zemlar_workload::DiskStore>(disk), {}, 0);
        if (!fs) return "<no file system>";
        auto bytes = fs->vfs.read_file("/", path);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<" + bytes.error().text() + ">";
    }
};

TEST_F(LocalMachineBoot, ATrapLeavesItsNotesAndTheRebootThatCameUpLeavesItsOwn) {
    open_echo();
    ASSERT_TRUE(shows("date -s ")) << console;
    console.clear();
    machine->write("t");
    ASSERT_TRUE(shows("); rebooting\r\n")) << console;
    ASSERT_TRUE(shows("date -s ")) << console;
    close();
    const LeftOnDisk left(dir / "machines" / "m.disk");
    // The note names the latest boot that came up: "first" has been replaced by "reboot", while
    // the trap's own entry is still there beside it.
    EXPECT_EQ(left.key("boot.note"), "vortel-boot-note 1 reboot\n");
    EXPECT_TRUE(left.key("boot.trap").starts_with("trap: ")) << left.key("boot.trap");
}

// Letting go of a machine in the middle of a long computation (quitting, or
// a closed tab's hold ending) stops the call at once instead of after its
// 30 s deadline, notes no trap for the next boot, and flushes the disk.
TEST_F(LocalMachineBoot, LettingGoStopsARunningComputationAndKeepsTheDisk) {
    open_echo();
    ASSERT_TRUE(shows("date -s ")) << console;
    {
        // The list and the slot live in this block alone, so no copy of them is left when the disk
        // file is opened below.
        const auto running = RunningMachines::list();
        ASSERT_EQ(running.size(), 1u);
        const MachineSlot slot = running[0].machine;
        machine->write("s"); // spins until the call's deadline; taken even after the tile is gone
        machine.reset();
        // Ten seconds lie well under the call's 30 s deadline, so a driver that merely sat the
        // computation out would fail here.
        ASSERT_TRUE(wait_for_drivers(10s)) << "the driver waited for the computation";
        // A machine let go while it was idle would pass the time limit too. The dead slot shows
        // that the spinning call had been taken and was broken off.
        EXPECT_TRUE(slot.dead()) << "the spinning call was never made";
    }
    const LeftOnDisk left(dir / "machines" / "m.disk");
    // The note is still that of the first boot and there is no trap entry: stopping on purpose is
    // kept apart from a trap, though both end a call early.
    EXPECT_EQ(left.key("boot.note"), "vortel-boot-note 1 first\n");
    EXPECT_EQ(left.key("boot.trap"), "<none>");
}

TEST(BuiltinProgramInstall, OnlyMissingAndChangedProgramsAreWrittenAndTheUsersFilesStay) {
    testing_support::TempDir dir{"builtin-programs"};
    auto disk = *zemlar_workload::FileDisk::open(dir / "m.disk", zemlar_workload::kMachineDiskQuota);
    const std::string old_cat = "old cat", new_cat = "new cat", ls = "ls", echo = "echo";
    // Gives a view and no copy, so it is used on the named strings above, which last as long as
    // the program list does.
    const auto bytes = [](const std::string& s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    {
        // The file system is closed at the end of the block, before install_programs() works on
        // the same disk.
        auto fs = *vortel_kernel::Vfs::open(std::make_shared<zemlar_workload::DiskStore>(disk), {}, 1);
        ASSERT_TRUE(fs.vfs.make_dirs("/", "/usr/bin/echo", 1)); // the user's folder where a program goes
        ASSERT_TRUE(fs.vfs.write_file("/", "/usr/bin/cat", bytes(old_cat), 1));
        // Has the same bytes as the program ls but a name that is not in the list: files are
        // matched by name, so it has to stay.
        ASSERT_TRUE(fs.vfs.write_file("/", "/usr/bin/mine", bytes(ls), 1));
        ASSERT_TRUE(fs.vfs.make_dirs("/", "/home", 1));
        ASSERT_TRUE(fs.vfs.write_file("/", "/home/notes", bytes(echo), 1));
    }
    const std::vector<BuiltinProgram> programs = {{"cat", bytes(new_cat)}, {"echo", bytes(echo)}, {"ls", bytes(ls)}};
    const auto first = install_programs(disk, programs, 2);
    ASSERT_TRUE(first) << first.error();
    // The answer names what was written: cat because its bytes differ, ls because it was missing.
    // echo is left out, since a folder of the user's stands at its name.
    EXPECT_EQ(*first, (std::vector<std::string>{"cat", "ls"}));
    const auto again = install_programs(disk, programs, 3);
    ASSERT_TRUE(again) << again.error();
    // The second run compares and finds nothing to write. The folder is passed over again and is
    // not an error.
    EXPECT_TRUE(again->empty());

    const LeftOnDisk left(disk);
    EXPECT_EQ(left.file("/usr/bin/cat"), new_cat);
    EXPECT_EQ(left.file("/usr/bin/ls"), ls);
    EXPECT_EQ(left.file("/usr/bin/mine"), ls);
    EXPECT_EQ(left.file("/home/notes"), echo);
    EXPECT_TRUE(left.file("/usr/bin/echo").starts_with("<")) << "the user's folder became a file";

    // A name with a path in it is refused before it can place a file outside /usr/bin, and the
    // error quotes it.
    const std::vector<BuiltinProgram> nameless = {{"../x", bytes(ls)}};
    EXPECT_EQ(install_programs(disk, nameless, 4).error(), "its program \"../x\" has no name a file can have");
}

// What a machine started from a damaged disk tells its user: what was kept
// and where the whole file is, for inspection; no restore it cannot do.
TEST(MachineDiskDamage, TheSentenceSaysWhatWasKeptAndWhereTheCopyIs) {
    using testing_support::disk_file::block;
    // The files are built by hand: a magic, then a snapshot block, then one block for each save.
    // The second argument of block() spoils the digest, so the cases can damage a chosen block and
    // leave its length as it was.
    const std::string& record = testing_support::disk_file::kRecord;
    const std::string& magic = testing_support::disk_file::kMagic;
    // A sound block, used below without its last three bytes as a save that was cut off while
    // being written.
    const std::string cut = block(record, false);
    struct Case {
        std::string name;
        std::string file;
        // The sentence without its common ending; {} stands for the path. A save behind a spoiled
        // one is lost with it, so one spoiled and two sound ones make 3. "At least" appears where
        // the blocks cannot be counted with certainty, and bytes that belong to no save are
        // counted as they are: 50 signs and a line end make 51.
        std::string kept;
    } cases[] = {
        {"the snapshot", magic + block(record, true) + block(record, false),
         "its disk file was damaged, so the machine starts empty: its disk could not be read from the start."},
        {"the last save", magic + block("", false) + block(record, false) + block(record, true),
         "its disk file was damaged, so its last change is lost: the machine starts from what it held before it."},
        {"a save with two after it",
         magic + block("", false) + block(record, true) + block(record, false) + block(record, false),
         "its disk file was damaged, so its last 3 changes are lost: the machine starts from what it held before "
         "them."},
        {"a save whose head is gone, one after it",
         magic + block("", false) + std::string(40, '\x07') + record + block(record, false),
         "its disk file was damaged, so at least its last 2 changes are lost: the machine starts from what it held "
         "before them."},
        {"bytes after the last save", magic + block("", false) + block(record, false) + std::string(60, 'x'),
         "its disk file was damaged, but only in 60 bytes after its last save: nothing it saved is lost."},
        {"an empty file", "", "its disk file {} is not a disk tallowin can read, so it was set aside and the machine "
                              "starts on a fresh disk."},
        {"another kind of file", "SQLite format 3", "its disk file {} is not a disk tallowin can read, so it was set "
                                                    "aside and the machine starts on a fresh disk."},
        {"a last save cut short", magic + block("", false) + cut.substr(0, cut.size() - 3),
         "its disk file was damaged, so at least its last change is lost: the machine starts from what it held "
         "before it."},
        {"a page after the last save", magic + block("", false) + std::string(50, '#') + "\n",
         "its disk file was damaged, but only in 51 bytes after its last save: nothing it saved is lost."},
        {"saves whose digests are all spoiled", magic + block("", false) + block(record, true) + block(record, true),
         "its disk file was damaged, so at least its last change is lost: the machine starts from what it held "
         "before it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the one copy found in it belongs to this case.
        testing_support::TempDir dir{"damaged"};
        const auto path = dir.write("m.disk", c.file);
        auto disk = MachineDisk::open(path);
        ASSERT_TRUE(disk) << disk.error();
        // The count is made by one call and handed to the other, which puts it into the sentence
        // and sets the copy aside.
        const auto damage = disk->damage(path, disk->count_lost());
        ASSERT_TRUE(damage);
        // The copy's name goes on after the fixed part, so it is searched for by its beginning.
        std::optional<std::filesystem::path> copy;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with("m.disk.damaged-")) copy = e.path();
        ASSERT_TRUE(copy);
        // The pattern comes from the table and not from a literal, which fmt accepts only through
        // runtime(). A sentence without {} leaves the path unused.
        EXPECT_EQ(damage->told, fmt::format(fmt::runtime(c.kept), path.string()) + " The file as it was is kept at " +
                                    copy->string() + " for inspection.");
        // Compared with the bytes first written: opening the disk may repair or replace m.disk,
        // but the copy has to show the file as it was found.
        EXPECT_EQ(dir.read(copy->filename().string()), c.file);
        EXPECT_EQ(damage->told.find("have it back"), std::string::npos);
    }
}

// An editor's line end or zeros after a disk's last save are not damage: no
// sentence, no copy.
TEST(MachineDiskDamage, ALineEndAfterTheLastSaveIsNotDamage) {
    using testing_support::disk_file::block;
    const std::string& magic = testing_support::disk_file::kMagic;
    // The zeros are given by count, because a literal would end at the first one. The 4096 of them
    // are like the unused rest of a page.
    for (const std::string& tail : {std::string("\n"), std::string("\r\n"), std::string(4096, '\0')}) {
        SCOPED_TRACE(tail.size());
        testing_support::TempDir dir{"undamaged"};
        const auto path = dir.write("m.disk", magic + block("", false) + tail);
        auto disk = MachineDisk::open(path);
        ASSERT_TRUE(disk) << disk.error();
        // With nothing to count there is no number to hand on, so damage() gets none and has to
        // answer with no damage.
        EXPECT_FALSE(disk->lost_to_count());
        EXPECT_FALSE(disk->damage(path, std::nullopt));
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_FALSE(e.path().filename().string().starts_with("m.disk.damaged-")) << e.path();
    }
}

// A copy of a served program's card signed under an older key of this
// computer's is signed again; any other card is left as it is.
TEST(BuiltinProgramInstall, StaleCardsOfServedProgramsAreSignedAgainAndOthersLeftAlone) {
    testing_support::TempDir dir{"resign"};
    auto disk = *zemlar_workload::FileDisk::open(dir / "m.disk", zemlar_workload::kMachineDiskQuota);
    const std::string digest(64, 'd');
    // Builds a card that differs from another in the key id, the signature or the digest alone;
    // with no third argument it carries the digest of the served program.
    const auto card = [&](std::string_view kid, std::string_view signature, std::string_view of = "") {
        return fmt::format("vortel-program 1\nname hello\nversion local\ndigest {}\nsize 3\nkid {}\nsignature {}\n"
                           "summary served\n",
                           of.empty() ? std::string_view(digest) : of, kid, signature);
    };
    // Each card but the first has one reason to be left alone: hello has the current signature
    // already, theirs names another key, gone has a digest that is not served, and notes does not
    // begin like a card of this format.
    const std::map<std::string, std::string> before = {
        {"/usr/bin/greet", card("local-1", "b2xk")},
        {"/usr/bin/hello", card("local-1", "bmV3")},
        {"/usr/bin/theirs", card("shelf-1", "b2xk")},
        {"/usr/bin/gone", card("local-1", "b2xk", std::string(64, 'e'))},
        {"/usr/bin/notes", "vortel-program 2\nkid local-1\n"},
    };
    {
        auto fs = *vortel_kernel::Vfs::open(std::make_shared<zemlar_workload::DiskStore>(disk), {}, 1);
        ASSERT_TRUE(fs.vfs.make_dirs("/", "/usr/bin", 1));
        for (const auto& [path, text] : before) {
            const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            ASSERT_TRUE(fs.vfs.write_file("/", path, bytes, 1));
        }
    }
    // The signature is given as the bytes n, e, w, and a card writes them as text, "bmV3", which
    // is what the renewed card must hold.
    const std::vector<zemlar_workload::LocalProgram> served = {
        {.name = "hello", .digest = digest, .kid = "local-1", .signature = {'n', 'e', 'w'}, .world = "vortel-program"}};
    const auto first = resign_cards(disk, served, 2);
    ASSERT_TRUE(first) << first.error();
    // The answer gives the file's name, greet, although the card inside says hello: a copy is
    // recognised by its digest and key, whatever it is called.
    EXPECT_EQ(*first, std::vector<std::string>{"greet"});
    const LeftOnDisk left(disk);
    for (const auto& [path, text] : before)
        EXPECT_EQ(left.file(path), path == "/usr/bin/greet" ? card("local-1", "bmV3") : text) << path;
    // Once renewed, the card matches the served signature, so another run has nothing to do.
    EXPECT_TRUE(resign_cards(disk, served, 3)->empty());
}

// A /usr/bin that is missing holds no card to sign again; one that cannot be
// listed is said, not taken for a folder without cards.
TEST(BuiltinProgramInstall, AProgramFolderThatCannotBeListedIsSaidAndAMissingOneHoldsNoCards) {
    const std::vector<zemlar_workload::LocalProgram> served = {{.name = "hello",
                                                                .digest = std::string(64, 'd'),
                                                                .kid = "local-1",
                                                                .signature = {'n', 'e', 'w'},
                                                                .world = "vortel-program"}};
    testing_support::TempDir dir{"resign-unlisted"};
    auto disk = *zemlar_workload::FileDisk::open(dir / "m.disk", zemlar_workload::kMachineDiskQuota);
    // The disk is new and has no /usr at all, which is the ordinary state before the first install
    // and therefore a success with an empty list.
    const auto missing = resign_cards(disk, served, 1);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_TRUE(missing->empty());
    {
        auto fs = *vortel_kernel::Vfs::open(std::make_shared<zemlar_workload::DiskStore>(disk), {}, 1);
        ASSERT_TRUE(fs.vfs.make_dirs("/", "/usr", 1));
        const std::string text = "not a folder";
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        // A plain file at the folder's name makes listing fail for another reason than absence,
        // and that has to come back as an error.
        ASSERT_TRUE(fs.vfs.write_file("/", "/usr/bin", bytes, 1));
    }
    const auto unlisted = resign_cards(disk, served, 2);
    ASSERT_FALSE(unlisted) << "a file in the folder's place was taken for an empty folder";
    EXPECT_EQ(unlisted.error(), "its program cards could not be read: /usr/bin: Not a directory");
}

// The machine this build brings, in a tile of its own.
TEST_F(LocalMachineBoot, TheBuiltInMachineBootsItsShellNamedInItsStatusAndKeepsItsDisk) {
    // Clears the console first, so the answer must come from this line. The echo of the typed line
    // counts too, so the expected text has to be one that the line itself does not contain.
    const auto typed = [&](std::string_view line, std::string_view answer) {
        console.clear();
        machine->write(std::string(line) + "\r");
        return shows(answer);
    };
    open(config("lab", BuiltinSource::of_this_build()));
    ASSERT_TRUE(shows("lab:")) << console;
    ASSERT_TRUE(state_is(pty::LinkState::Ok, "built-in machine 0.1")) << detail();
    // The driver does not type the clock command into the built-in machine, so its prompt is the
    // sign that it is up.
    EXPECT_EQ(console.find("date -s"), std::string::npos) << console;
    // The command prints nothing, so the next prompt is awaited: it shows that the line has run
    // and the file is written before cat reads it.
    ASSERT_TRUE(typed("echo hi > /home/a", "$ ")) << console;
    ASSERT_TRUE(typed("cat /home/a", "hi\r\n")) << console;
    ASSERT_TRUE(typed("ls /usr/bin", "mkdir")) << console;
    ASSERT_TRUE(typed("cat /etc/grid", "public public library=yes")) << console;
    ASSERT_TRUE(typed("ls /etc", "grid\r\n")) << console;
    ASSERT_TRUE(typed("nosuch", "nosuch: no such program")) << console;
    close();

    {
        // In a block of its own, so the disk is let go before the machine is opened on it again.
        const LeftOnDisk left(dir / "machines" / "lab.disk");
        // Compares whole images and not just names, so a program that was cut short or left from
        // another build is noticed.
        for (const builtin::Program& program : builtin::programs())
            EXPECT_EQ(left.file(std::string(program.folder) + "/" + std::string(program.name)),
                      std::string(program.image.begin(), program.image.end()))
                << program.name;
        EXPECT_EQ(left.key(builtin::kNameKey), "lab");
        EXPECT_EQ(left.key("boot.note"), "vortel-boot-note 1 first\n");
    }

    // Opened again: the user's file is there and the history recalls the last line.
    console.clear();
    open(config("lab", BuiltinSource::of_this_build()));
    ASSERT_TRUE(shows("lab:")) << console;
    ASSERT_TRUE(typed("cat /home/a", "hi\r\n")) << console;
    console.clear();
    // The escape sequence of the up arrow. The console was cleared just before, so the line can
    // only have come from the shell's history.
    machine->write("\x1b[A");
    EXPECT_TRUE(shows("cat /home/a")) << console;
}

// 300 lines of `echo … >> /home/big`, each of a kilobyte, and what the file then holds.
struct LongLines {
    std::string paste;
    std::string file;
};
// A text has 3 digits, a space and 990 letters, 994 in all. With "echo ", the redirection and the
// return a pasted line is 1013 bytes and the paste 303900; with a line feed a line in the file is
// 995 bytes and the file 298500.
LongLines long_lines() {
    LongLines out;
    for (int i = 0; i < 300; ++i) {
        // The number and the changing letter make every line different, so a lost, doubled or
        // swapped one changes the file.
        const std::string text = fmt::format("{:03} {}", i, std::string(990, static_cast<char>('a' + i % 26)));
        out.paste += "echo " + text + " >> /home/big\r";
        out.file += text + "\n";
    }
    return out;
}

// The machine reads a paste as fast as its shell runs the lines; the driver
// keeps what it has not read, up to its bound, and the tile the rest, so
// none is lost between them.
TEST_F(LocalMachineBoot, APasteOfThreeHundredLongLinesReachesTheFileWholeAndInOrder) {
    DriverConfig c = config("lab", BuiltinSource::of_this_build());
    c.input_bounds.driver = 8 * 1024; // the paste is 37 times that
    open(std::move(c));
    ASSERT_TRUE(shows("lab:")) << console;
    const LongLines lines = long_lines();
    console.clear();
    // The count is part of the same paste and runs behind the 300 lines, so its answer also marks
    // the moment when they are done.
    machine->write(lines.paste + "wc /home/big\r");
    // 300 lines of two words, the number and the run of letters, and 298500 bytes.
    ASSERT_TRUE(shows(fmt::format("300 600 {} /home/big\r\n", lines.file.size())))
        << console.substr(console.size() > 2000 ? console.size() - 2000 : 0);
    // These are words the driver uses when input is lost or refused; the count alone would not
    // show a warning given without need.
    EXPECT_EQ(console.find("dropped"), std::string::npos);
    EXPECT_EQ(console.find("not sent"), std::string::npos);
    close();
    // Compared inside EXPECT_TRUE on purpose of size: a mismatch would otherwise print two texts
    // of almost 300 KB.
    EXPECT_TRUE(LeftOnDisk(dir / "machines" / "lab.disk").file("/home/big") == lines.file)
        << "the file lost or reordered lines";
}

// More than the driver and the tile keep together is refused whole, aloud,
// and what is typed next still runs.
TEST_F(LocalMachineBoot, APasteLargerThanTheConsoleKeepsIsRefusedWholeWithASentence) {
    DriverConfig c = config("lab", BuiltinSource::of_this_build());
    // The two bounds add up to the 24 KiB in the sentence. The paste of 303900 bytes is given
    // there as 296 KiB, rounded down.
    c.input_bounds = {.driver = 8 * 1024, .tile = 16 * 1024};
    open(std::move(c));
    ASSERT_TRUE(shows("lab:")) << console;
    machine->write(long_lines().paste);
    ASSERT_TRUE(shows("⌁ lab · 296 KiB pasted at once is more than the 24 KiB the machine's console keeps, so none of "
                      "it was sent; paste it in parts\r\n"))
        << console;
    // The missing file shows that not even the first line of the refused paste was run, and the
    // echo before it that the console still takes input.
    machine->write("echo ok > /home/ok\rcat /home/big\r");
    ASSERT_TRUE(shows("cat: /home/big: No such file or directory")) << console;
    close();
    EXPECT_EQ(LeftOnDisk(dir / "machines" / "lab.disk").file("/home/ok"), "ok\n");
}

// A shell that waits for its next key asks for no exchange at all; what
// its last line wrote reaches the file anyway, before the tile lets go.
TEST_F(LocalMachineBoot, WhatAMachineWaitingForAKeyWroteReachesTheFileWithinTheFlushInterval) {
    DriverConfig c = config("lab", BuiltinSource::of_this_build());
    // Longer than the boot and the line take, so only a flush of the driver's own can bring it.
    c.timing.flush_every = 2s;
    open(std::move(c));
    ASSERT_TRUE(shows("lab:")) << console;
    console.clear();
    // Nothing is typed after this line, so no later exchange can carry its result to the file.
    machine->write("echo tok-7f3a > /home/a\r");
    ASSERT_TRUE(shows("$ ")) << console;
    const auto disk = dir / "machines" / "lab.disk";
    const auto copy = dir / "seen.disk";
    // The running machine holds the disk's lock: a copy of the file is read instead.
    const auto left_in_file = [&] {
        std::filesystem::copy_file(disk, copy, std::filesystem::copy_options::overwrite_existing);
        return LeftOnDisk(copy).file("/home/a");
    };
    // The limit is far above the flush interval of 2 s, so a slow computer does not fail it; what
    // matters is that the text arrives while the machine is still open.
    EXPECT_TRUE(testing_support::eventually([&] { return left_in_file() == "tok-7f3a\n"; }, 30s)) << left_in_file();
}

// The machines folder on a file system that fills up: the tile says at once
// that nothing is being kept and keeps saying it, no line is told as kept
// that is not, and once there is room the next flush keeps it all.
TEST_F(LocalMachineBoot, DISABLED_OnAFullFileSystem) {
    // Empty when the test is started by hand and not through the small file system, and then it
    // ends here before it can fill a real disk.
    const auto where = testing_support::small_fs::entered();
    ASSERT_TRUE(where) << "run by LocalMachineBoot.AFullFileSystemIsSaidAtOnceUntilAFlushSucceedsAgain";
    DriverConfig c = config("lab", BuiltinSource::of_this_build());
    // Only the machines folder is on the small file system. The images and the copies for reading
    // stay in the ordinary folder, so they can still be written when the other is full.
    c.machines_dir = *where / "machines";
    open(std::move(c));
    ASSERT_TRUE(shows("lab:")) << console;
    const auto disk = *where / "machines" / "lab.disk";
    const auto copy = dir / "seen.disk";
    const auto left_in_file = [&](std::string_view path) {
        std::filesystem::copy_file(disk, copy, std::filesystem::copy_options::overwrite_existing);
        return LeftOnDisk(copy).file(path);
    };
    // What the machine did until now is in the file before the file system fills.
    machine->write("echo zero > /home/z\r");
    // Gives a known state in the file, and makes sure the disk file exists before there is no room
    // to create it.
    ASSERT_TRUE(testing_support::eventually([&] { return left_in_file("/home/z") == "zero\n"; }, 30s));
    const auto filler = *where / "filler";
    ASSERT_TRUE(testing_support::small_fs::fill_leaving(filler, 0));
    const std::string unkept = unkept_sentence("No space left on device");
    EXPECT_EQ(unkept, "the disk file could not be written: No space left on device — what you type now is not kept");
    // More than the page the file system may have left free at the file's end.
    const std::string one(4000, '1');
    console.clear();
    machine->write("echo " + one + " > /home/a\r");
    ASSERT_TRUE(shows("⌁ lab · " + unkept + "\r\n")) << console;
    // Unsaved is a state of its own: the machine goes on running and takes input, but its work is
    // in memory alone.
    ASSERT_TRUE(state_is(pty::LinkState::Unsaved, unkept)) << detail();
    // Typing on keeps the state: the sentence is said once, shown until the disk takes it.
    console.clear();
    machine->write("echo two > /home/b\r");
    ASSERT_TRUE(shows("$ ")) << console;
    // Leaves time for a second notice to appear, so that its absence means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    drain();
    EXPECT_EQ(console.find(unkept), std::string::npos) << console;
    EXPECT_EQ(machine->status().state, pty::LinkState::Unsaved);
    // The file still opens and holds the last complete state; the write that failed has not left
    // half of itself in it.
    EXPECT_EQ(left_in_file("/home/a"), "</home/a: No such file or directory>");

    // Nothing is typed after this, so the good news has to come from a flush that the driver tries
    // by itself.
    std::filesystem::remove(filler);
    ASSERT_TRUE(shows("⌁ lab · the disk file could be written again: what the machine holds now is kept\r\n"))
        << console;
    ASSERT_TRUE(state_is(pty::LinkState::Ok)) << detail();
    // Both changes made while the disk was full were held in memory, and the one flush that
    // succeeds brings them together.
    EXPECT_EQ(left_in_file("/home/a"), one + "\n");
    EXPECT_EQ(left_in_file("/home/b"), "two\n");

    // Quitting while the file system is full again says what was not kept.
    ASSERT_TRUE(testing_support::small_fs::fill_leaving(filler, 0));
    console.clear();
    machine->write("echo " + one + " > /home/c\r");
    ASSERT_TRUE(shows("⌁ lab · " + unkept + "\r\n")) << console;
    // The listener may run on the driver's thread while the list is being filled. Capturing by
    // reference is enough here, because close() waits for the driver and the listener is removed
    // before these go.
    std::mutex held;
    std::vector<std::string> logged;
    const int listener = base::log::add_listener([&](base::log::Level, std::string_view, std::string_view text) {
        const std::lock_guard lock(held);
        logged.emplace_back(text);
    });
    // Closing tries one last flush with the file system still full, and the log line from it is
    // the last chance to say what was lost.
    close();
    base::log::remove_listener(listener);
    const std::string quit = "machine lab :: stopped, but its disk file " + disk.string() +
                             " could not be written (No space left on device): what the machine did since the file "
                             "was last written is not kept";
    EXPECT_NE(std::ranges::find(logged, quit), logged.end()) << fmt::format("{}", fmt::join(logged, "\n"));
    EXPECT_EQ(std::ranges::find(logged, "machine lab :: stopped, disk kept at " + disk.string()), logged.end());
    // The last line is missing as announced, while what an earlier flush brought is still
    // readable.
    EXPECT_EQ(left_in_file("/home/c"), "</home/c: No such file or directory>");
    EXPECT_EQ(left_in_file("/home/b"), "two\n");
}

// Runs the disabled test by its full name on a file system of its own, so renaming that test means
// changing the string here too.
TEST(LocalMachineFullDisk, AFullFileSystemIsSaidAtOnceUntilAFlushSucceedsAgain) {
    testing_support::TempDir dir("full-machines");
    std::filesystem::create_directories(dir / "mount");
    // 8 << 20 is 8388608 bytes, that is 8 MiB: room for the machine's disk, and little enough to
    // be filled quickly.
    testing_support::small_fs::run_on_small_fs("LocalMachineBoot.DISABLED_OnAFullFileSystem", dir / "mount", 8 << 20);
}

} // namespace
} // namespace tallowin::machines
