#pragma once
// The machine's halt and a call's own deadline both stop a guest on an
// Interrupt. This runs a call that only one of them can end, 20 times each
// way, and expects the words of whichever it was every time.

#include "zemlar-workload/run_slots.hpp"

#include "testing/wait.hpp"
#include "wasm/wasi/deadline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload::testing {

struct HaltOrOverrun {
    // The call, under a stop of its own; `halted` says which way it is ended,
    // so an overrun gives it a short deadline and a halted run a long one.
    std::function<std::string(bool halted)> call;
    // Whether the guest has begun, so the halt falls in the middle of its run.
    std::function<bool()> began;
    std::string_view halted_words;
    std::string_view overrun_words;
    // Whether everything of one run has gone before the next begins.
    std::function<bool()> settled = [] { return true; };
};

// Every slot of `slots` that is free now, held until it goes: a computer busy
// with other runs.
class BusySlots {
  public:
    explicit BusySlots(RunSlots& slots) {
        while (auto permit = slots.try_acquire())
            m_held.push_back(std::move(*permit));
    }
    BusySlots(const BusySlots&) = delete;
    BusySlots& operator=(const BusySlots&) = delete;
    ~BusySlots() {
        for (auto& permit : m_held)
            RunSlots::release(std::move(permit));
    }

  private:
    std::vector<SlotPermit> m_held;
};

inline void expect_halt_or_overrun_words(const HaltOrOverrun& runs) {
    for (const bool halted : {true, false})
        for (int run = 0; run < 20; ++run) {
            const std::string what = std::string(halted ? "halted" : "overrun") + " run " + std::to_string(run);
            auto halt = std::make_shared<std::atomic<bool>>(false);
            auto called = std::async(std::launch::async, [&] {
                const wasm::wasi::StopScope stop(halt);
                return runs.call(halted);
            });
            if (halted) {
                ASSERT_TRUE(testing_support::eventually(runs.began)) << what << ": the guest never began";
                halt->store(true);
            }
            ASSERT_EQ(called.wait_for(std::chrono::seconds(30)), std::future_status::ready) << what;
            EXPECT_EQ(called.get(), halted ? runs.halted_words : runs.overrun_words) << what;
            ASSERT_TRUE(testing_support::eventually(runs.settled)) << what << ": the guest's thread went on";
        }
}

} // namespace zemlar_workload::testing
