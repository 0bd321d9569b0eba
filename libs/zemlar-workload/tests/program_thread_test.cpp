/*
 * Runs closures through on_program_thread and checks what crosses between the caller and the
 * short-lived thread: values, borrowed data, exceptions and the thread's end. Inside such
 * closures, ProgramThread::enter, Borrow and leave are exercised on a slot that belongs to the
 * current thread and holds at most one view. Marked views write their destruction into a flag
 * owned by the test, which shows when the slot lets go. The last test expects the process to die
 * when a runtime worker asks for a program thread.
 */
#include "zemlar-workload/program_thread.hpp"

#include "zemlar-workload/program_fs.hpp"

#include "base/log.hpp"
#include "base/rt.hpp"
#include "base/thread.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

namespace zemlar_workload {
namespace {

// The names of this process's threads as the system shows them.
std::vector<std::string> task_names() {
    std::vector<std::string> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // A task can end between the listing and the read; its name then stays empty and matches
        // no search.
        out.push_back(name);
    }
    return out;
}

TEST(OnProgramThread, WorkRunsOnAFreshNamedThreadWithItsOwnStackAndHandsBackItsValue) {
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    bool named = false;
    size_t stack = 0;
    int value = on_program_thread([&] {
        ran_on = std::this_thread::get_id();
        auto names = task_names();
        named = std::find(names.begin(), names.end(), "vortel-program") != names.end();
        int here = 0;
        // The address of a local marks the current depth, so the result is what remains below this
        // frame.
        stack = base::stack_left(&here);
        return 7;
    });
    EXPECT_EQ(value, 7);
    EXPECT_NE(ran_on, caller);
    EXPECT_TRUE(named);
    // The 64 KiB allowance covers what the thread has already used before the closure measures.
    EXPECT_GE(stack, kProgramStackBytes - 64 * 1024);
    // The thread has ended before the value came back.
    auto names = task_names();
    EXPECT_EQ(std::find(names.begin(), names.end(), "vortel-program"), names.end());

    // Borrowed data and move-only results pass through.
    std::string borrowed = "kept";
    auto moved = on_program_thread([&] { return std::make_unique<std::string>(borrowed + " here"); });
    EXPECT_EQ(*moved, "kept here");
    on_program_thread([&] { borrowed = "changed"; });
    EXPECT_EQ(borrowed, "changed");
}

TEST(OnProgramThread, AnExceptionIsReportedOnceOnTheThreadAndContinuesInTheCaller) {
    std::vector<std::string> reports;
    // Filtering by level and target keeps unrelated log lines out of the count. The listener holds
    // a reference to `reports`, so it is removed before that vector goes away.
    int id = base::log::add_listener([&](base::log::Level level, std::string_view target, std::string_view message) {
        if (level == base::log::Level::Error && target == "zemlar_workload::program_thread")
            reports.emplace_back(message);
    });
    try {
        (void)on_program_thread([]() -> int { throw std::runtime_error("the disk went away"); });
        ADD_FAILURE() << "the exception did not reach the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the disk went away");
    }
    base::log::remove_listener(id);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("vortel-program"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("the disk went away"), std::string::npos) << reports[0];
}

// A view that says when it is dropped.
struct Marked final : WorkerFs {
    // The flag is held by reference and written in the destructor, so it must outlive the view.
    explicit Marked(bool& dropped) : dropped(dropped) {}
    ~Marked() override { dropped = true; }
    bool& dropped;
};

TEST(ProgramThread, ASecondEnterIsRefusedAndKeepsTheFirstView) {
    on_program_thread([] {
        bool first_dropped = false, second_dropped = false;
        auto first = std::make_unique<Marked>(first_dropped);
        // The raw pointer is taken before the move, because `first` is null afterwards; it is used
        // to compare identity.
        ProgramFs* first_view = first.get();
        ASSERT_TRUE(ProgramThread::enter(std::move(first)));
        auto again = ProgramThread::enter(std::make_unique<Marked>(second_dropped));
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().text(), "exec_io: a program is already running on this thread");
        // The refused view was a temporary, so it survives the statement only if enter stored it.
        EXPECT_TRUE(second_dropped);
        EXPECT_FALSE(first_dropped);
        // The temporary Borrow ends with this statement, so no borrow is open when leave() drops
        // the view.
        EXPECT_EQ(ProgramThread::Borrow().view(), first_view);

        ProgramThread::leave();
        EXPECT_TRUE(first_dropped);
        EXPECT_EQ(ProgramThread::Borrow().view(), nullptr);
        ProgramThread::leave(); // on an empty slot: nothing
        EXPECT_TRUE(ProgramThread::enter(std::make_unique<WorkerFs>()));
        ProgramThread::leave();
    });
}

TEST(ProgramThread, EachRunStartsWithAnEmptySlotAndAViewLeftBehindIsDroppedWithTheThread) {
    // The view dies after the closure has returned, so the flag has to live in the caller.
    bool dropped = false;
    on_program_thread([&] {
        EXPECT_EQ(ProgramThread::Borrow().view(), nullptr);
        ASSERT_TRUE(ProgramThread::enter(std::make_unique<Marked>(dropped)));
    });
    EXPECT_TRUE(dropped);
    on_program_thread([] { EXPECT_EQ(ProgramThread::Borrow().view(), nullptr); });
}

TEST(OnProgramThreadDeathTest, AnObrixRtWorkerMayNotWaitForAProgram) {
    // This style starts the test binary afresh for the child instead of continuing from a fork of
    // a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            base::log::init();
            std::promise<void> done;
            base::rt::runtime().post([&] {
                on_program_thread([] {});
                // Reached only if the call above returns; the wait then ends and the death test
                // fails instead of hanging.
                done.set_value();
            });
            done.get_future().wait();
        },
        "a program thread was asked for on an obrix-rt worker");
}

} // namespace
} // namespace zemlar_workload
