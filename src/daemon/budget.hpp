#pragma once
// The Daemon's call and cost budget: brain calls in the last hour (memory
// only) and US dollars spent in the UTC day (kept in budget.json so a
// relaunch on the same day remembers them). One per Daemon, shared by its
// threads and views; every operation holds one lock from its roll to its end.

#include "ai/llm.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tallowin::daemon {

// Dollars per million tokens.
struct PriceCard {
    double input = 0;
    double output = 0;
    double cache_write = 0;
    double cache_read = 0;
    friend bool operator==(const PriceCard&, const PriceCard&) = default;
};

namespace budget {
// The built-in card of a model name (any case, a "us."/"eu."/"apac." region
// prefix allowed); none for a model this program has no prices for.
[[nodiscard]] std::optional<PriceCard> price_card(std::string_view model);
// The cost in dollars of one reply's usage at a card's prices.
[[nodiscard]] double cost_of(const PriceCard& card, const ai::LlmUsage& usage);
// "%Y-%m-%d" of the UTC calendar day.
[[nodiscard]] std::string utc_day(std::chrono::system_clock::time_point t);
} // namespace budget

// Where the budget reads the time; tests pass clocks they move by hand.
struct BudgetClocks {
    std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
    std::function<std::chrono::system_clock::time_point()> utc = [] { return std::chrono::system_clock::now(); };
};

// An ambient call is the Daemon acting on its own, a direct one the operator asking.
enum class CallKind : std::uint8_t { Ambient, Direct };

// What the views show, read after a roll.
struct BudgetTally {
    std::uint32_t calls_last_hour = 0;
    std::uint32_t hourly_call_budget = 0;
    double spent_usd = 0;
    double daily_cost_budget_usd = 0;
    std::uint32_t calls = 0;
    bool cost_unknown = false; // a call today had no price card, so spent_usd is short
};

class Budget {
  public:
    // Creates the Daemon folder (0700) and reads budget.json in it. An
    // uncreatable folder gives a budget that never writes.
    [[nodiscard]] static std::shared_ptr<Budget> open(const std::filesystem::path& daemon_dir,
                                                      std::uint32_t hourly_call_budget, double daily_cost_budget_usd,
                                                      BudgetClocks clocks = {});

    // Nothing when the call may go ahead, else the refusal sentence.
    [[nodiscard]] std::optional<std::string> check(CallKind kind);
    // Books one brain call now.
    void record_call();
    // Books a reply's cost. A model without a card costs nothing; unless the
    // provider runs on this computer the user is warned once per model.
    void record_cost(const std::optional<std::string>& model, const std::optional<ai::LlmUsage>& usage,
                     ai::ProviderKind provider);
    // Starts today's tally over and empties the hour window.
    void reset();
    [[nodiscard]] BudgetTally tally();

    struct Private;
    Budget(Private, std::optional<std::filesystem::path> ledger, std::uint32_t hourly, double daily,
           BudgetClocks clocks);

  private:
    void roll();
    void save();
    void start_day(std::chrono::sys_days day);

    const std::optional<std::filesystem::path> ledger_;
    const std::uint32_t hourly_call_budget_;
    const double daily_cost_budget_usd_;
    const BudgetClocks clocks_;

    std::mutex mutex_;
    std::deque<std::chrono::steady_clock::time_point> window_;
    std::chrono::sys_days day_start_;
    std::string day_; // day_start_ as "%Y-%m-%d"
    double spent_usd_ = 0;
    std::uint32_t calls_ = 0;
    bool cost_unknown_ = false;
    std::set<std::string, std::less<>> warned_models_;
};

} // namespace tallowin::daemon
