// The machine windows' models: the rows and lines "your machines" shows, its
// listing, the local machines read when the window opens, and the name the
// new-local-machine dialog accepts.

#include "machines/local_machines.hpp"
#include "machines/new_local_machine.hpp"
#include "machines/picker.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallowin::machines {
namespace {

using picker::StatusLine;

// Sets four fields and leaves the rest of hub::Machine at its defaults. An empty status reads
// "unknown" in the row, and an empty computer leaves out the "on …" part whatever online says.
hub::Machine picker_machine(std::string label, std::string status, std::string computer, bool online) {
    hub::Machine m;
    m.label = std::move(label);
    m.status = std::move(status);
    m.device.name = std::move(computer);
    m.device.online = online;
    return m;
}

// A listing the test answers itself, as the hub worker would.
struct PickerListing {
    // Room for one reply lets try_send succeed before anyone reads, so a test can answer first and
    // call take_listing afterwards on the same thread.
    base::ChannelPtr<hub::WorkerReply<std::vector<hub::Machine>>> channel =
        base::make_channel<hub::WorkerReply<std::vector<hub::Machine>>>(1);
    // The picker and the test then hold the same channel: the test keeps the sending end after the
    // picker has dropped its listing. It touches nothing but p.listing, so rows and an old error
    // stay as they were.
    void start(MachinePicker& p) const { p.listing.emplace(channel); }
};

TEST(MachinePickerRows, ReadStateAndPlaceInSmallLetters) {
    // In the last case the newline inside "m\nx" becomes a space, while the carriage return at the
    // end of "ok\r" disappears.
    const struct {
        hub::Machine machine;
        std::string want;
    } cases[] = {
        {picker_machine("m", "", "", true), "⌁ m   unknown"},
        {picker_machine("m", "RUNNING", "laptop", false), "⌁ m   running · on laptop (offline)"},
        {picker_machine("m", "Stopped", "desk", true), "⌁ m   stopped · on desk"},
        // A hostile hub cannot break a row into two.
        {picker_machine("m\nx", "ok\r", "", true), "⌁ m x   ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(picker::row_text(c.machine), c.want);
}

TEST(MachinePickerListing, LinesFollowTheListingAndKeepTheOldRows) {
    MachinePicker p;
    p.open = true;
    // No listing runs, no rows are held and no error is set: that combination gives the "none yet"
    // line.
    EXPECT_EQ(picker::status_lines(p), (std::vector<StatusLine>{{StatusLine::Kind::Empty, std::string(picker::kNoneYet)}}));

    // A list arrives and replaces the rows.
    PickerListing first;
    first.start(p);
    EXPECT_EQ(picker::status_lines(p), (std::vector<StatusLine>{{StatusLine::Kind::Asking, "· asking gantrel…"}}));
    // The channel is open but empty here. take_listing has to return without waiting and leave
    // p.listing set, so that a later call can still find the answer.
    picker::take_listing(p);
    EXPECT_TRUE(p.listing) << "no answer yet: still asking";
    ASSERT_EQ(first.channel->try_send(std::vector{picker_machine("old", "", "", true)}), base::SendResult::Sent);
    picker::take_listing(p);
    EXPECT_FALSE(p.listing);
    ASSERT_EQ(p.machines.size(), 1u);
    // Rows without an error or a running listing need no line at all.
    EXPECT_TRUE(picker::status_lines(p).empty());

    // A second listing that fails: the error shows, the old rows stay.
    PickerListing second;
    second.start(p);
    // A failure travels as a reply too. take_listing puts its text into p.error and drops the
    // listing, but leaves p.machines alone.
    ASSERT_EQ(second.channel->try_send(std::unexpected(std::string("network: refused"))), base::SendResult::Sent);
    picker::take_listing(p);
    EXPECT_EQ(picker::status_lines(p), (std::vector<StatusLine>{{StatusLine::Kind::Failed, "✗ network: refused"}}));
    EXPECT_EQ(p.machines.size(), 1u);

    // While a third runs, its error line stays under "asking".
    PickerListing third;
    third.start(p);
    EXPECT_EQ(picker::status_lines(p), (std::vector<StatusLine>{{StatusLine::Kind::Asking, "· asking gantrel…"},
                                                                {StatusLine::Kind::Failed, "✗ network: refused"}}));
    // Its worker ends without a word.
    third.channel->close();
    picker::take_listing(p);
    EXPECT_EQ(p.error, std::optional<std::string>("gantrel did not answer"));

    // An empty answer says how to make one.
    PickerListing fourth;
    fourth.start(p);
    // Cleared by hand because start() keeps the error of the third listing. What shows below then
    // comes from the fourth answer alone.
    p.error.reset();
    // A successful empty list replaces the rows, unlike a failure: "old" has to go before the
    // "none yet" line can appear.
    ASSERT_EQ(fourth.channel->try_send(std::vector<hub::Machine>{}), base::SendResult::Sent);
    picker::take_listing(p);
    EXPECT_EQ(picker::status_lines(p),
              (std::vector<StatusLine>{{StatusLine::Kind::Empty, "none yet — \"New machine…\" makes one"}}));
}

TEST(MachinePickerListing, EscapeWinsOverAClickAndEitherDropsTheListing) {
    // A row picked and a close can arrive in the same call. The third case has both: the window
    // closes and nothing attaches, while the second, with the pick alone, closes and returns
    // "web-1".
    const struct {
        std::optional<std::string> picked;
        bool close;
        std::optional<std::string> attaches;
        bool stays_open;
    } cases[] = {
        {std::nullopt, false, std::nullopt, true},
        {"web-1", false, "web-1", false},
        {"web-1", true, std::nullopt, false},
        {std::nullopt, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        MachinePicker p;
        p.open = true;
        PickerListing listing;
        listing.start(p);
        EXPECT_EQ(picker::finish(p, c.picked, c.close), c.attaches);
        EXPECT_EQ(p.open, c.stays_open);
        // The listing lives exactly as long as the window stays open: with neither a pick nor a
        // close it must survive finish().
        EXPECT_EQ(p.listing.has_value(), c.stays_open);
    }
}

// Below 1024 the size is in bytes, below 1048576 in whole KiB rounded down, and from there in MiB
// with one decimal. So 1048575 / 1024 = 1023.99… reads "1023 KiB", and 5767168 / 1048576 reads
// "5.5 MiB". There is no larger unit: 2^40 bytes stay 1048576.0 MiB.
TEST(LocalMachinesList, SizesReadInBytesKibAndMib) {
    const struct {
        std::uint64_t bytes;
        const char* want;
    } cases[] = {{0, "0 B"},           {1023, "1023 B"},       {1024, "1 KiB"},          {1048575, "1023 KiB"},
                 {1048576, "1.0 MiB"}, {5767168, "5.5 MiB"}, {1ull << 40, "1048576.0 MiB"}};
    for (const auto& c : cases) EXPECT_EQ(local_machines::size_text(c.bytes), c.want) << c.bytes;
    EXPECT_EQ(local_machines::row_text({"lab", 2048}), "⌂ lab   2 KiB");
    // The third field decides before the size does: without a disk the row does not read "0 B".
    EXPECT_EQ(local_machines::row_text({"lab", 0, false}), "⌂ lab   no disk yet");
}

TEST(LocalMachinesList, AMachineOpenInATabIsListedWithOrWithoutADisk) {
    testing_support::TempDir folder{"local-machines-tabs"};
    (void)folder.write("lab.disk", "xy");
    LocalMachinesWindow w;
    const std::vector<std::string> open_in_tabs{"zeta", "lab", "alpha"};
    local_machines::open(w, folder.path(), open_in_tabs);
    // "lab" is both in the folder and in a tab, yet appears once, with the two bytes of its disk.
    // The names come out sorted, not in the order of the tabs.
    EXPECT_EQ(w.machines, (std::vector<SavedMachine>{{"alpha", 0, false}, {"lab", 2}, {"zeta", 0, false}}));
    // A folder that cannot be read costs the disk sizes but not the tabs, and the list of the
    // previous open is replaced, not added to.
    local_machines::open(w, folder / "missing", std::vector<std::string>{"lab"});
    EXPECT_EQ(w.machines, (std::vector<SavedMachine>{{"lab", 0, false}}));
}

TEST(LocalMachinesList, TheListIsReadWhenTheWindowOpens) {
    testing_support::TempDir folder{"local-machines-window"};
    LocalMachinesWindow w;
    local_machines::open(w, folder / "missing");
    EXPECT_TRUE(w.open);
    EXPECT_TRUE(w.machines.empty()) << "a folder that cannot be read lists nothing";

    (void)folder.write("lab.disk", std::string(1500, 'x'));
    // Opening a window that is already open reads the folder again.
    local_machines::open(w, folder.path());
    ASSERT_EQ(w.machines, (std::vector<SavedMachine>{{"lab", 1500}}));
    (void)folder.write("beta.disk", "x");
    // w.machines is a snapshot: the new beta.disk shows up only after the next open().
    EXPECT_EQ(w.machines.size(), 1u) << "kept while the window stays open";
    local_machines::open(w, folder.path());
    EXPECT_EQ(w.machines, (std::vector<SavedMachine>{{"beta", 1}, {"lab", 1500}}));

    EXPECT_EQ(local_machines::finish(w, std::string("lab"), true), std::nullopt) << "Escape wins over the click";
    EXPECT_FALSE(w.open);
    // Set directly, since open() would read the folder again and this part is about finish()
    // alone.
    w.open = true;
    // Neither a click nor a close is the usual frame: nothing is returned and the window stays.
    EXPECT_EQ(local_machines::finish(w, std::nullopt, false), std::nullopt);
    EXPECT_TRUE(w.open);
    EXPECT_EQ(local_machines::finish(w, std::string("lab"), false), std::optional<std::string>("lab"));
    EXPECT_FALSE(w.open);
}

// Spaces at the ends are trimmed before the rule applies. A blank name cannot boot but gets no
// message, so an empty field does not scold; message and allowed must therefore be checked apart.
// Digits alone pass, a hyphen at either end does not, and the length limit lies between 32 and 33.
TEST(NewLocalMachineDialog, TheNameRuleDecidesTheMessageAndBoot) {
    testing_support::TempDir folder{"new-local-names"};
    const struct {
        std::string name;
        std::optional<std::string_view> message;
        bool allowed;
    } cases[] = {
        {"", std::nullopt, false},
        {"   ", std::nullopt, false},
        {"  scratch  ", std::nullopt, true},
        {"Scratch", new_local_machine::kNameRule, false},
        {"my machine", new_local_machine::kNameRule, false},
        {"a_b", new_local_machine::kNameRule, false},
        {"a.b", new_local_machine::kNameRule, false},
        {"-a", new_local_machine::kNameRule, false},
        {"a-", new_local_machine::kNameRule, false},
        {"123", std::nullopt, true},
        {std::string(33, 'a'), new_local_machine::kNameRule, false},
        {std::string(32, 'a'), std::nullopt, true},
    };
    for (const auto& c : cases) {
        NewLocalMachine d;
        new_local_machine::open(d);
        d.name = c.name;
        // Has to follow a change of d.name, because it looks in the folder for a disk of that name
        // and keeps the result in d.exists.
        new_local_machine::name_changed(d, folder.path());
        EXPECT_EQ(new_local_machine::message(d), c.message) << '"' << c.name << '"';
        EXPECT_EQ(new_local_machine::allowed(d), c.allowed) << '"' << c.name << '"';
    }
}

TEST(NewLocalMachineDialog, ANameOnThisComputerIsTakenAndCloseWinsOverCreate) {
    testing_support::TempDir folder{"new-local-taken"};
    (void)folder.write("scratch.disk", "x");
    NewLocalMachine d;
    new_local_machine::open(d);
    // The leading space shows that the lookup uses the trimmed name: " scratch" still finds
    // scratch.disk.
    d.name = " scratch";
    new_local_machine::name_changed(d, folder.path());
    EXPECT_TRUE(d.exists);
    EXPECT_EQ(new_local_machine::message(d),
              std::optional<std::string_view>(
                  "that machine is already on this computer — \"Open local machine…\" opens it"));
    EXPECT_FALSE(new_local_machine::allowed(d));
    // The second argument is create, the third close. A refused create leaves the dialog open so
    // the name can be changed.
    EXPECT_EQ(new_local_machine::finish(d, true, false), std::nullopt) << "Enter on a taken name makes nothing";
    EXPECT_TRUE(d.open);

    // One letter away from the taken name: d.exists is worked out afresh and must fall back to
    // false.
    d.name = "scratci";
    new_local_machine::name_changed(d, folder.path());
    EXPECT_FALSE(d.exists);
    EXPECT_EQ(new_local_machine::message(d), std::nullopt);

    d.name = "  fresh  ";
    new_local_machine::name_changed(d, folder.path());
    EXPECT_EQ(new_local_machine::finish(d, true, true), std::nullopt) << "Escape in the same frame wins";
    EXPECT_FALSE(d.open);
    // Opening again clears the name and the taken mark, so nothing typed before the close carries
    // over.
    new_local_machine::open(d);
    EXPECT_TRUE(d.name.empty());
    EXPECT_FALSE(d.exists);
    EXPECT_EQ(new_local_machine::message(d), std::nullopt);
    d.name = "  fresh  ";
    // The returned name is the trimmed one, "fresh". No name_changed runs after the assignment, so
    // d.exists is still the false that open() left.
    EXPECT_EQ(new_local_machine::finish(d, true, false), std::optional<std::string>("fresh"));
    EXPECT_FALSE(d.open);
}

} // namespace
} // namespace tallowin::machines
