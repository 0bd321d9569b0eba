/*
 * Checks how a machine runs programs kept on its own disk, from reading and classing the image to
 * the outcome, trace event and refusals a run leaves behind. The first tests call single helpers
 * with plain values or an in-memory disk. Later ones boot a real machine over such a disk, filled
 * with small programs written in WebAssembly text, and drive it by console exchanges or by calling
 * the host body directly. An exchange is armed before its runs, and arming starts the run count
 * again. Tests look at printed text, drained trace events and the run state held by the host.
 */
#include "zemlar-workload/exec_local.hpp"

#include "components.hpp"
#include "core_images.hpp"
#include "folder_fs.hpp"
#include "qv_stand_in.hpp"
#include "secret_stores.hpp"
#include "test_bytes.hpp"

#include "zemlar-workload/disk_images.hpp"
#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/egress/carrier.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/install_local.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/run_trace.hpp"
#include "zemlar-workload/surfaces.hpp"
#include "zemlar-workload/surfaces/carrier.hpp"

#include "base/rt.hpp"
#include "base/sha256.hpp"
#include "testing/qv_writer.hpp"
#include "vortel-qv/shell_host.hpp"
#include "wasm/tests/wat.hpp"
#include "testing/temp_dir.hpp"
#include "vortel-kernel/vfs/access.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zemlar_workload {
namespace {

using testing::bytes_of;
using Bytes = std::vector<uint8_t>;

// Copies the bytes as they are, so a zero byte or a missing terminator changes nothing, and
// program output can be compared with string literals.
std::string exec_local_text_of(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// ---- images, paths and names ----------------------------------------------

TEST(DiskImagePaths, PathsAreShownSafelyAndRunsNamedByTheirLastPart) {
    // Each control character becomes one question mark, so the newline and the 0x7f give two. The
    // next check covers a control character that takes two bytes in UTF-8 and still yields a
    // single mark, which shows that characters are replaced, not bytes.
    EXPECT_EQ(display_path("/a\nb\x7f"), "/a?b?");
    EXPECT_EQ(display_path("/a\u0085b"), "/a?b"); // a C1 control character
    // The path has 121 characters, one more than is shown in full. The result keeps the slash and
    // 118 letters and ends in an ellipsis, 120 characters together. The same path cut to exactly
    // 120 comes back unchanged, which pins the limit from both sides.
    const std::string long_path = "/" + std::string(120, 'x');
    EXPECT_EQ(display_path(long_path), "/" + std::string(118, 'x') + "\u2026");
    EXPECT_EQ(display_path(long_path.substr(0, 120)), long_path.substr(0, 120));

    struct Case {
        std::optional<std::string_view> name;
        std::string_view path;
        std::string shown;
    };
    // An empty name counts as no name and falls back to the path. A name that is given but ends in
    // a slash has no last part and shows as a question mark; it does not fall back to the path,
    // although /usr/bin/hello would have offered one.
    const Case cases[] = {
        {std::nullopt, "/usr/bin/hello", "hello"},
        {std::string_view(""), "/usr/bin/hello", "hello"},
        {std::string_view("./tools/"), "/usr/bin/hello", "?"},
        {std::nullopt, "/usr/bin/", "?"},
        {std::string_view("tool"), "/x", "tool"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(program_display_name(c.name, c.path), c.shown) << c.path;
    // The last part here is 70 letters long and is cut to 64, with no ellipsis to mark the cut,
    // unlike a displayed path.
    EXPECT_EQ(program_display_name(std::nullopt, "/" + std::string(70, 'n')), std::string(64, 'n'));

    EXPECT_EQ(local_label(std::nullopt), "local program");
    EXPECT_EQ(local_label(std::string_view("")), "local program");
    // A label turns the newline into a space, where display_path would put a question mark. Labels
    // also have their own limit: 200 letters are cut to 160.
    EXPECT_EQ(local_label(std::string_view("/p\nq")), "local /p q");
    EXPECT_EQ(clean_label(std::string(200, 'z')).size(), 160u);
    EXPECT_EQ(hex_lower(std::vector<uint8_t>{0x00, 0xab, 0x7f}), "00ab7f");
    EXPECT_EQ(hex_lower({}), "");
}

TEST(DiskImagePaths, ReadAnswersBecomeExecRefusals) {
    struct Case {
        std::string_view answer;
        std::string text;
    };
    // The part before the colon picks the refusal. Three different answers end as the same "there
    // is no program" text, so the reason behind them isn't shown. An answer with another code, or
    // with no colon, is carried whole behind "could not be read", so an unexpected disk error
    // keeps its wording.
    const Case cases[] = {
        {"fs_denied: /p is not yours", "exec_io: /p could not be read: it is not yours to read"},
        {"fs_not_found: no /p", "exec_unknown_image: there is no program at /p"},
        {"fs_invalid_path: /bin/sh is not reachable", "exec_unknown_image: there is no program at /p"},
        {"fs_not_a_directory: x", "exec_unknown_image: there is no program at /p"},
        {"fs_is_a_directory: /p", "exec_not_an_image: /p is a folder, not a program"},
        {"fs_io: the disk is gone", "exec_io: /p could not be read: fs_io: the disk is gone"},
        {"no colon at all", "exec_io: /p could not be read: no colon at all"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_read_error("/p", c.answer), c.text) << c.answer;
}

TEST(DiskImageKinds, OnlyAProgramImageRunsAsAProgram) {
    // The test sets what this reader reports for an image: its world name, or a refusal. The same
    // image bytes can therefore stand for every world in the table below.
    testing::FixedImages images;
    const Bytes image = testing::image_bytes();
    // Folds success and refusal into one string, so one comparison covers both outcomes and a
    // mismatch prints the actual text.
    auto refusal = [&](std::span<const uint8_t> bytes, ImageKind kind) {
        auto checked = check_image_kind(images, bytes, kind, "/p");
        return checked ? std::string("passes") : checked.error();
    };
    EXPECT_EQ(refusal(bytes_of("#!/bin/sh\n"), ImageKind::Program),
              "exec_not_an_image: /p is not a program image; only a compiled program can be run from the disk");
    // Empty bytes get the same refusal as a script: a file of length zero is simply not an image,
    // with no message of its own.
    EXPECT_EQ(refusal({}, ImageKind::Program),
              "exec_not_an_image: /p is not a program image; only a compiled program can be run from the disk");
    EXPECT_EQ(refusal(image, ImageKind::Program), "passes");

    struct Case {
        std::string world;
        ImageKind asked;
        std::string text;
    };
    // The wording depends on both the world found and the kind asked for: a service asked for as
    // an app is "not an app". Worlds that belong to none of the three kinds are quoted by name,
    // cut to 64 characters, so the 80 letters of the last case come back as 64.
    const Case cases[] = {
        {"vortel-program-par", ImageKind::Program, "passes"},
        {"vortel-app", ImageKind::Program, "exec_unsupported_world: /p is an app, not a program"},
        {"vortel-app-loop", ImageKind::Program, "exec_unsupported_world: /p is an app, not a program"},
        {"vortel-service", ImageKind::App, "exec_unsupported_world: /p is a service, not an app"},
        {"vortel-actor", ImageKind::Service, "passes"},
        {"vortel-toaster", ImageKind::Program,
         "exec_unsupported_world: /p is a `vortel-toaster`, which is not a program, an app or a service"},
        {std::string(80, 'w'), ImageKind::Program,
         "exec_unsupported_world: /p is a `" + std::string(64, 'w') + "`, which is not a program, an app or a service"},
    };
    for (const auto& c : cases) {
        images.image.world_name = c.world;
        EXPECT_EQ(refusal(image, c.asked), c.text) << c.world;
    }
    // When the image can't be read at all, the reader's own code and text follow the
    // exec_unsupported_world prefix. The world name left over from the loop plays no part in the
    // answer.
    images.refusal = QvRefusal{"qv_corrupt", "the program image is damaged: a section's digest is wrong"};
    EXPECT_EQ(refusal(image, ImageKind::Program),
              "exec_unsupported_world: qv_corrupt: the program image is damaged: a section's digest is wrong");
}

// A machine's disk in memory, with files written as its owner.
struct ImageDisk {
    // One disk lives as long as this object, while each view and opener below is made afresh over
    // it. What put writes is therefore visible to later reads and to a machine booted on the same
    // disk.
    std::shared_ptr<FileDisk> disk = *FileDisk::open(std::nullopt, kMachineDiskQuota);

    // Opens the disk for a run with an empty environment, which gives the owner's rights. Opening
    // also lays down a disk that has not been booted, and the install tests call this just for
    // that effect. It uses EXPECT and not ASSERT because a fatal assertion can only return from a
    // function without a result.
    std::unique_ptr<ProgramFs> owner_view() {
        DiskFsOpener opener(disk, {});
        auto view = program_fs::open_for_run(opener, {}, "/");
        EXPECT_TRUE(view) << view.error().text();
        return std::move(*view);
    }
    // Makes the folder, then writes the file as owner. The folder may exist already, since callers
    // put several files into /usr/bin one after the other. A fatal assertion here leaves only this
    // helper, not the calling test, so a failed put shows up again in later checks.
    void put(std::string_view folder, std::string_view path, std::span<const uint8_t> bytes) {
        auto view = owner_view();
        ASSERT_TRUE(view->mkdir("/", folder)) << folder;
        auto written = view->write("/", path, bytes);
        ASSERT_TRUE(written) << written.error();
    }
    // Gives "read" and the byte count on success, or the refusal text, so each case is a single
    // string comparison. Without a scope the read has the owner's rights; a test that wants
    // narrower ones passes the writer of a run.
    std::string read(std::string_view path, std::shared_ptr<const vortel_kernel::FsScope> scope = nullptr,
                     std::string_view cwd = "/") {
        DiskFsOpener opener(disk, {});
        auto bytes = exec_local::read_image(opener, std::move(scope), std::nullopt, cwd, path);
        return bytes ? "read " + std::to_string(bytes->size()) : bytes.error();
    }
};

TEST(DiskImageReads, AnImageIsReadWithTheRunsRightsOrRefusedInWords) {
    ImageDisk d;
    d.put("/srv", "/srv/p", bytes_of("image bytes"));
    d.put("/srv", "/srv/ spaced ", bytes_of("xy"));
    EXPECT_EQ(d.read("/srv/p"), "read 11");
    // A relative path is resolved against the working folder: "p" in /srv is /srv/p, the same 11
    // bytes as above.
    EXPECT_EQ(d.read("p", nullptr, "/srv"), "read 11");
    EXPECT_EQ(d.read(" spaced ", nullptr, "/srv"), "read 2"); // blanks around a name are part of it
    // A path of nothing but blanks counts as no path, although the case above keeps the blanks
    // around a real name. Trimming is thus fit for the test of emptiness only, not for the path
    // that is opened.
    EXPECT_EQ(d.read("  "), "exec_unknown_image: no path was given");
    EXPECT_EQ(d.read("/srv"), "exec_not_an_image: /srv is a folder, not a program");
    EXPECT_EQ(d.read("/bin/sh"), "exec_unknown_image: there is no program at /bin/sh");
    EXPECT_EQ(d.read("/net/x"), "exec_unknown_image: there is no program at /net/x");
    EXPECT_EQ(d.read("/srv/none"), "exec_unknown_image: there is no program at /srv/none");
    EXPECT_EQ(d.read("/srv/a\nb"), "exec_unknown_image: there is no program at /srv/a?b");

    // Narrows the run to reading under /srv. The identity takes this rule from the environment,
    // and its writer then serves as the scope for reading the image.
    vortel_kernel::RunEnv env = {{"VORTEL_FS_SCOPE", "r=/srv"}};
    auto files = LocalRun::identity(env, std::nullopt);
    ASSERT_TRUE(files) << files.error().text();
    d.put("/home/alice", "/home/alice/p", bytes_of("hers"));
    EXPECT_EQ(d.read("/home/alice/p", files->writer),
              "exec_io: /home/alice/p could not be read: it is not yours to read");
    // The image read was refused, yet the run's list of denials stays empty. That list is for
    // paths a running program is refused, as the reader program shows further down, and here no
    // program had started.
    EXPECT_TRUE(files->denials->entries().empty());
}

// A machine's file system keeps no file this large, so a folder stands in for the disk.
TEST(DiskImageReads, TheLargestImageIsReadAndOneByteMoreIsRefusedBySizeAlone) {
    testing_support::TempDir folder("image-reads");
    std::filesystem::create_directories(folder / "srv");
    { std::ofstream(folder / "srv/big").put('x'); }
    // The block above ends the stream before this line, so the byte is flushed and the file
    // closed. Resizing then stretches the file to the limit without the test building that much
    // data.
    std::filesystem::resize_file(folder / "srv/big", kMaxImageBytes);
    testing::FolderOpener opener(folder.path());
    auto big = exec_local::read_image(opener, nullptr, std::nullopt, "/", "/srv/big");
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(big->size(), kMaxImageBytes);

    // One byte over the limit is refused with the exact size. The message names 67174465 bytes, so
    // the largest accepted image is 67174464. The size is checked against the limit itself, so an
    // image of exactly that length passes, as the first half shows.
    std::filesystem::resize_file(folder / "srv/big", kMaxImageBytes + 1);
    auto bigger = exec_local::read_image(opener, nullptr, std::nullopt, "/", "/srv/big");
    EXPECT_EQ(bigger.error(), "exec_too_large: /srv/big is 67174465 bytes, more than any program image may be");
}

// ---- who a run is ---------------------------------------------------------

TEST(LocalRunIdentity, TheWriterAndScopeComeOutOfTheEnvironmentOrRefuseTheRun) {
    // The identity takes its variables out of the list it is given and leaves the others in their
    // order, so A and B remain. What is left is what the program may see.
    EnvList env = {{"A", "1"}, {"VORTEL_WRITES_AS", "owner"}, {"B", "2"}};
    auto owner = LocalRun::identity(env, 5);
    ASSERT_TRUE(owner) << owner.error().text();
    EXPECT_TRUE(owner->is_owner());
    EXPECT_EQ(owner->fixed_clock_ms, 5u);
    EXPECT_TRUE(owner->denials->entries().empty());
    EXPECT_EQ(env, (EnvList{{"A", "1"}, {"B", "2"}}));

    // Both variables are taken out here, leaving an empty list. The writer is neither the owner
    // nor the owner at the top, which is what the later rules for secrets and keepers turn on.
    env = {{"VORTEL_WRITES_AS", "guest rw bob /home/bob"}, {"VORTEL_FS_SCOPE", "r=/srv"}};
    auto narrowed = LocalRun::identity(env, std::nullopt);
    ASSERT_TRUE(narrowed) << narrowed.error().text();
    EXPECT_FALSE(narrowed->is_owner());
    EXPECT_FALSE(narrowed->writer->owner_at_top());
    EXPECT_TRUE(env.empty());

    // A value that can't be understood stops the run. It is not replaced by a default such as the
    // owner, and the message does not repeat the value.
    env = {{"VORTEL_WRITES_AS", "somebody"}, {"X", "y"}};
    auto refused = LocalRun::identity(env, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "exec_io: the machine could not say who is running this, so it was not run");
}

// Answers what the test put in, counting the questions.
struct ListedBuilds final : BuiltHereCheck {
    // The test sets this before each question. It is given for any name and digest, so the tests
    // decide what the list says without building one.
    BuiltAnswer answer;
    // Counts questions that reach the list. BuiltMemo may answer a repeat by itself, and this
    // counter is how the tests tell the two apart.
    int asked = 0;
    BuiltAnswer was_built_here(std::string_view, const Digest&) override {
        ++asked;
        return answer;
    }
};

std::string secret_text(const SecretIdentityOf& identity) {
    return identity ? identity->text() : identity.error().text();
}
// The name inside a KeeperIdentity is itself either a value or an error, so the refusal is read
// from the name and not from the identity around it.
std::string keeper_text(const KeeperIdentity& identity) {
    return identity.name ? "keeper " + *identity.name : identity.name.error().text();
}

TEST(LocalRunIdentity, SecretsAndKeepersAnswerTheStrongestRefusalAndTheListIsReadOncePerName) {
    using K = BuiltAnswer::Kind;
    struct Case {
        std::optional<std::string> name;
        bool owner;
        bool look;
        K built;
        std::string secret;
        std::string keeper;
    };
    const std::string n = "hello";
    // The order of the refusals shows in the rows. The second row is both a look and not the
    // owner's run, and the look answers. The list matters only for a named program in its owner's
    // run outside a look. An unsettled disk or unreadable list is secret_unavailable for secrets,
    // while the keeper side says keeper_denied in all three of those rows.
    const Case cases[] = {
        {n, true, false, K::BuiltHere, "local hello", "keeper hello"},
        {n, false, true, K::BuiltHere, "secret_denied: looking at a machine never opens its secrets",
         "keeper_denied: looking at a machine never asks a keeper"},
        {n, false, false, K::BuiltHere,
         "secret_denied: secrets are kept for this machine's owner, and this run is not the owner's",
         "keeper_denied: keys are asked for by this machine's owner's programs, and this run is not the owner's"},
        {std::nullopt, true, false, K::BuiltHere, "secret_denied: this program has no identity to keep secrets under",
         "keeper_denied: this program has no name to ask a keeper under"},
        {n, true, false, K::NotBuiltHere,
         "secret_denied: This program wasn't built on this machine, so it can't read the secrets kept for hello. If "
         "you trust it, run `secret adopt FILE`.",
         "keeper_denied: This program wasn't built on this machine, so it can't use the keys your keeper lets hello "
         "use. If you trust it, run `secret adopt FILE`."},
        {n, true, false, K::NotSettled,
         "secret_unavailable: This disk came from another machine and isn't settled yet, so this program can't read "
         "the secrets kept for hello. Restart the machine to settle it.",
         "keeper_denied: This disk came from another machine and isn't settled yet, so this program can't use the "
         "keys your keeper lets hello use. Restart the machine to settle it."},
        {n, true, false, K::Unreadable,
         "secret_unavailable: This machine couldn't read its list of the programs built here, so this program can't "
         "read the secrets kept for hello right now. Try again in a moment.",
         "keeper_denied: This machine couldn't read its list of the programs built here, so this program can't use "
         "the keys your keeper lets hello use right now. Try again in a moment."},
    };
    for (const auto& c : cases) {
        auto list = std::make_shared<ListedBuilds>();
        // The reason "the list is damaged" is in none of the expected texts: the answers tell the
        // user what to do and leave the list's own reason out.
        list->answer = {c.built, "the list is damaged"};
        // Both identity calls share one memo. The first puts the question to the list and the
        // second reuses the answer, so the two can't disagree about the same run.
        BuiltMemo memo(list, base::sha256(std::string_view("image")));
        EXPECT_EQ(secret_text(secrets::identity_for_disk_run(c.name, c.owner, c.look, memo)), c.secret) << c.secret;
        EXPECT_EQ(keeper_text(keeper::identity_for_disk_run(c.name, c.owner, c.look, &memo)), c.keeper) << c.keeper;
        // Expects one question for two identities, and none where an earlier refusal settles the
        // matter. The first row has a name, an owner and no look, so it counts 1; the second is a
        // look and counts 0.
        EXPECT_EQ(list->asked, c.name && c.owner && !c.look ? 1 : 0) << c.secret;
    }
    // Without a list nothing counts as built here.
    BuiltMemo none(nullptr, {});
    EXPECT_EQ(none.ask("hello").kind, K::NotBuiltHere);
}

// ---- admission, deadline and environment ------------------------------------

TEST(ExecAdmission, EightRunsAnExchangeAndAMebibyteOfInput) {
    MachineExec exec;
    // Input of exactly the cap is admitted. One byte more is refused, but that attempt still uses
    // up one of the exchange's runs.
    EXPECT_EQ(exec::admit_console_run(exec, kStdinCap), std::nullopt);
    EXPECT_EQ(exec::admit_console_run(exec, kStdinCap + 1),
              "exec_too_large: standard input is 1048577 bytes; the cap is 1048576");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(exec::admit_console_run(exec, 0), std::nullopt);
    // The sum is 1 admitted at the cap, 1 refused for size and 6 admitted with no input, which
    // makes 8. The ninth attempt is refused by the count, and the count stays at 8 and does not
    // climb further.
    EXPECT_EQ(exec.runs_this_call, 8u);
    EXPECT_EQ(exec::admit_console_run(exec, 0), "exec_call_cap: at most 8 programs run per console exchange");
    EXPECT_EQ(exec.runs_this_call, 8u);

    const auto now = std::chrono::steady_clock::now();
    using std::chrono::milliseconds;
    // No exchange deadline has been set yet, so the run gets the full 30 seconds.
    EXPECT_EQ(exec::run_deadline_ms(exec, now), 30'000u);
    struct Case {
        milliseconds left;
        uint32_t ms;
    };
    // A run gets what is left of the exchange less 250 ms, but at least 50 ms. With 10250 left it
    // gets 10000, and with 301 it gets 51. At 300 the sum is exactly 50; at 200 it would be below
    // zero, so the floor applies, as it does for a deadline already past.
    for (const Case c : {Case{milliseconds(200), 50}, Case{milliseconds(10'250), 10'000}, Case{milliseconds(-5), 50},
                         Case{milliseconds(300), 50}, Case{milliseconds(301), 51}}) {
        exec.exchange_deadline = now + c.left;
        EXPECT_EQ(exec::run_deadline_ms(exec, now), c.ms) << c.left.count();
    }
}

TEST(ExecAdmission, TheOwnerScopeIsTakenOutOnceOrRefusesTheRun) {
    // Variable names are matched with their case. The lower-case name is left in the list, and the
    // scope comes back empty, which is a valid answer and not a refusal.
    EnvList env = {{"vortel_owner_scope", "x"}, {"A", "1"}};
    auto none = owner_scope_from_env(env);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(env.size(), 2u); // a name in another case is not the variable

    const std::string refusal =
        "exec_io: the machine could not say which of your apps this program may reach, so it was not run";
    // Two entries refuse the run even though they are equal, so neither the first nor the last
    // wins. Both are still taken out of the list, and a refused run leaves no trace of them in the
    // environment.
    env = {{"VORTEL_OWNER_SCOPE", "mail mail.read /pkg.Mail/List"},
           {"VORTEL_OWNER_SCOPE", "mail mail.read /pkg.Mail/List"}};
    auto twice = owner_scope_from_env(env);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text(), refusal);
    EXPECT_TRUE(env.empty());
}

// ---- trace events -----------------------------------------------------------

std::string field_of(const TraceEvent& e, std::string_view key) {
    // Gives the first field with this key. A missing key gives "(absent)" and not an empty string,
    // so a test can tell a field that was left out from one that is there but empty.
    for (const auto& [k, v] : e.fields)
        if (k == key) return v;
    return "(absent)";
}

TEST(RunTraceEvents, AFinishedRunIsOneEventWithItsExitOrItsTrap) {
    RunReport exited;
    exited.result = Outcome{3, bytes_of("out"), bytes_of("errs")};
    // Chosen just under 13 ms to show that the time is cut down to whole milliseconds: 12999
    // microseconds are reported as 12.
    exited.elapsed = std::chrono::microseconds(12'999);
    exited.fuel_used = 77;
    exited.peak_bytes = 65'536;
    const TraceEvent run = trace::prog_run("hello", std::string(64, 'a'), exited);
    EXPECT_EQ(run.kind, "prog.run");
    EXPECT_EQ(run.source, "host");
    // The digest is shortened to its first 12 characters, and out_bytes adds both streams: 3 bytes
    // of "out" and 4 of "errs" make 7. The comparison covers the whole list, so the order of the
    // fields is fixed too.
    EXPECT_EQ(run.fields, (TraceFields{{"name", "hello"},
                                       {"digest", "aaaaaaaaaaaa"},
                                       {"ms", "12"},
                                       {"fuel", "77"},
                                       {"peak_bytes", "65536"},
                                       {"exit", "3"},
                                       {"out_bytes", "7"}}));

    RunReport trapped;
    trapped.result =
        std::unexpected(obrixnet::ExecError(obrixnet::ExecError::Kind::Trap, "unreachable in line 4 of a.c"));
    const TraceEvent trap = trace::prog_run("hello", "abc", trapped);
    EXPECT_EQ(trap.kind, "prog.trap");
    EXPECT_EQ(field_of(trap, "digest"), "abc");
    EXPECT_EQ(field_of(trap, "trap"), "exec_trap: unreachable");
    EXPECT_EQ(field_of(trap, "where"), "line 4 of a.c");
    EXPECT_EQ(field_of(trap, "exit"), "(absent)");

    RunReport refused;
    refused.result = std::unexpected(obrixnet::ExecError(obrixnet::ExecError::Kind::Io, std::string(600, 'x')));
    // An error that is not a trap keeps the kind prog.run, with its text in the trap field and no
    // place. The long message is cut so that the field holds 512 characters.
    const TraceEvent io = trace::prog_run("hello", "abc", refused);
    EXPECT_EQ(io.kind, "prog.run");
    EXPECT_EQ(field_of(io, "trap").size(), 512u);
    EXPECT_EQ(field_of(io, "where"), "(absent)");

    // A refused opening reports only the code before the colon, so the rest of the message stays
    // out of the event. "Word" is not accepted as a code and becomes the general "error".
    auto verdict = [](AppOpenVerdict v) { return field_of(trace::app_open("notes", v), "verdict"); };
    EXPECT_EQ(verdict({AppOpenVerdict::Kind::Opened, {}}), "ok");
    EXPECT_EQ(verdict({AppOpenVerdict::Kind::Trapped, {}}), "trap");
    EXPECT_EQ(verdict({AppOpenVerdict::Kind::Refused, "exec_refused: this machine may not run apps"}), "exec_refused");
    EXPECT_EQ(verdict({AppOpenVerdict::Kind::Refused, "Word: x"}), "error");
    EXPECT_EQ(trace::app_open("notes", {}).kind, "app.open");

    // The source joins the kind with the last part of the path. A path ending in a slash and a
    // missing path both give a question mark, so the part after the colon is not left empty.
    EXPECT_EQ(GuestTrace::make(nullptr, "program", "/usr/bin/hello").source, "program:hello");
    EXPECT_EQ(GuestTrace::make(nullptr, "program", "/usr/bin/").source, "program:?");
    EXPECT_EQ(GuestTrace::make(nullptr, "app", std::nullopt).source, "app:?");
}

// ---- program cards of local programs ----------------------------------------

LocalProgram local_program(std::string name, std::optional<std::string> mount = std::nullopt) {
    // Builds a complete entry in which only the name and the mount vary. The card test below
    // depends on the other values; the two signature bytes 0xab and 0x01, for one, appear there in
    // base64 as qwE=.
    return {.name = std::move(name),
            .digest = std::string(64, 'd'),
            .kid = "k1",
            .signature = {0xab, 0x01},
            .world = "vortel-service",
            .mount = std::move(mount),
            .size = 4096};
}

TEST(LocalInstalls, ProgramCardsGoIntoUsrBinUnderTheirNames) {
    ImageDisk d;
    (void)d.owner_view(); // the machine's first boot lays the disk down
    // The fixed time lets the test compare the card's modification time exactly.
    auto install = [&](LocalProgram p) {
        auto done = install_local_program(d.disk, p, 1'700'000'000'000);
        return done ? std::string("installed") : done.error();
    };
    // The name becomes a file name in /usr/bin and a line in the card. Blanks, tabs, slashes and
    // the no-break space are refused, as are the empty name and the two names that mean a folder.
    // Three dots or a leading dash are ordinary names, as the next loop shows.
    for (std::string name : {"", ".", "..", "a b", "a\tb", "a/b", "a\u00a0b"})
        EXPECT_EQ(install(local_program(name)), name + " is not a program name");
    for (std::string name : {"a.b", "...", "-x"})
        EXPECT_EQ(install(local_program(name)), "installed") << name;
    EXPECT_EQ(install(local_program("web", "data")), "a mount is an absolute path, not data");
    // An empty mount is not the same as no mount: it was given, it isn't absolute, and it is
    // refused. Leaving the mount out is what the plain entries above do, and they install.
    EXPECT_EQ(install(local_program("web", "")), "a mount is an absolute path, not ");
    EXPECT_EQ(install(local_program("web", "/data")), "installed");
    LocalProgram broken = local_program("odd");
    // The card holds one field on each line, so a newline inside the world would begin another
    // line that reads as a mount. The install is refused, and the check further down finds no
    // /usr/bin/odd.
    broken.world = "vortel-service\nmount /etc";
    EXPECT_EQ(install(broken), "odd cannot be installed: its summary has a character that cannot go in a program's "
                               "file on this machine");

    auto view = d.owner_view();
    const std::string card = exec_local_text_of(*view->read("/", "/usr/bin/web"));
    // The exact text is compared because the order of the lines is part of the card. The version
    // and the words around the world in the summary are not in the entry; the install adds them.
    // The mount line comes last.
    EXPECT_EQ(card, "vortel-program 1\nname web\nversion local\ndigest " + std::string(64, 'd') +
                        "\nsize 4096\nkid k1\nsignature qwE=\nsummary served from this computer by obrixos "
                        "(vortel-service)\nworld vortel-service\nmount /data\n");
    EXPECT_EQ(view->stat("/", "/usr/bin/web")->mtime_unix_ms, 1'700'000'000'000u);
    EXPECT_FALSE(view->stat("/", "/usr/bin/odd"));
    EXPECT_TRUE(view->stat("/", "/usr/bin/-x"));
}

TEST(LocalInstalls, ADiskNeverBootedTakesNoCardAndAnEarlierCardStays) {
    ImageDisk fresh;
    EXPECT_EQ(install_local_program(fresh.disk, local_program("x")).error(),
              "install x: the disk has not been laid down yet; boot the machine once before installing x on it");
    // The refusal must leave the disk as it was. With no key at all on it, the disk still counts
    // as never booted, so a later boot can lay it down.
    EXPECT_EQ(fresh.disk->key_count(), 0u);

    ImageDisk d;
    (void)d.owner_view();
    ASSERT_TRUE(install_local_program(d.disk, local_program("first")));
    // A refused install does not disturb what is already there: the card of "first" is still found
    // afterwards.
    EXPECT_EQ(install_local_program(d.disk, local_program("sec ond")).error(), "sec ond is not a program name");
    EXPECT_TRUE(d.owner_view()->stat("/", "/usr/bin/first"));
}

TEST(LocalInstalls, ABootWritesTheCardsItIsGivenOnlyWithASourceToServeThem) {
    ImageDisk d;
    (void)d.owner_view();
    const auto disk = std::make_shared<DiskNamespace>(d.disk);
    // The context starts without a program source. Even "first", which is a proper entry, is not
    // written then, because the missing source is found before any card is made.
    BootContext context;
    context.install = {local_program("first"), local_program("sec ond"), local_program("third")};
    EXPECT_EQ(MachineBoot::install_programs(disk, context).error().text(),
              "manifests to install were given, but no local program source to serve them from");
    EXPECT_FALSE(d.owner_view()->stat("/", "/usr/bin/first"));

    // With a source the entries are written in order until one fails. "sec ond" ends the install:
    // the card written before it stays, since nothing is rolled back, and "third" is not reached.
    context.programs = empty_component_source();
    EXPECT_EQ(MachineBoot::install_programs(disk, context).error().text(), "sec ond is not a program name");
    EXPECT_TRUE(d.owner_view()->stat("/", "/usr/bin/first"));
    EXPECT_FALSE(d.owner_view()->stat("/", "/usr/bin/third")) << "the first failure ends the install";
}

// ---- a booted machine runs programs from its disk ---------------------------

// A program's core module around `run_body`, with `more` before its `run`.
std::string disk_program_core(const std::string& run_body, const std::string& more = {},
                              const std::string& imports = {}) {
    // The eight parameters are pairs of address and length for argv, env, stdin and cwd, in that
    // order. Bodies below therefore find the number of arguments in local 1 and stdin in locals 4
    // and 5. The body must leave one i32, the exit status. It can call $out, which the surrounding
    // core provides.
    return testing::program_core(more + R"((func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32))" +
                                     run_body + ")",
                                 imports);
}
Bytes disk_program(const std::string& run_body, const std::string& more = {}) {
    return testing::component("obrix:net/vortel-program", disk_program_core(run_body, more));
}
// stdin to standard output; the status is the number of arguments plus 3.
Bytes disk_echo() {
    // The 3 makes a run without arguments end with a status other than zero. The shell below
    // passes none, so its runs of this program exit with 3, which a lost or defaulted status would
    // not match.
    return disk_program("(call $out (local.get 4) (local.get 5)) (i32.add (local.get 1) (i32.const 3))");
}
// Every environment key on a line of its own.
Bytes disk_env_dump() { return disk_program(std::string(testing::kEnvDumpBody)); }
// Writes stdin to standard output, then spins until its fuel is gone.
Bytes disk_burner() {
    // The output comes first so that a run that fails has something to hand over. The loop does
    // not end by itself. The final constant isn't reached, but the module would not validate
    // without it, because the function has to leave a result.
    return disk_program("(call $out (local.get 4) (local.get 5)) (loop $again (br $again)) (i32.const 0)");
}

// Reads the file its standard input names, then exits 3.
Bytes disk_reader() {
    // The answer of the read is left unlooked at, so the exit is 3 whether or not the file could
    // be read. A refused path can then be seen only in the host's list of denials.
    return testing::component(
        "obrix:net/vortel-program",
        disk_program_core("(call $read (local.get 4) (local.get 5) (i32.const 1024)) (i32.const 3)", {},
                          R"((import "obrix:net/program-fs@0.1.0" "read" (func $read (param i32 i32 i32))))"));
}
// Asks for its secret "token": "kept" when the store answered, else the refusal.
inline const std::string kSecretProgramWorld = R"(
world secret-program {
    import obrix:net/program-io@0.1.0;
    import obrix:net/secrets@0.1.0;
    export run: func(argv: list<string>, env: list<tuple<string, string>>, stdin: list<u8>, cwd: string) -> u8;
}
)";
Bytes disk_secret_asker() {
    // The answer is written at 1024, and a byte other than zero there means a refusal, printed as
    // its code, ": " and its message. On success the program prints the fixed word "kept" and not
    // the secret. Addresses and lengths in the body match the data strings by hand: "token" sits
    // at 16 with length 5.
    return testing::component(
        "secret-program",
        disk_program_core(R"(
    (call $get (i32.const 16) (i32.const 5) (i32.const 1024))
    (if (i32.load8_u (i32.const 1024))
      (then (call $out (i32.load (i32.const 1032)) (i32.load (i32.const 1036)))
            (call $out (i32.const 24) (i32.const 2))
            (call $out (i32.load (i32.const 1040)) (i32.load (i32.const 1044))))
      (else (call $out (i32.const 28) (i32.const 4))))
    (i32.const 0))",
                          R"((data (i32.const 16) "token") (data (i32.const 24) ": ")
  (data (i32.const 28) "kept"))",
                          R"((import "obrix:net/secrets@0.1.0" "get" (func $get (param i32 i32 i32))))"),
        kSecretProgramWorld);
}

// Asks its keeper to sign its standard input with ann@meridel/k, then runs a
// catalog program in the vault; shows each refusal, or "signed" and "ran".
inline const std::string kKeeperProgramWorld = R"(
world keeper-program {
    import obrix:net/program-io@0.1.0;
    import obrix:net/keeper@0.1.0;
    import obrix:net/vault@0.1.0;
    export run: func(argv: list<string>, env: list<tuple<string, string>>, stdin: list<u8>, cwd: string) -> u8;
}
)";
Bytes disk_keeper_asker() {
    // Both calls are made whatever the first one answers, so the output has two parts with a bar
    // between them. The vault's answer goes to 1100, clear of the signing answer at 1024. The
    // lengths are counted by hand: the key has 13 characters and the vault's program text 50.
    // Changing a string means changing its length too.
    return testing::component(
        "keeper-program",
        disk_program_core(
            R"(
    (call $sign (i32.const 300) (i32.const 13) (local.get 4) (local.get 5) (i32.const 1024))
    (if (i32.load8_u (i32.const 1024))
      (then (call $out (i32.load (i32.const 1032)) (i32.load (i32.const 1036)))
            (call $out (i32.const 24) (i32.const 2))
            (call $out (i32.load (i32.const 1040)) (i32.load (i32.const 1044))))
      (else (call $out (i32.const 400) (i32.const 6))))
    (call $out (i32.const 410) (i32.const 1))
    (call $vault (i32.const 320) (i32.const 3) (i32.const 330) (i32.const 50) (i32.const 0) (i32.const 0)
                 (local.get 4) (local.get 5) (i32.const 1100))
    (if (i32.load8_u (i32.const 1100))
      (then (call $out (i32.load (i32.const 1108)) (i32.load (i32.const 1112)))
            (call $out (i32.const 24) (i32.const 2))
            (call $out (i32.load (i32.const 1116)) (i32.load (i32.const 1120))))
      (else (call $out (i32.const 420) (i32.const 3))))
    (i32.const 0))",
            R"((data (i32.const 24) ": ") (data (i32.const 300) "ann@meridel/k") (data (i32.const 320) "a@b")
  (data (i32.const 330) "catalog 0a1b2c3d-0000-4000-8000-00000000beef notes")
  (data (i32.const 400) "signed") (data (i32.const 410) "|") (data (i32.const 420) "ran"))",
            R"((import "obrix:net/keeper@0.1.0" "sign" (func $sign (param i32 i32 i32 i32 i32)))
  (import "obrix:net/vault@0.1.0" "run" (func $vault (param i32 i32 i32 i32 i32 i32 i32 i32 i32))))"),
        kKeeperProgramWorld);
}

// Calls /notes.Notes/List, then /notes.Notes/Drop, in the owner's notes, then
// asks obrixnet, each with its standard input; shows each answer or refusal,
// split by "|".
inline const std::string kNotesProgramWorld = R"(
world notes-program {
    import obrix:net/program-io@0.1.0;
    import obrix:net/surfaces@0.1.0;
    export run: func(argv: list<string>, env: list<tuple<string, string>>, stdin: list<u8>, cwd: string) -> u8;
}
)";
Bytes disk_notes_caller() {
    // Addresses and lengths of strings in the data segment further down. {16, 5, 32, 17} picks the
    // 5 characters of "notes" at 16 and the 17 of "/notes.Notes/List" at 32. The table and the
    // data have to be changed together.
    struct Ask {
        int surface, surface_len, method, method_len;
    };
    std::string body;
    for (const Ask a : {Ask{16, 5, 32, 17}, Ask{16, 5, 64, 17}, Ask{96, 8, 112, 23}}) {
        // Puts the bar between two answers and not before the first, so three calls give two bars.
        if (!body.empty()) body += "(call $out (i32.const 410) (i32.const 1))";
        // The four pairs of braces take the table's numbers in order, so any other brace in this
        // text would have to be doubled. All calls write their answer to the same place at 1024,
        // which works because each answer is printed before the next call. A good answer lies at
        // 1028, while the refusal's two strings begin at 1032.
        body += fmt::format(R"(
    (call $scall (i32.const {}) (i32.const {}) (i32.const {}) (i32.const {}) (local.get 4) (local.get 5)
                 (i32.const 1000) (i32.const 1024))
    (if (i32.load8_u (i32.const 1024))
      (then (call $out (i32.load (i32.const 1032)) (i32.load (i32.const 1036)))
            (call $out (i32.const 24) (i32.const 2))
            (call $out (i32.load (i32.const 1040)) (i32.load (i32.const 1044))))
      (else (call $out (i32.load (i32.const 1028)) (i32.load (i32.const 1032)))))
)",
                            a.surface, a.surface_len, a.method, a.method_len);
    }
    return testing::component(
        "notes-program",
        disk_program_core(body + "(i32.const 0)",
                          R"((data (i32.const 16) "notes") (data (i32.const 24) ": ")
  (data (i32.const 32) "/notes.Notes/List") (data (i32.const 64) "/notes.Notes/Drop")
  (data (i32.const 96) "obrixnet") (data (i32.const 112) "/obrixnet.Programs/Find") (data (i32.const 410) "|"))",
                          R"((import "obrix:net/surfaces@0.1.0" "call"
  (func $scall (param i32 i32 i32 i32 i32 i32 i32 i32))))"),
        kNotesProgramWorld);
}

// A QV image of `world` whose entry is `component`.
Bytes qv_image(const Bytes& component, std::string_view world = "vortel-program") {
    // Starts from the writer's ready-made component image, puts the given world in its header and
    // swaps its sections for a single one. The header alone decides the world: the fixture gives
    // the echo component the world vortel-app to get an image that is refused as a program.
    return qv_testing::ImageWriter::component()
        .replace(129, std::string(world))
        .clear_sections()
        .section({.kind = 2, .name = "main", .raw = std::string(component.begin(), component.end())})
        .bytes();
}

// A program's QV image whose header holds one more record.
Bytes qv_image_with(const Bytes& component, uint8_t tag, std::string_view record) {
    // Does the same as qv_image for a fixed world, with one header record added. The fixture uses
    // it for a program's own name and for the app calls a program declares.
    return qv_testing::ImageWriter::component()
        .replace(129, "vortel-program")
        .text(tag, record)
        .clear_sections()
        .section({.kind = 2, .name = "main", .raw = std::string(component.begin(), component.end())})
        .bytes();
}

// An image of a runtime and its program: the runtime shows what the program
// wrote into its memory when the shell instantiated it over the runtime.
Bytes core_runtime_image() {
    // The runtime prints 15 bytes from address 64 but puts nothing there itself. It owns the
    // memory and exports it, and the shell has to pass that same memory to the program.
    const auto runtime = wasm::test::wat(R"((module
  (import "obrix:net/program-io@0.1.0" "write-out" (func $out (param i32 i32)))
  (memory (export "memory") 1)
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (call $out (i32.const 64) (i32.const 15))
    (i32.const 0))
  (func (export "cabi_realloc") (param i32 i32 i32 i32) (result i32) (i32.const 1024))))");
    // The program imports the memory and has no code, only 15 bytes of data for address 64. They
    // show up in the output only if this module was instantiated over the runtime's memory before
    // run was called.
    const auto program = wasm::test::wat(R"((module
  (import "qv:rt" "memory" (memory 1))
  (data (i32.const 64) "program says hi")))");
    // The program's section stands before the runtime's, so the two are told apart by their names
    // and not by coming first.
    return qv_testing::ImageWriter::program()
        .clear_sections()
        .section({.kind = 1, .name = "program", .raw = std::string(program.begin(), program.end())})
        .section({.kind = 1, .name = "runtime", .raw = std::string(runtime.begin(), runtime.end())})
        .bytes();
}

// A machine whose exchange runs what its input asks: "r<path>" runs the
// program at <path> with "ping" as its input and shows its standard output,
// or the refusal; "f" shows what the last failed run printed, or "none".
inline const std::string kDiskRunnerWorld = R"(
world disk-runner {
    import obrix:net/exec-local@0.1.0;
    use obrix:net/http@0.1.0.{request, response};
    use obrix:net/console@0.1.0.{frame};
    export boot: func(cols: u16, rows: u16) -> result<_, string>;
    export exchange: func(input: list<u8>, since: u64, cols: u16, rows: u16) -> result<frame, string>;
    export handle: func(req: request) -> result<response, string>;
}
)";
// The first byte of the input is the order: 114 is "r" and 102 is "f". An empty input leaves it at
// 0, so nothing is run. The path is the rest of the input, taken as it is, blanks included. Each
// exchange first shows an empty text, so an earlier output doesn't appear again. The run's answer
// is at 100: a refusal's text is read from 104, and standard output from 108, after the status.
inline const std::string kDiskRunnerCore =
    R"((module
  (import "obrix:net/exec-local@0.1.0" "run" (func $run (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/exec-local@0.1.0" "last-failure" (func $last (param i32)))
  (memory (export "memory") 1)
  (data (i32.const 200) "ping")
  (data (i32.const 210) "/")
  (data (i32.const 220) "none")
)" + std::string(testing::kGrowingRealloc) +
    std::string(testing::kConsoleShowAndBoot) +
    R"(  (func (export "exchange") (param $in i32) (param $len i32) (param $since i64) (param $cols i32) (param $rows i32)
                            (result i32)
    (local $op i32)
    (if (local.get $len) (then (local.set $op (i32.load8_u (local.get $in)))))
    (i32.store8 (i32.const 32) (i32.const 0))
    (call $show (i32.const 0) (i32.const 0))
    (i64.store (i32.const 48) (i64.const 0))
    (i64.store (i32.const 56) (i64.const -1))
    (if (i32.eq (local.get $op) (i32.const 114)) (then
      (call $run (i32.add (local.get $in) (i32.const 1)) (i32.sub (local.get $len) (i32.const 1))
                 (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)
                 (i32.const 200) (i32.const 4) (i32.const 210) (i32.const 1) (i32.const 100))
      (if (i32.load8_u (i32.const 100))
        (then (call $show (i32.load (i32.const 104)) (i32.load (i32.const 108))))
        (else (call $show (i32.load (i32.const 108)) (i32.load (i32.const 112)))))))
    (if (i32.eq (local.get $op) (i32.const 102)) (then
      (call $last (i32.const 100))
      (if (i32.load8_u (i32.const 100))
        (then (call $show (i32.load (i32.const 108)) (i32.load (i32.const 112))))
        (else (call $show (i32.const 220) (i32.const 4))))))
    (i32.const 32)))" +
    testing::kHandleOnly + ")";

// Boots a fresh machine for each test over a disk filled with the programs above, so changes to
// its host, grants or disk do not carry over. Tests either send exchanges, which pass through the
// machine's own shell, or call run, which skips the shell and lets them choose arguments,
// environment and input.
class DiskProgramMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        engine = *e;
        disk.put("/usr/bin", "/usr/bin/hello", hello_image);
        disk.put("/usr/bin", "/usr/bin/burn", qv_image(disk_burner()));
        disk.put("/usr/bin", "/usr/bin/env", qv_image(disk_env_dump()));
        // Holds the same component as hello under another world, so its refusal must come from the
        // world in the header.
        disk.put("/usr/bin", "/usr/bin/notes", qv_image(disk_echo(), "vortel-app"));
        disk.put("/usr/bin", "/usr/bin/script", bytes_of("#!/bin/sh\necho hi\n"));
        disk.put("/srv", "/srv/reader", qv_image(disk_reader()));
        disk.put("/usr/bin", "/usr/bin/secretive", qv_image(disk_secret_asker()));
        disk.put("/usr/bin", "/usr/bin/keeperly", qv_image(disk_keeper_asker()));
        // The same component as keeperly, with a name record that differs from the file name.
        // Comparing the two shows which name the keeper's refusal uses.
        disk.put("/usr/bin", "/usr/bin/kp", qv_image_with(disk_keeper_asker(), 1, "my.tool"));
        // Declares List and leaves out Drop, though the program calls both. The test on apps rests
        // on this difference.
        disk.put("/usr/bin", "/usr/bin/noter",
                 qv_image_with(disk_notes_caller(), 14, "notes notes.read /notes.Notes/List"));
        disk.put("/usr/bin", "/usr/bin/core", testing::core_echo_image(true));
        disk.put("/usr/bin", "/usr/bin/core-rt", core_runtime_image());
        WorkloadPool pool(engine, {});
        auto booted = pool.instantiate(testing::component("disk-runner", kDiskRunnerCore, kDiskRunnerWorld),
                                       std::make_shared<DiskNamespace>(disk.disk), BootContext{}, 80, 24);
        // The boot can fail in two ways with different error types, so the message is taken from
        // whichever one is held. A fatal failure in SetUp also keeps the test body from running,
        // so tests may use the machine without checking it.
        ASSERT_TRUE(booted) << (std::holds_alternative<BootFailure>(booted.error())
                                    ? std::get<BootFailure>(booted.error()).text()
                                    : std::get<base::Error>(booted.error()).text());
        machine.emplace(std::move(*booted));
    }

    // What the machine shows for one exchange of `input`.
    std::string exchange(std::string_view input) {
        auto out = machine->exchange(bytes_of(input), 0, 80, 24);
        if (!out.result) return "the exchange failed: " + out.result.error().text();
        return exec_local_text_of(out.result->output);
    }
    // A run made straight through the host body, inside an armed exchange.
    std::expected<Outcome, std::string> run(LocalRunArgs args) {
        // Arms a new exchange for every run, so the count of runs begins again each time and this
        // helper can't reach the limit of eight. The test of that limit calls the host body itself
        // for this reason.
        machine->arm_call();
        return exec_local::run(machine->host(), std::move(args));
    }
    // Draining takes the events out, so each call shows only what was traced since the last one.
    // Tests that count events depend on this.
    std::vector<TraceEvent> events() { return machine->host().trace->drain(100); }

    // The machine is declared last and so is destroyed first, while the engine and the disk it
    // runs on still exist.
    ImageDisk disk;
    Bytes hello_image = qv_image(disk_echo());
    std::shared_ptr<WorkloadEngine> engine;
    std::optional<MachineInstance> machine;
};

TEST_F(DiskProgramMachine, AMachinesShellRunsAProgramFromItsDiskAndReadsItsOutput) {
    // Checked before the first run, so the egress state found afterwards must have come from that
    // run and not from the boot.
    EXPECT_FALSE(machine->host().machine->egress);
    EXPECT_EQ(exchange("r/usr/bin/hello"), "ping");
    // The run was given its internet record: the machine, booted without any,
    // now holds internet state that lends none.
    ASSERT_TRUE(machine->host().machine->egress);
    EXPECT_EQ(machine->host().machine->egress->carrier->standing().state, EgressAllowance::State::LendsNone);
    auto traced = events();
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].kind, "prog.run");
    EXPECT_EQ(field_of(traced[0], "name"), "hello");
    // The digest in the event is that of the whole image file, not of the component inside it, cut
    // to 12 hex characters.
    EXPECT_EQ(field_of(traced[0], "digest"), base::hex(base::sha256(hello_image)).substr(0, 12));
    EXPECT_EQ(field_of(traced[0], "exit"), "3");
    EXPECT_EQ(field_of(traced[0], "out_bytes"), "4");

    EXPECT_EQ(exchange("r/usr/bin/notes"), "exec_unsupported_world: /usr/bin/notes is an app, not a program");
    EXPECT_EQ(exchange("r/usr/bin/script"), "exec_not_an_image: /usr/bin/script is not a program image; only a "
                                            "compiled program can be run from the disk");
    EXPECT_EQ(exchange("r/usr/bin/gone"), "exec_unknown_image: there is no program at /usr/bin/gone");
    EXPECT_EQ(exchange("r  "), "exec_unknown_image: no path was given");
    EXPECT_TRUE(events().empty()); // no run took place

    // What a failed run printed is handed over once.
    EXPECT_EQ(exchange("r/usr/bin/burn").substr(0, 17), "exec_over_budget:");
    EXPECT_EQ(exchange("f"), "ping");
    EXPECT_EQ(exchange("f"), "none");
    traced = events();
    // One event for three exchanges: only the burner's run is traced, and asking for its output
    // adds nothing.
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].kind, "prog.trap");
    EXPECT_NE(field_of(traced[0], "trap"), "(absent)");
    EXPECT_EQ(field_of(traced[0], "exit"), "(absent)");
}

TEST_F(DiskProgramMachine, ProgramsOfCoreModulesRunInTheirShellsAndCompileOnce) {
    EXPECT_EQ(exchange("r/usr/bin/core"), "core:ping");
    EXPECT_EQ(exchange("r/usr/bin/core-rt"), "program says hi");
    const auto compiled = engine->program_worlds->qv_shell->shells->compiles();
    EXPECT_EQ(compiled, 5u); // one module and its shell, two modules and their shell
    // The second run of the same image must give the same output without raising the count, so the
    // compiled modules are being used again. All three runs are still traced.
    EXPECT_EQ(exchange("r/usr/bin/core"), "core:ping");
    EXPECT_EQ(engine->program_worlds->qv_shell->shells->compiles(), compiled);
    EXPECT_EQ(events().size(), 3u);
}

TEST_F(DiskProgramMachine, TheHostsOwnVariablesNeverReachTheProgramAndTheFirstRefusalAnswers) {
    // Four variables belong to the host and are taken out. "keep" and the lower-case name reach
    // the program in their given order, which shows once more that case counts. The empty list of
    // sites is accepted, unlike the text "not a site" in the table below.
    auto seen = run({.path = "/usr/bin/env",
                     .argv = {"env"},
                     .env = {{"VORTEL_OWNER_SCOPE", "mail mail.read /pkg.Mail/List"},
                             {"keep", "1"},
                             {"VORTEL_NET_SITES", ""},
                             {"VORTEL_WRITES_AS", "owner"},
                             {"vortel_profile", "x"},
                             {"VORTEL_FS_SCOPE", "rw=/"}},
                     .stdin_bytes = {},
                     .cwd = "/"});
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(exec_local_text_of(seen->stdout_bytes), "keep\nvortel_profile\n");

    struct Case {
        EnvList env;
        std::string refusal;
    };
    const Case cases[] = {
        {{{"VORTEL_OWNER_SCOPE", "mail mail.read /pkg.Mail/List"},
          {"VORTEL_OWNER_SCOPE", "mail mail.read /pkg.Mail/List"}},
         "exec_io: the machine could not say which of your apps this program may reach, so it was not run"},
        {{{"VORTEL_WRITES_AS", "a stranger"}},
         "exec_io: the machine could not say who is running this, so it was not run"},
        {{{"VORTEL_NET_SITES", "not a site"}},
         "exec_io: the machine could not say which sites this program may reach, so it was not run"},
    };
    for (const auto& c : cases) {
        auto refused = run({.path = "/usr/bin/hello", .argv = {}, .env = c.env, .stdin_bytes = {}, .cwd = "/"});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.refusal);
    }
    EXPECT_EQ(events().size(), 1u); // only the run that went ahead
}

TEST_F(DiskProgramMachine, ANonZeroExitIsAnOutcomeAndItsRefusedPathsAreHandedOverOnce) {
    // The scope has to cover /srv, since the image itself is read with the run's rights. It does
    // not cover /usr/bin/hello, which the program asks for by its standard input, so that read is
    // refused inside a run that otherwise succeeds.
    auto read = run({.path = "/srv/reader",
                     .argv = {"/srv/reader"},
                     .env = {{"VORTEL_FS_SCOPE", "r=/srv"}},
                     .stdin_bytes = bytes_of("/usr/bin/hello"),
                     .cwd = "/"});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->status, 3);
    RunHost& host = machine->host();
    // An exit status of 3 is a finished run, so no failure is kept. The refused path is reported
    // separately, with the operation that was refused. Asking for it clears it, so the second
    // question gives an empty list.
    EXPECT_EQ(exec_local::last_failure(host), std::nullopt);
    using Denials = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(exec_local::last_denials(host), (Denials{{"/usr/bin/hello", "read"}}));
    EXPECT_EQ(exec_local::last_denials(host), Denials{});
    auto traced = events();
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].kind, "prog.run");
    EXPECT_EQ(field_of(traced[0], "exit"), "3");
}

// The computer's secrets store: it keeps nothing, and says whose machine this is.
TEST_F(DiskProgramMachine, AProgramNotBuiltHereRunsAndOnlyItsSecretsAreRefused) {
    auto store = std::make_shared<testing::AskedSecretStore>();
    auto list = std::make_shared<ListedBuilds>();
    // Copies the host record, changes two fields and puts the copy in place, so the disk and the
    // other parts keep what the boot gave them.
    auto local = std::make_shared<ExecLocalHost>(*machine->host().machine->exec->local);
    local->secrets = store;
    local->built = list;
    machine->host().machine->exec->local = local;
    LocalRunArgs args{.path = "/usr/bin/secretive", .argv = {}, .env = {}, .stdin_bytes = {}, .cwd = "/"};

    list->answer = {BuiltAnswer::Kind::NotBuiltHere, {}};
    auto refused = run(args);
    // The run itself succeeds. Being built elsewhere does not stop a program; the refusal reaches
    // it as the answer to its call, and the program prints it. The store must not have been asked
    // at all by then.
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(exec_local_text_of(refused->stdout_bytes),
              "secret_denied: This program wasn't built on this machine, so it can't read the secrets kept for "
              "secretive. If you trust it, run `secret adopt FILE`.");
    EXPECT_TRUE(store->asked_for.empty());

    list->answer = {BuiltAnswer::Kind::BuiltHere, {}};
    auto kept = run(args);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(exec_local_text_of(kept->stdout_bytes), "kept");
    // The store is asked under "local" and the program's name, which here comes from its file name
    // because the image has no name record.
    EXPECT_EQ(store->asked_for, std::vector<std::string>{"local secretive"});
    EXPECT_EQ(list->asked, 2); // once a run: the secret and keeper identities share the answer
}

TEST_F(DiskProgramMachine, AProgramAsksThisComputersKeeperAndVaultAndIsToldTheyCannotBeReached) {
    auto list = std::make_shared<ListedBuilds>();
    auto local = std::make_shared<ExecLocalHost>(*machine->host().machine->exec->local);
    local->built = list;
    machine->host().machine->exec->local = local;
    const std::string no_vault = "vault_unreachable: this computer can't reach the sealed vault";

    list->answer = {BuiltAnswer::Kind::NotBuiltHere, {}};
    // The keeper refuses because of where the program was built, but the vault's answer is the
    // same as for a program built here. The second half of the output therefore stays equal in all
    // three exchanges.
    EXPECT_EQ(exchange("r/usr/bin/keeperly"),
              "keeper_denied: This program wasn't built on this machine, so it can't use the keys your keeper lets "
              "keeperly use. If you trust it, run `secret adopt FILE`.|" +
                  no_vault);
    // The image's own name record names it, as the machine's secret calls find it.
    EXPECT_EQ(exchange("r/usr/bin/kp"),
              "keeper_denied: This program wasn't built on this machine, so it can't use the keys your keeper lets "
              "my.tool use. If you trust it, run `secret adopt FILE`.|" +
                  no_vault);
    // From here the program counts as built on this machine, so the request gets past the identity
    // check and fails only because no keeper can be reached.
    list->answer = {BuiltAnswer::Kind::BuiltHere, {}};
    EXPECT_EQ(exchange("r/usr/bin/keeperly"), "keeper_unreachable: this computer cannot reach a keeper|" + no_vault);
    bool refused_traced = false;
    bool keeper_traced = false;
    // Each flag holds the result for the last event of its kind, since a later event overwrites an
    // earlier one. The built-here run has to stay the last exchange, because keeper_unreachable is
    // the code expected here. The drain covers all three exchanges.
    for (const auto& e : events()) {
        if (e.kind == "vault.refused")
            refused_traced = e.source.starts_with("program:") &&
                             e.fields == TraceFields{{"owner", "a@b"},
                                                     {"program", "catalog 0a1b2c3d-0000-4000-8000-00000000beef notes"},
                                                     {"code", "vault_unreachable"}};
        if (e.kind == "keeper.refused")
            keeper_traced =
                e.fields == TraceFields{{"key", "ann@meridel/k"}, {"op", "sign"}, {"code", "keeper_unreachable"}};
    }
    EXPECT_TRUE(refused_traced);
    EXPECT_TRUE(keeper_traced);
}

// Answers each call with its method's last part.
struct ListingNotesCarrier final : SurfaceCarrier {
    // Keeps the requests that got as far as the carrier. A call refused earlier leaves nothing
    // here, which is how the test knows that Drop was stopped before this point.
    std::vector<SurfaceRequest> asked;
    std::vector<OwnerAppEntry> catalog(const Grant&) override {
        return {{.surface = "notes", .scopes = {"notes.read"}, .reading_by_suffix = false, .reading_all = false}};
    }
    Pending<CallAnswer> call(SurfaceRequest request) override {
        // Takes the bytes after the last slash, so "/notes.Notes/List" answers "List". This must
        // come before the request is moved into the list below, and the lambda holds its own copy
        // of the answer because it may run after this function has returned.
        CallAnswer answer = std::vector<uint8_t>(request.method.begin() + long(request.method.rfind('/')) + 1,
                                                 request.method.end());
        asked.push_back(std::move(request));
        return Pending<CallAnswer>::spawn([answer](Completer<CallAnswer>& done) { done.complete(answer); });
    }
    Pending<OpenAnswer> open(SurfaceRequest) override {
        return Pending<OpenAnswer>::spawn(
            [](Completer<OpenAnswer>& done) { done.complete(std::unexpected(NoCarrier::failure())); });
    }
};

TEST_F(DiskProgramMachine, AProgramCallsItsOwnersAppsOnlyAsItsImageDeclares) {
    const std::string no_obrixnet = "|owner_denied: only the machine itself asks obrixnet for programs";
    // Without a grant, both calls to notes are refused alike, before it matters which of them the
    // image declares. The call to obrixnet has its own refusal, which stays the same through the
    // first three exchanges.
    EXPECT_EQ(exchange("r/usr/bin/noter"), "owner_none: this machine may not act as its owner in their apps|"
                                           "owner_none: this machine may not act as its owner in their apps" +
                                               no_obrixnet);

    Grant grant{.label = "box", .owner_id = "u-1", .owner = {.name = "ann@m", .kind = "person"}, .is_signed = true};
    grant.rungs.push_back(Rung{.name = "owner", .budget = {}});
    grant.owner_apps = {{.surface = "notes", .scopes = {"notes.read"}}};
    const GrantContext granted{.grant = std::make_shared<const Grant>(grant), .meter = std::make_shared<HostRecord>()};
    SurfacesRun& surfaces = *machine->host().machine->surfaces;
    // The machine may now act for its owner but has no carrier. The declared List fails for want
    // of a sign-in, while Drop is refused because the image does not name it. Drop's answer no
    // longer changes when a carrier arrives.
    surfaces.grants->set({.grant = granted, .carrier = {}, .apps = {}});
    EXPECT_EQ(exchange("r/usr/bin/noter"), "owner_none: this machine is not signed in to anyone's apps|"
                                           "owner_denied: this program was not built to call Drop in notes" +
                                               no_obrixnet);

    auto notes = std::make_shared<ListingNotesCarrier>();
    surfaces.grants->set({.grant = granted, .carrier = notes, .apps = {}});
    EXPECT_EQ(exchange("r/usr/bin/noter"),
              "List|owner_denied: this program was not built to call Drop in notes" + no_obrixnet);
    // Of three calls only List reaches the carrier, under the program's name and with its standard
    // input as the body. Nothing may be left in flight once the run is over.
    ASSERT_EQ(notes->asked.size(), 1u);
    EXPECT_EQ(notes->asked[0].caller, "noter");
    EXPECT_EQ(notes->asked[0].body, bytes_of("ping"));
    EXPECT_EQ(surfaces.link->machine_in_flight(), 0u);
    EXPECT_EQ(surfaces.turn_calls->load(), 0u) << "a program's calls are counted in its own run";

    // A look outranks the declaration, the grant and the carrier, which are all still in place:
    // the three calls get one and the same refusal. If the run itself failed, the empty Outcome
    // would make the comparison fail instead of reading a missing value.
    machine->host().in_look = true;
    const std::string look = "owner_denied: a look at this machine reaches none of your apps";
    EXPECT_EQ(run({.path = "/usr/bin/noter"}).value_or(Outcome{}).stdout_bytes,
              bytes_of(look + "|" + look + "|" + look));
}

TEST_F(DiskProgramMachine, ExchangesCountTheirRunsAndAMachineWithoutExecOrGrantIsRefused) {
    // Arms one exchange and then calls the host body directly, so the eight runs and the refused
    // ninth share one count.
    machine->arm_call();
    RunHost& host = machine->host();
    LocalRunArgs hello{.path = "/usr/bin/hello", .argv = {}, .env = {}, .stdin_bytes = {}, .cwd = "/"};
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(exec_local::run(host, hello)) << i;
    EXPECT_EQ(exec_local::run(host, hello).error(), "exec_call_cap: at most 8 programs run per console exchange");
    machine->arm_call();
    LocalRunArgs big = hello;
    big.stdin_bytes.assign(kStdinCap + 1, 'x');
    EXPECT_EQ(exec_local::run(host, big).error(),
              "exec_too_large: standard input is 1048577 bytes; the cap is 1048576");
    // The new exchange began at zero, and the run refused for its input size counts as 1, just as
    // in the admission test.
    EXPECT_EQ(host.machine->exec->runs_this_call, 1u);

    // A failure kept from an earlier run is gone once the next call is refused.
    ASSERT_FALSE(exec_local::run(
        host, {.path = "/usr/bin/burn", .argv = {}, .env = {}, .stdin_bytes = bytes_of("x"), .cwd = "/"}));
    ASSERT_TRUE(host.machine->exec->last.failure);
    // This grant has a single rung named "mail", which does not allow running programs. The
    // refused call also clears the failure kept from the burner, so text from an older run can't
    // be taken for that of the latest one.
    host.grant.grant = std::make_shared<const Grant>(
        Grant{.label = "m", .rungs = {{.name = "mail", .budget = {}}}, .is_signed = true});
    EXPECT_EQ(exec_local::run(host, hello).error(), "exec_refused: this machine may not run programs");
    EXPECT_EQ(exec_local::last_failure(host), std::nullopt);

    auto diskless = std::make_shared<ExecLocalHost>(*host.machine->exec->local);
    diskless->disk = {};
    host.machine->exec->local = diskless;
    // The grant is removed so that the call gets as far as the missing disk. With the mail grant
    // still in place, the earlier refusal could answer instead.
    host.grant.grant = nullptr;
    EXPECT_EQ(exec_local::run(host, hello).error(), "exec_io: this machine has no disk to run a program from");

    // With the exec part gone, a run is refused, and the two questions about the last run still
    // give empty answers, so a caller may ask them without checking for it first.
    host.machine->exec.reset();
    EXPECT_EQ(exec_local::run(host, hello).error(), "exec_unreachable: this machine cannot run programs");
    EXPECT_EQ(exec_local::last_failure(host), std::nullopt);
    EXPECT_TRUE(exec_local::last_denials(host).empty());
}

} // namespace
} // namespace zemlar_workload
