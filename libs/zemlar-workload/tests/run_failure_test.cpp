#include "zemlar-workload/run_failure.hpp"

#include "qv_stand_in.hpp"

#include "wasm/wasi/deadline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace zemlar_workload {
namespace {

using obrixnet::ExecError;
using wasm::TrapKind;

// File, line and column match the rows of the source map in FindTrap, so both groups of tests
// share these places. The messages show the line but not the column.
const TrapLocation kLine12{"prog/main", 12, 5};
const TrapLocation kLine3{"prog/main", 3, 1};

// A trap as the engine hands it up: wrapped twice in context.
wasm::Error wrapped(TrapKind kind) {
    // The kind has to be found beneath both contexts. The text puts the outermost context first:
    // "run the program: call `run`: " and then the trap's description.
    return wasm::Error::trap(kind).context("call `run`").context("run the program");
}

TEST(DescribeTrap, TheDeadlineAndFuelOutrankMemoryMarksWhichOutrankOtherTraps) {
    const std::string deadline = "the program ran past the deadline of the call that started it";
    const std::string unreachable_text = "run the program: call `run`: " + std::string(wasm::describe(TrapKind::Unreachable));
    struct Case {
        std::string_view what;
        wasm::Error failure;
        MemoryRefusal mark;
        // In this table the flag decides the kind only in the last row, where there is neither a
        // trap kind nor a memory mark; a deadline or a mark outranks it.
        bool instantiating;
        std::optional<TrapLocation> at;
        ExecError::Kind kind;
        std::string detail;
    };
    // Rows pair a cause with a weaker one to pin the order. An Interrupt with LenderBusy stays
    // Deadline, and OutOfFuel with OverRunLimit gives the fuel text, while Unreachable with
    // LenderBusy becomes OverBudget. The way a place is joined on differs too: after a comma for
    // deadline and memory, without one for fuel, and ahead of the original text on its own line
    // for other traps.
    const std::vector<Case> cases = {
        {"deadline while the lender is busy", wrapped(TrapKind::Interrupt), MemoryRefusal::LenderBusy, false,
         std::nullopt, ExecError::Kind::Deadline, deadline},
        {"deadline placed", wrapped(TrapKind::Interrupt), MemoryRefusal::None, false, kLine12,
         ExecError::Kind::Deadline, deadline + ", in line 12 of prog/main"},
        {"deadline while instantiating", wrapped(TrapKind::Interrupt), MemoryRefusal::None, true, std::nullopt,
         ExecError::Kind::Deadline, deadline},
        {"fuel over the run's own limit", wrapped(TrapKind::OutOfFuel), MemoryRefusal::OverRunLimit, false,
         std::nullopt, ExecError::Kind::OverBudget, "the program ran out of fuel"},
        {"fuel placed, without a comma", wrapped(TrapKind::OutOfFuel), MemoryRefusal::None, false, kLine12,
         ExecError::Kind::OverBudget, "the program ran out of fuel in line 12 of prog/main"},
        {"unreachable after the lender was busy", wrapped(TrapKind::Unreachable), MemoryRefusal::LenderBusy, false,
         std::nullopt, ExecError::Kind::OverBudget,
         "the program asked for more memory than this computer could lend it just then"},
        {"a host error while the lender refuses, placed", wasm::Error("no room").into_trap(TrapKind::HostError),
         MemoryRefusal::LenderRefuses, false, kLine3, ExecError::Kind::OverBudget,
         "the program asked for more memory than this computer will lend it, in line 3 of prog/main"},
        {"no trap kind over the run's limit", wasm::Error("grow refused"), MemoryRefusal::OverRunLimit, true,
         std::nullopt, ExecError::Kind::OverBudget, "the program asked for more memory than a program may have"},
        {"over the run's limit, placed", wrapped(TrapKind::Unreachable), MemoryRefusal::OverRunLimit, false, kLine3,
         ExecError::Kind::OverBudget,
         "the program asked for more memory than a program may have, in line 3 of prog/main"},
        {"a trap placed", wrapped(TrapKind::Unreachable), MemoryRefusal::None, false, kLine3, ExecError::Kind::Trap,
         "the program stopped in line 3 of prog/main\n" + unreachable_text},
        {"a trap nowhere", wrapped(TrapKind::Unreachable), MemoryRefusal::None, false, std::nullopt,
         ExecError::Kind::Trap, unreachable_text},
        {"instantiation failed otherwise, even with a place", wasm::Error("missing import").context("instantiate"),
         MemoryRefusal::None, true, kLine3, ExecError::Kind::UnsupportedWorld, "instantiate: missing import"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = describe_trap(c.failure, c.mark, c.instantiating, c.at);
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.detail(), c.detail);
    }
}

// The halt and the deadline both stop a guest with an Interrupt: only the
// thread's raised stop makes it the halt's, whatever stopped the guest.
TEST(DescribeTrap, AFailureWhileTheThreadsStopIsRaisedIsTheHalts) {
    // text() puts the error's code before the detail, which is why these strings have a prefix
    // that the table above lacks.
    const std::string deadline = "exec_deadline: the program ran past the deadline of the call that started it";
    const std::string halted = "exec_trap: the machine was stopped by its holder";
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Ties the flag to this thread until the end of the test; describe_trap finds it there without
    // being handed it.
    const wasm::wasi::StopScope held(stop);
    // Holding a stop is not enough: until the flag is raised, an Interrupt still counts as the
    // deadline.
    EXPECT_EQ(describe_trap(wrapped(TrapKind::Interrupt), MemoryRefusal::None, false, kLine12).text(),
              deadline + ", in line 12 of prog/main");
    // The flag is raised after the scope was set up, so its value has to be read at each call, not
    // once at the start.
    stop->store(true);
    // All six combinations also carry a memory mark and a place, and neither may show in the
    // halt's text.
    for (const TrapKind kind : {TrapKind::Interrupt, TrapKind::OutOfFuel, TrapKind::Unreachable})
        for (const bool instantiating : {false, true})
            EXPECT_EQ(describe_trap(wrapped(kind), MemoryRefusal::LenderBusy, instantiating, kLine12).text(), halted)
                << wasm::describe(kind) << (instantiating ? " while instantiating" : "");
}

// Sets up one program image whose source map knows two places, and builds failures with chosen
// backtraces to look up in it.
class FindTrap : public ::testing::Test {
  protected:
    static constexpr uint64_t kProgram = 7, kOther = 99;
    void SetUp() override {
        auto map = std::make_shared<qv::SourceMap>();
        map->files = {"prog/main"};
        map->functions = {qv::SourceFunction{{{0, 0, 3, 1}, {10, 0, 12, 5}}, 2}};
        images.image.map = map;
    }
    static wasm::BacktraceFrame frame(uint64_t module, uint32_t func, std::optional<uint32_t> offset) {
        wasm::BacktraceFrame f;
        f.module_id = module;
        f.func_index = func;
        f.func_offset = offset;
        return f;
    }
    static wasm::Error failure(std::vector<wasm::BacktraceFrame> frames) {
        auto e = wasm::Error::trap(TrapKind::Unreachable);
        // The backtrace is set before the context is added, so the search must reach it through
        // the wrapping.
        e.set_backtrace(std::move(frames));
        return std::move(e).context("call `run`");
    }
    // Passing nullopt for the module stands for a run whose program module is not known.
    std::optional<TrapLocation> find(const wasm::Error& e, std::optional<uint64_t> module = kProgram) {
        return find_trap(images, bytes, module, e);
    }
    // Each parse hands out a copy of `images.image`, so a change to the map or the refusal takes
    // effect at the next find.
    testing::FixedImages images;
    std::vector<uint8_t> bytes = testing::image_bytes();
};

TEST_F(FindTrap, TheInnermostFrameOfTheProgramModuleThatTheMapPlacesIsTheAnswer) {
    // Innermost first: a runtime frame, an unplaced frame, then two the map places.
    auto e = failure({frame(kOther, 2, 12), frame(kProgram, 2, std::nullopt), frame(kProgram, 2, 12),
                      frame(kProgram, 2, 4)});
    EXPECT_EQ(find(e), kLine12);
    EXPECT_EQ(find(failure({frame(kProgram, 9, 4), frame(kProgram, 2, 4)})), kLine3); // function 9 is not mapped
}

TEST_F(FindTrap, EveryMissingPieceGivesNoPlace) {
    const auto placed = failure({frame(kProgram, 2, 12)});
    EXPECT_EQ(find(placed, std::nullopt), std::nullopt) << "no program module";
    EXPECT_EQ(find(failure({frame(kOther, 2, 12), frame(kOther, 2, 4)})), std::nullopt) << "other modules";
    EXPECT_EQ(find(failure({frame(kProgram, 2, std::nullopt)})), std::nullopt) << "no offsets";
    EXPECT_EQ(find(wasm::Error::trap(TrapKind::Unreachable)), std::nullopt) << "no backtrace";
    images.refusal = QvRefusal{"qv_truncated", "the image ends early"};
    EXPECT_EQ(find(placed), std::nullopt) << "an image that does not read";
    // The refusal has to go first, or parse would still fail and the missing map would not be what
    // is tested.
    images.refusal.reset();
    images.image.map.reset();
    EXPECT_EQ(find(placed), std::nullopt) << "no source map";
}

TEST(ParseVersion, ThreeUnsignedDecimalsAndNothingElse) {
    using V = image::Version;
    EXPECT_EQ(image::parse_version("0.8.25"), (V{0, 8, 25}));
    EXPECT_EQ(image::parse_version("+1.2.3"), (V{1, 2, 3}));
    // A plus sign is accepted in front of any part, and the last number is 2^64 - 1, the largest
    // that fits.
    EXPECT_EQ(image::parse_version("1.+2.18446744073709551615"), (V{1, 2, 18446744073709551615ULL}));
    // One more than that maximum is refused instead of wrapping to 0. A sign without digits, a
    // doubled sign, an empty part and a space are refused as well.
    for (std::string_view bad : {"1.2", "1.2.3.4", "1.2.3.", "1..2", "1.-2.3", "1.a.3", "1.2.18446744073709551616",
                                 "", "+.1.2", "++1.2.3", "1.2. 3"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(image::parse_version(bad), std::nullopt);
    }
    // Dereferences without a check, so it may only be given text that parses.
    auto v = [](std::string_view t) { return *image::parse_version(t); };
    EXPECT_GT(v("0.8.25"), v("0.7.0"));
    // Parts compare as numbers: 8 is less than 10, although as text "0.8.25" would sort after
    // "0.10.0".
    EXPECT_LT(v("0.8.25"), v("0.10.0"));
}

TEST(ShellValueType, EveryDecodedTypeIsDeclaredAsItStands) {
    // Vector and reference types are listed beside the numeric ones, since none of them may be
    // replaced by another type.
    for (auto t : {wasm::ValType::I32, wasm::ValType::I64, wasm::ValType::F32, wasm::ValType::F64,
                   wasm::ValType::V128, wasm::ValType::FuncRef, wasm::ValType::ExternRef}) {
        SCOPED_TRACE(wasm::type_name(t));
        EXPECT_EQ(qv::shell_value_type(t), t);
    }
}

} // namespace
} // namespace zemlar_workload
