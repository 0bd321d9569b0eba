/*
 * Checks the budget's hourly and daily caps, its prices and its ledger file against clocks moved
 * by hand. Most tests open a `Budget` on a temporary folder, book calls or costs, and compare the
 * exact refusal text, the tally or the JSON on disk. A relaunch is played by opening a second
 * `Budget` on the same folder. The hour window and the UTC day run on separate clocks, so a test
 * must move the one it means, or both.
 */
#include "daemon/budget.hpp"

#include "daemon/tests/support.hpp"
#include "testing/clock.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tallowin::daemon;
using tallowin::ai::LlmUsage;
using tallowin::ai::ProviderKind;
using test_support::LogCapture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// 2023-11-14 22:13:20 UTC.
constexpr std::string_view kToday = "2023-11-14";

// A Daemon folder and two clocks moved by hand.
struct BudgetFixture : ::testing::Test {
    // Must stay above `folder`, which is built from it; members are initialized in the order they
    // are declared.
    testing_support::TempDir dir{"daemon-budget"};
    fs::path folder = dir / "data/daemon";
    std::chrono::steady_clock::time_point mono{std::chrono::hours(1000)};
    testing_support::ManualClock utc;

    // The first lambda reads `mono` through `this` at each call, so a budget sees every later
    // change, but it must not be used after the fixture is gone.
    BudgetClocks clocks() {
        return {[this] { return mono; }, utc.clock()};
    }
    // Each call makes a new `Budget` on the same folder, which is how a restart is played. A cap
    // of 0 switches that limit off.
    std::shared_ptr<Budget> open(std::uint32_t hourly = 20, double daily = 5.0) {
        return Budget::open(folder, hourly, daily, clocks());
    }
    std::string ledger() { return dir.read("data/daemon/budget.json"); }
    void write_ledger(std::string_view text) { dir.write("data/daemon/budget.json", text); }
    static void book(Budget& b, int n) {
        for (int i = 0; i < n; ++i)
            b.record_call();
    }
};

// 50,000 output tokens of the first card cost exactly $2.50.
const LlmUsage kTwoFifty{0, 50'000, 0, 0};

// With a cap of 20, ambient calls stop at 12 and direct ones at 20. Both kinds draw on the same
// count.
TEST_F(BudgetFixture, HourlyCapIsSmallerForAmbientCalls) {
    auto b = open(20);
    book(*b, 12);
    EXPECT_EQ(b->check(CallKind::Ambient), "ambient budget: 12/12 brain calls in the last hour");
    EXPECT_EQ(b->check(CallKind::Direct), std::nullopt);
    book(*b, 8);
    EXPECT_EQ(b->check(CallKind::Direct), "direct budget: 20/20 brain calls in the last hour");

    // 0.6 × the cap rounded down, never below one call.
    const std::pair<std::uint32_t, std::uint32_t> ambient_caps[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 3}, {20, 12}};
    // For a cap of 4, 0.6 × 4 = 2.4 gives 2; for a cap of 1, 0.6 would give 0 and is raised to 1.
    // Each round books one call less than the limit, sees it pass, then books one more and sees
    // the refusal.
    for (auto [hourly, cap] : ambient_caps) {
        // A folder for each cap, so no round reads the ledger of the one before. The daily cap of
        // 0 leaves the hourly limit as the only one.
        auto small = Budget::open(dir / fmt::format("caps{}", hourly), hourly, 0, clocks());
        book(*small, static_cast<int>(cap) - 1);
        EXPECT_EQ(small->check(CallKind::Ambient), std::nullopt) << hourly;
        small->record_call();
        EXPECT_EQ(small->check(CallKind::Ambient),
                  fmt::format("ambient budget: {}/{} brain calls in the last hour", cap, cap))
            << hourly;
    }

    auto uncapped = Budget::open(dir / "uncapped", 0, 0, clocks());
    book(*uncapped, 100);
    // Ten million output tokens at $50 a million come to $500, which with 100 calls still passes
    // when both caps are 0.
    uncapped->record_cost("claude-fable-5", LlmUsage{0, 10'000'000, 0, 0}, ProviderKind::Anthropic);
    EXPECT_EQ(uncapped->check(CallKind::Ambient), std::nullopt);
}

// Half of $5.00 is $2.50, and reaching a limit already counts as passing it: the first booking
// stops ambient calls, the second direct ones.
TEST_F(BudgetFixture, DailyCapIsHalvedForAmbientCalls) {
    auto b = open(0, 5.0);
    b->record_cost("claude-fable-5", kTwoFifty, ProviderKind::Anthropic);
    EXPECT_EQ(b->check(CallKind::Ambient), "ambient budget: $2.50 of $2.50 spent today");
    EXPECT_EQ(b->check(CallKind::Direct), std::nullopt);
    b->record_cost("claude-fable-5", kTwoFifty, ProviderKind::Anthropic);
    EXPECT_EQ(b->check(CallKind::Direct), "direct budget: $5.00 of $5.00 spent today");
}

// A relaunch keeps the calls of the last hour, each leaving the window when
// its hour is up, whatever the new process's monotonic clock says.
TEST_F(BudgetFixture, TheHourSurvivesARelaunch) {
    // Two calls at minute 0 and one at minute 20. Both clocks move together here, since the window
    // is kept on one and the stamps on the other.
    auto b = open(3);
    book(*b, 2);
    utc.advance(20min);
    mono += 20min;
    b->record_call();
    b.reset();

    // The new process's monotonic clock reads far less than the old one's 1000 hours, so the ages
    // can only come from the UTC stamps in the file.
    mono = std::chrono::steady_clock::time_point{std::chrono::hours(5)};
    utc.advance(10min);
    auto again = open(3);
    EXPECT_EQ(again->tally().calls_last_hour, 3u);
    EXPECT_EQ(again->check(CallKind::Direct), "direct budget: 3/3 brain calls in the last hour");
    // The relaunch was at minute 30, so the first two calls are now 60 minutes and 1 second old
    // and drop out, while the third is just over 40 minutes old and stays.
    mono += 30min + 1s;
    EXPECT_EQ(again->tally().calls_last_hour, 1u);

    // Stamps more than an hour old, or ahead of the clock, as a file may hold them.
    write_ledger(R"({"day":"2023-11-14","spent_usd":0.0,"calls":2,"hour":[1600000000000,1800000000000,-5,)"
                 R"(9223372036854775807]})");
    // The two stamps in the past are dropped and the two ahead of the clock still count, the
    // largest 64-bit value included.
    EXPECT_EQ(open(3)->tally().calls_last_hour, 2u);
}

// The caps the settings save take effect at once; what was spent stays.
TEST_F(BudgetFixture, NewCapsApplyToTheNextCheck) {
    // One budget is kept open throughout, so each refusal and pass comes from `set_caps` and not
    // from a new start.
    auto b = open(20, 5.0);
    b->record_cost("claude-fable-5", kTwoFifty, ProviderKind::Anthropic);
    book(*b, 2);
    EXPECT_EQ(b->check(CallKind::Direct), std::nullopt);
    b->set_caps(2, 5.0);
    EXPECT_EQ(b->check(CallKind::Direct), "direct budget: 2/2 brain calls in the last hour");
    // The hourly cap is switched off and the daily one lowered below what is already spent, so
    // $2.50 is refused against $0.01.
    b->set_caps(0, 0.01);
    EXPECT_EQ(b->check(CallKind::Direct), "direct budget: $2.50 of $0.01 spent today");
    b->set_caps(0, 0);
    EXPECT_EQ(b->check(CallKind::Direct), std::nullopt);
    EXPECT_EQ(b->tally().daily_cost_budget_usd, 0.0);
    EXPECT_DOUBLE_EQ(b->tally().spent_usd, 2.5);
}

// The window includes its edge: at exactly 3600 s the call counts, one nanosecond later it does
// not. The day's own count is untouched by that.
TEST_F(BudgetFixture, TheHourWindowKeepsACallOfExactlyOneHour) {
    auto b = open();
    b->record_call();
    mono += 3600s;
    EXPECT_EQ(b->tally().calls_last_hour, 1u);
    mono += 1ns;
    EXPECT_EQ(b->tally().calls_last_hour, 0u);
    EXPECT_EQ(b->tally().calls, 1u);
}

TEST_F(BudgetFixture, MidnightClosesTheDayButKeepsTheHour) {
    // One second before midnight, which is 1700006399000 in the ledger's milliseconds.
    utc.set(std::chrono::sys_days{std::chrono::November / 14 / 2023} + 23h + 59min + 59s);
    auto b = open();
    b->record_call();
    // 10,000 input tokens at $3 a million are $0.03 and 500 output tokens at $15 are $0.0075,
    // together $0.0375.
    b->record_cost("claude-sonnet-4", LlmUsage{10'000, 500, 0, 0}, ProviderKind::Anthropic);
    ASSERT_EQ(ledger(), R"({"day":"2023-11-14","spent_usd":0.0375,"calls":1,"hour":[1700006399000]})");

    LogCapture log;
    // Only the UTC clock moves, so the day changes while the hour window stands still.
    utc.advance(2s);
    // Reading the tally is enough to roll the day over; no call has to be booked first.
    auto t = b->tally();
    EXPECT_TRUE(log.has("daemon budget :: new UTC day — yesterday closed at $0.0375 over 1 call(s)"));
    EXPECT_EQ(t.spent_usd, 0.0);
    EXPECT_EQ(t.calls, 0u);
    EXPECT_EQ(t.calls_last_hour, 1u);
    EXPECT_EQ(ledger(), R"({"day":"2023-11-14","spent_usd":0.0375,"calls":1,"hour":[1700006399000]})"); // rolling alone never writes
    b->record_call();
    // The first call of the new day writes the new date, and the stamp from before midnight stays
    // beside the new one. The roll is logged once, not again by this call.
    EXPECT_EQ(ledger(), R"({"day":"2023-11-15","spent_usd":0.0,"calls":1,"hour":[1700006399000,1700006401000]})");
    EXPECT_EQ(log.starting_with("daemon budget :: new UTC day").size(), 1u);
}

TEST_F(BudgetFixture, PriceCards) {
    struct Case {
        std::string_view model;
        std::optional<PriceCard> card;
    };
    // Prices are dollars per million tokens, input and output first.
    const PriceCard opus_new{5, 25, 6.25, 0.5}, opus_old{15, 75, 18.75, 1.5}, sonnet{3, 15, 3.75, 0.3},
        haiku{1, 5, 1.25, 0.1};
    // The lookup has to ignore case, region and vendor prefixes and date suffixes, and take "4.7"
    // as well as "4-6". Opus 4.1 keeps the old, dearer card while 4.6 and 4.7 get the new one.
    const Case cases[] = {
        {"us.anthropic.claude-sonnet-4-20250514-v1:0", sonnet},
        {"CLAUDE-SONNET-4-20250514", sonnet},
        {"claude-opus-4-6", opus_new},
        {"eu.claude-opus-4.7", opus_new},
        {"claude-opus-4-1-20250805", opus_old},
        {"apac.anthropic.claude-haiku-4-5", haiku},
        {"claude-3-5-haiku-latest", PriceCard{0.8, 4, 1.0, 0.08}},
        {"gpt-4o", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(budget::price_card(c.model), c.card) << c.model;
    EXPECT_DOUBLE_EQ(budget::cost_of(sonnet, LlmUsage{10'000, 500, 0, 0}), 0.0375);
    EXPECT_DOUBLE_EQ(budget::cost_of(sonnet, LlmUsage{0, 0, 1'000'000, 1'000'000}), 0.3 + 3.75);
}

TEST_F(BudgetFixture, AModelWithoutACardIsBookedAtTheDearestPrices) {
    // The same figures as the old Opus card above; a new card that costs more would have to change
    // this line too.
    const PriceCard dearest = budget::dearest_card();
    EXPECT_EQ(dearest, (PriceCard{15, 75, 18.75, 1.5}));
    // 1,000 tokens in and out at $15 and $75 a million.
    constexpr double kDearThousand = 0.015 + 0.075;
    struct Case {
        std::string_view what;
        std::string model;
        ProviderKind provider;
        bool ollama_on_loopback;
        double spent;
        bool flagged;
    };
    // A card decides first, then the provider. Without a card, the local gateway and Ollama on
    // this computer are free, and Ollama elsewhere is priced like an unknown model.
    const Case cases[] = {
        {"an OpenAI-compatible model", "gpt-4o", ProviderKind::OpenAi, false, kDearThousand, true},
        {"Ollama on another computer", "llama3.1:8b", ProviderKind::Ollama, false, kDearThousand, true},
        {"Ollama on the loopback address", "llama3.1:8b", ProviderKind::Ollama, true, 0, false},
        {"the local gateway", "ornith:35b", ProviderKind::Nexary, false, 0, false},
        {"a carded model keeps its card", "claude-sonnet-4", ProviderKind::OpenRouter, false, 0.003 + 0.015, false},
    };
    for (const auto& c : cases) {
        auto b = Budget::open(dir / c.what, 20, 5.0, clocks());
        b->set_ollama_on_loopback(c.ollama_on_loopback);
        LogCapture log;
        // Three equal bookings show that the cost adds up each time while the warning for that
        // model is logged once.
        for (int i = 0; i < 3; ++i)
            b->record_cost(c.model, LlmUsage{1000, 1000, 0, 0}, c.provider);
        const auto t = b->tally();
        EXPECT_NEAR(t.spent_usd, 3 * c.spent, 1e-12) << c.what;
        EXPECT_EQ(t.cost_unknown, c.flagged) << c.what;
        EXPECT_EQ(log.count("daemon budget :: no price card for " + c.model + " — priced as the dearest known model"),
                  c.flagged ? 1u : 0u)
            << c.what;
    }

    auto b = open();
    b->record_cost("gpt-4o", LlmUsage{1000, 1000, 0, 0}, ProviderKind::OpenAi);
    // Nothing missing: nothing booked.
    b->record_cost(std::nullopt, LlmUsage{1000, 1000, 0, 0}, ProviderKind::Anthropic);
    b->record_cost("claude-sonnet-4", std::nullopt, ProviderKind::Anthropic);
    // Only the gpt-4o call is counted, at $0.09. The two calls without a model or without usage
    // add nothing.
    EXPECT_NEAR(b->tally().spent_usd, kDearThousand, 1e-12);
    // The flag belongs to the day.
    utc.advance(24h);
    // A day later the flag is gone without a reset, as the roll to the new day clears it.
    EXPECT_FALSE(b->tally().cost_unknown);
}

TEST_F(BudgetFixture, ACallWhoseWorstCasePassesTheCapIsRefusedBeforeItStarts) {
    // No hourly cap, so a refusal can only come from the daily $0.01. Nothing is booked in this
    // test: the planned call alone decides.
    auto b = Budget::open(folder, 0, 0.01, clocks());
    b->set_ollama_on_loopback(true);
    // 4,096 tokens of Sonnet output cost up to $0.06; of an unknown model $0.31.
    const PlannedCall sonnet{"claude-sonnet-4", ProviderKind::Anthropic, 4096};
    // Priced at the dearest output rate: 4096 × $75 a million is $0.3072, shown as $0.31.
    const PlannedCall unknown{"gpt-4o", ProviderKind::OpenAi, 4096};
    const PlannedCall local{"llama3.1:8b", ProviderKind::Ollama, 4096};
    const PlannedCall tiny{"claude-haiku-4-5", ProviderKind::Anthropic, 100};
    EXPECT_EQ(b->check(CallKind::Direct, sonnet),
              "direct budget: $0.00 of $0.01 spent today, and this call could cost up to $0.06");
    EXPECT_EQ(b->check(CallKind::Direct, unknown),
              "direct budget: $0.00 of $0.01 spent today, and this call could cost up to $0.31");
    // Free because of the loopback setting above; its size does not matter then.
    EXPECT_EQ(b->check(CallKind::Direct, local), std::nullopt);
    EXPECT_EQ(b->check(CallKind::Direct, tiny), std::nullopt) << "100 tokens of Haiku cost $0.0005";
    EXPECT_EQ(b->check(CallKind::Ambient, tiny), std::nullopt) << "well under half the cap too";
    // No daily cap, no refusal.
    auto uncapped = Budget::open(dir / "uncapped", 0, 0, clocks());
    EXPECT_EQ(uncapped->check(CallKind::Direct, unknown), std::nullopt);
}

TEST(BudgetPrices, LoopbackEndpoints) {
    const std::pair<std::string_view, bool> cases[] = {
        {"http://127.0.0.1:11434", true},    {"http://localhost:11434/", true},  {"http://LOCALHOST", true},
        {"http://127.1.2.3:80/api", true},   {"http://[::1]:11434", true},       {"127.0.0.1", true},
        {"http://user@127.0.0.1:1", true},   {"http://10.0.0.5:11434", false},   {"http://[::2]:11434", false},
        {"http://127.0.0.1.evil.com", false}, {"http://localhost.evil.com", false}, {"https://ollama.com", false},
        {"http://128.0.0.1", false},          {"http://127.0.0.256", false},     {"", false},
    };
    for (auto [url, loopback] : cases)
        EXPECT_EQ(budget::loopback_endpoint(url), loopback) << url;
}

TEST_F(BudgetFixture, RestartReadsOnlyToday) {
    struct Case {
        std::string_view file;
        double spent;
        std::uint32_t calls;
        std::string_view line; // empty: no log line
    };
    // The restore line appears only when money was spent, so the second case restores its 3 calls
    // silently. The third file is from the day before and gives nothing. None of them has an
    // `hour` list, which is accepted.
    const Case cases[] = {
        {R"({"day":"2023-11-14","spent_usd":0.5,"calls":3})", 0.5, 3,
         "daemon budget :: restored $0.5000 over 3 call(s) already spent today"},
        {R"({"day":"2023-11-14","spent_usd":0.0,"calls":3})", 0.0, 3, ""},
        {R"({"day":"2023-11-13","spent_usd":0.5,"calls":3})", 0.0, 0, ""},
    };
    for (const auto& c : cases) {
        write_ledger(c.file);
        LogCapture log;
        auto b = open();
        auto t = b->tally();
        EXPECT_EQ(t.spent_usd, c.spent) << c.file;
        EXPECT_EQ(t.calls, c.calls) << c.file;
        auto lines = log.starting_with("daemon budget ::");
        EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(c.line)})
            << c.file;
        EXPECT_EQ(ledger(), c.file); // opening never writes
    }
}

TEST_F(BudgetFixture, AnUnusableTallyIsSetAsideAndNothingIsSpentUntilAReset) {
    // Negative sums, a number too large for a double, null, a missing sum and text that is not
    // JSON all have to end the same way.
    const std::string_view files[] = {
        R"({"day":"2023-11-14","spent_usd":-1e300,"calls":3})",
        R"({"day":"2023-11-14","spent_usd":-0.01,"calls":3})",
        R"({"day":"2023-11-14","spent_usd":1e400,"calls":3})",
        R"({"day":"2023-11-14","spent_usd":null,"calls":3})",
        R"({"day":"2023-11-14","calls":3})",
        "not json",
    };
    for (const auto file : files) {
        // A new folder for each file, so the count of files set aside below is that of one case
        // alone.
        testing_support::TempDir here("daemon-budget");
        here.write("budget.json", file);
        LogCapture log;
        auto b = Budget::open(here.path(), 20, 5.0, clocks());
        EXPECT_EQ(b->check(CallKind::Direct), "direct budget: today's tally in budget.json could not be read, so "
                                              "nothing is spent until it is reset")
            << file;
        // Even a single token is refused, far below either cap: an unknown tally is not taken as
        // zero.
        EXPECT_TRUE(b->check(CallKind::Ambient, {"claude-haiku-4-5", ProviderKind::Anthropic, 1})) << file;
        EXPECT_TRUE(b->tally().unreadable) << file;
        // The file is kept, under a name of its own.
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(here.path()))
            if (entry.path().filename().string().starts_with("budget.json.unreadable-")) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u) << file;
        EXPECT_EQ(here.read(aside[0].filename().string()), file);
        EXPECT_EQ(log.starting_with("daemon budget :: " + (here / "budget.json").string() + " could not be used (")
                      .size(),
                  1u)
            << file;
        // A cost booked meanwhile (a gate call) is written down, not lost.
        b->record_cost("claude-haiku-4-5", LlmUsage{1000, 0, 0, 0}, ProviderKind::Anthropic);
        // 1,000 input tokens at $1 a million are $0.001. `calls` stays 0 because `record_cost`
        // does not count a call, and `hour` is left out while it is empty.
        EXPECT_EQ(here.read("budget.json"), R"({"day":"2023-11-14","spent_usd":0.001,"calls":0})") << file;
        b->reset();
        EXPECT_EQ(b->check(CallKind::Direct), std::nullopt) << file;
        EXPECT_FALSE(b->tally().unreadable) << file;
    }
}

TEST_F(BudgetFixture, ResetStartsTheDayOverAndEmptiesTheHour) {
    write_ledger(R"({"day":"2023-11-14","spent_usd":4.0,"calls":20})");
    auto b = open(20);
    // The reset has two ambient limits to clear: 20 calls against 12, and $4.00 against $2.50.
    book(*b, 20);
    ASSERT_TRUE(b->check(CallKind::Ambient));
    b->reset();
    EXPECT_EQ(ledger(), R"({"day":"2023-11-14","spent_usd":0.0,"calls":0})");
    EXPECT_EQ(b->check(CallKind::Ambient), std::nullopt);
}

TEST_F(BudgetFixture, TheCallCountStopsAtItsLimit) {
    // The largest 32-bit unsigned value. One more call must leave it there, as wrapping to 0 would
    // make a full day look empty; the hour still gets its stamp.
    write_ledger(R"({"day":"2023-11-14","spent_usd":0.0,"calls":4294967295})");
    auto b = open();
    b->record_call();
    EXPECT_EQ(b->tally().calls, 4294967295u);
    EXPECT_EQ(ledger(), R"({"day":"2023-11-14","spent_usd":0.0,"calls":4294967295,"hour":[1700000000000]})");
}

TEST_F(BudgetFixture, TheLedgerIsPrivate) {
    auto b = open();
    b->record_call();
    struct stat st {};
    ASSERT_EQ(::stat((folder / "budget.json").c_str(), &st), 0);
    // The mask strips the file type from the mode and leaves the permission bits: owner only, for
    // the file and for its folder below.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The doubled braces are how fmt writes a single brace in the output.
    EXPECT_EQ(ledger(), fmt::format(R"({{"day":"{}","spent_usd":0.0,"calls":1,"hour":[1700000000000]}})", kToday));
}

TEST_F(BudgetFixture, AnUnwritableFolderKeepsTheTallyInMemory) {
    // A file where a folder is needed makes the creation fail for every user, while permission
    // bits would not stop root.
    dir.write("blocker", "a file, not a folder");
    LogCapture log;
    auto b = Budget::open(dir / "blocker/daemon", 20, 5.0, clocks());
    EXPECT_EQ(log.starting_with("daemon budget :: ").size(), 1u);
    EXPECT_TRUE(
        log.starting_with("daemon budget :: " + (dir / "blocker/daemon").string() + " is unwritable (").size() == 1);
    // Booking goes on without a file: the counts are right for this process and are gone after it.
    b->record_call();
    b->record_cost("claude-sonnet-4", LlmUsage{10'000, 500, 0, 0}, ProviderKind::Anthropic);
    EXPECT_EQ(b->tally().calls, 1u);
    EXPECT_DOUBLE_EQ(b->tally().spent_usd, 0.0375);
}

} // namespace
