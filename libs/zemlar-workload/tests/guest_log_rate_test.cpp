// A machine that logs at every exchange and asks to be called again at once
// writes no more into this computer's log in a minute than the minute's cap,
// however many export calls it makes, and the records it lost are told once.

#include "zemlar-workload/pool.hpp"

#include "components.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/logging.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/log.hpp"
#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;

// Under the cut of a line, so every record is the guest's whole line.
constexpr uint32_t kLine = 8000;

// Logs kLine bytes of "x" at every exchange and answers wake-ms 0.
std::vector<uint8_t> flooding_machine() {
    return testing::component("obrix:net/machine", testing::core(R"(
  (func (export "boot") (param i32 i32) (result i32)
    (memory.fill (i32.const 8192) (i32.const 120) (i32.const 8000))
    (i32.store8 (i32.const 16) (i32.const 0))
    (i32.const 16))
  (func (export "exchange") (param i32 i32 i64 i32 i32) (result i32)
    (call $log (i32.const 1) (i32.const 8192) (i32.const 8000))
    (i32.store8 (i32.const 32) (i32.const 0))
    (i32.store (i32.const 40) (i32.const 0))
    (i32.store (i32.const 44) (i32.const 0))
    (i64.store (i32.const 48) (i64.const 0))
    (i64.store (i32.const 56) (i64.const 0))
    (i32.const 32))
)" + testing::kHandleOnly,
                                                                 R"((import "obrix:net/logging@0.1.0" "log"
                                                                    (func $log (param i32 i32 i32))))"));
}

struct SteppedClock final : ClockSource {
    MonotonicInstant mono{1000s};
    MonotonicInstant monotonic() const override { return mono; }
    SystemInstant system() const override { return SystemInstant{1'700'000'000'000ms}; }
};

class FloodingMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        base::log::set_filter("info");
        listener_ = base::log::add_listener([this](base::log::Level, std::string_view target, std::string_view text) {
            if (target != logging::kGuestTarget) return;
            const std::scoped_lock lock(mutex_);
            records_.emplace_back(text);
        });
        auto engine = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(engine) << engine.error().text();
        WorkloadPool pool(*engine, {});
        auto booted = pool.instantiate(flooding_machine(), nullptr, BootContext{}, 80, 24);
        ASSERT_TRUE(booted) << (std::holds_alternative<BootFailure>(booted.error())
                                    ? std::get<BootFailure>(booted.error()).text()
                                    : std::get<base::Error>(booted.error()).text());
        machine.emplace(std::move(*booted));
        machine->host().clocks.source = clock;
    }
    void TearDown() override { base::log::remove_listener(listener_); }

    // `count` exchanges, `step` apart on the machine's clock.
    void exchanges(int count, std::chrono::milliseconds step) {
        for (int i = 0; i < count; ++i) {
            clock->mono += step;
            auto frame = machine->exchange({}, 0, 80, 24);
            ASSERT_TRUE(frame.result) << frame.result.error().text();
            ASSERT_EQ(frame.result->wake_ms, 0u);
        }
    }
    std::vector<std::string> take() {
        const std::scoped_lock lock(mutex_);
        return std::exchange(records_, {});
    }

    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    std::optional<MachineInstance> machine;

  private:
    int listener_ = 0;
    std::mutex mutex_;
    std::vector<std::string> records_;
};

TEST_F(FloodingMachine, AMinuteOfExchangesLogsAtMostTheCapAndTheDroppedRecordsAreToldOnce) {
    // 6,000 exchanges in 60 seconds, each logging 8,000 bytes: 48 MB asked for.
    exchanges(6000, 10ms);
    const std::vector<std::string> minute = take();
    size_t bytes = 0;
    for (const std::string& record : minute) bytes += record.size();
    // A line that begins under the cap passes whole.
    EXPECT_LE(bytes, logging::kBytesPerMinute + kLine);
    const size_t kept = (logging::kBytesPerMinute + kLine - 1) / kLine;
    EXPECT_EQ(minute.size(), kept);

    // The next minute's first exchange tells what the last one dropped, then logs again.
    exchanges(1, 1s);
    const std::vector<std::string> next = take();
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0], fmt::format("\u2026{} records dropped records_a_minute={} bytes_a_minute={}", 6000 - kept,
                                   logging::kRecordsPerMinute, logging::kBytesPerMinute));
    EXPECT_TRUE(next[1] == std::string(kLine, 'x')) << next[1].size();
}

TEST_F(FloodingMachine, SmallRecordsAreCappedByTheirCountAMinute) {
    RunHost& run = machine->host();
    for (uint32_t i = 0; i < logging::kRecordsPerMinute + 10; ++i) {
        if (i % 500 == 0) run.log_calls = 0; // a new export call, as each exchange arms one
        logging::log(run, LogLevel::Info, "x");
    }
    EXPECT_EQ(take().size(), logging::kRecordsPerMinute);
    clock->mono += logging::kRateWindow;
    logging::log(run, LogLevel::Info, "again");
    EXPECT_EQ(take(), (std::vector<std::string>{
                          fmt::format("\u202610 records dropped records_a_minute={} bytes_a_minute={}",
                                      logging::kRecordsPerMinute, logging::kBytesPerMinute),
                          "again"}));
}

TEST_F(FloodingMachine, TheProgramsAppsAndServicesOfAMachineLogIntoItsOwnMinute) {
    RunHost& run = machine->host();
    run.clocks.source = nullptr; // the computer's clock, as a machine's runs read it
    // As a machine hands its minute to an app's thread and a program's run.
    logging::GuestLog app{.rate = run.log_rate};
    logging::GuestLog program{.rate = run.log_rate};
    constexpr uint32_t kEach = logging::kRecordsPerMinute / 4;
    std::thread app_thread([&] {
        for (uint32_t i = 0; i < kEach; ++i)
            logging::log(app, LogLevel::Info, "app");
    });
    for (uint32_t i = 0; i < kEach; ++i)
        logging::log(program, LogLevel::Info, "program");
    app_thread.join();
    for (uint32_t i = 0; i < logging::kRecordsPerMinute - 2 * kEach; ++i) {
        if (i % 500 == 0) run.log_calls = 0;
        logging::log(run, LogLevel::Info, "machine");
    }
    EXPECT_EQ(take().size(), logging::kRecordsPerMinute);

    // The minute is spent for all of them, whoever logs next.
    logging::GuestLog another{.rate = run.log_rate};
    logging::log(another, LogLevel::Info, "another program");
    logging::log(app, LogLevel::Error, "app again");
    logging::log(run, LogLevel::Info, "machine again");
    EXPECT_TRUE(take().empty());
}

} // namespace
} // namespace zemlar_workload
