#pragma once
// A built-in machine booted on a disk in a temporary folder, driven one
// exchange at a time as its tile drives it.

#include "machines/builtin/builtin_machine.hpp"
#include "machines/builtin_programs.hpp"

#include "zemlar-workload/tests/components.hpp"

#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/machine_http/wire.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/program_fs.hpp"

#include "base/rt.hpp"
#include "testing/temp_dir.hpp"
#include "vortel-qv/component_image.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::machines::builtin::testing_machine {

using namespace zemlar_workload;

inline constexpr std::string_view kPrompt = "lab:/home$ ";

// A program that says "going", then spins until its fuel is gone.
inline std::vector<uint8_t> spinner_image() {
    const auto component =
        zemlar_workload::testing::component("obrix:net/vortel-program", zemlar_workload::testing::core(R"(
  (data (i32.const 16) "going\n")
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (call $out (i32.const 16) (i32.const 6))
    (loop $again (br $again))
    (i32.const 0))
)",
                                                                                                       R"(
  (import "obrix:net/program-io@0.1.0" "write-out" (func $out (param i32 i32))))"));
    return qv::component_image("vortel-program", component, qv::MemoryPlan{1, 1, 0});
}

inline std::string text_of(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// A machine disk in a file of a temporary folder, with the programs in
// /usr/bin and the machine's name written, as the host leaves it at boot.
class BuiltinMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        engine = *e;
        open_disk();
        DiskFsOpener opener(disk, {});
        auto view = program_fs::open_for_run(opener, {}, "/");
        ASSERT_TRUE(view) << view.error().text();
        for (std::string_view folder : {"/usr", "/usr/bin", "/usr/apps", "/home", "/srv"})
            (void)(*view)->mkdir("/", folder);
        for (const Program& p : programs()) {
            auto written = (*view)->write("/", std::string(p.folder) + "/" + std::string(p.name), p.image);
            ASSERT_TRUE(written) << written.error();
        }
        auto spinner = (*view)->write("/", "/usr/bin/spin", spinner_image());
        ASSERT_TRUE(spinner) << spinner.error();
        std::string big(70'000, 'x');
        big.back() = 'z';
        auto written =
            (*view)->write("/", "/srv/big", std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
        ASSERT_TRUE(written) << written.error();
        ASSERT_TRUE(disk->set(kNameKey, std::vector<uint8_t>{'l', 'a', 'b'}));
        boot();
    }

    void open_disk() {
        auto opened = FileDisk::open(folder / "lab.disk", kMachineDiskQuota);
        ASSERT_TRUE(opened) << opened.error().text();
        disk = *opened;
    }

    // What a test adds to the boot, such as a network.
    virtual void before_boot(BootContext&) {}

    // Boots as the driver does: the programs this computer serves get their cards first.
    void boot() {
        std::vector<BuiltinProgram> served;
        for (const Program& p : served_programs())
            served.push_back({std::string(p.name), p.image, std::string(p.world)});
        auto programs = serve_programs(served, folder / "programs.key");
        ASSERT_TRUE(programs) << programs.error();
        BootContext booting = context;
        booting.programs = programs->source;
        booting.install = programs->cards;
        booting.interrupt = interrupt;
        before_boot(booting);
        auto booted = MachineBoot::boot(engine, limits, std::make_shared<DiskNamespace>(disk), machine_component(), 80,
                                        24, booting);
        ASSERT_TRUE(booted) << booted.error().text();
        machine.emplace(std::move(*booted));
        since = 0;
        ASSERT_EQ(exchange(""), "built-in machine 0.1: type help for the commands.\r\n" + std::string(kPrompt));
    }

    // The console bytes one exchange of `input` gave, and those of the
    // exchanges the machine asked for at once after it.
    std::string exchange(std::string_view input) {
        std::string shown;
        std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        for (int i = 0; i < 100; ++i) {
            auto out = machine->exchange(in, since, 80, 24);
            if (!out.result) return "the exchange failed: " + out.result.error().text();
            shown += text_of(out.result->output);
            since = out.result->cursor;
            last_wake = out.result->wake_ms;
            if (last_wake != 0) break;
            in = {};
        }
        return shown;
    }

    // What a typed line printed, between its echo and the next prompt.
    std::string run(const std::string& line) {
        const std::string shown = exchange(line + "\r");
        const std::string echo = line + "\r\n";
        if (!shown.starts_with(echo) || !shown.ends_with(prompt)) return "unexpected console bytes: " + shown;
        return shown.substr(echo.size(), shown.size() - echo.size() - prompt.size());
    }

    // A file on the machine's disk, as the console's user could not write it.
    ::testing::AssertionResult put(const std::string& path, std::string_view text) {
        DiskFsOpener opener(disk, {});
        auto view = program_fs::open_for_run(opener, {}, "/");
        if (!view) return ::testing::AssertionFailure() << view.error().text();
        auto written = (*view)->write("/", path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        if (!written) return ::testing::AssertionFailure() << written.error();
        return ::testing::AssertionSuccess();
    }

    // The card at `path` with its lines as the disk holds them.
    std::string card_at(const std::string& path) {
        std::string card = run("cat " + path);
        std::erase(card, '\r');
        return card;
    }

    // `card` with a signature no key made.
    static std::string forged(std::string card) {
        const auto at = card.find("signature ") + 10;
        card.replace(at, card.find('\n', at) - at, std::string(86, 'A') + "==");
        return card;
    }

    machine_http::Response page(std::string method, std::string path, std::string_view body = {}) {
        machine_http::Request request{
            .method = std::move(method), .path = std::move(path), .headers = {}, .body = {body.begin(), body.end()}};
        auto out = machine->handle(request);
        EXPECT_TRUE(out.result) << out.result.error().text();
        return out.result ? *out.result : machine_http::Response{};
    }

    testing_support::TempDir folder{"builtin-machine"};
    std::shared_ptr<WorkloadEngine> engine;
    std::shared_ptr<FileDisk> disk;
    std::optional<MachineInstance> machine;
    std::shared_ptr<std::atomic<bool>> interrupt = std::make_shared<std::atomic<bool>>(false);
    // What the host gives the machine at its next boot, and the limits it runs under.
    BootContext context;
    WorkloadLimits limits;
    uint64_t since = 0;
    uint64_t last_wake = 0;
    std::string prompt{kPrompt};
};

} // namespace tallowin::machines::builtin::testing_machine
