#pragma once
// The Daemon's call and cost budget: brain calls in the last hour and US
// dollars spent in the UTC day, both kept in budget.json so a relaunch
// remembers them. One per Daemon, shared by its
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
#include <vector>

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
// The dearest price of each column of the table: what a call of a model
// without a card is booked at, so that the daily cap holds for it too.
[[nodiscard]] PriceCard dearest_card();
// Whether an endpoint URL names this computer's loopback address (localhost,
// 127.0.0.0/8, ::1); names are not looked up.
[[nodiscard]] bool loopback_endpoint(std::string_view url);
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

// A brain call about to start: what it may cost at most is checked against
// the daily cap before it is made.
struct PlannedCall {
    std::string model;
    ai::ProviderKind provider = ai::ProviderKind::Unknown;
    std::uint32_t max_tokens = 0;
};

// What the views show, read after a roll.
struct BudgetTally {
    std::uint32_t calls_last_hour = 0;
    std::uint32_t hourly_call_budget = 0;
    double spent_usd = 0;
    double daily_cost_budget_usd = 0;
    std::uint32_t calls = 0;
    bool cost_unknown = false; // a call today had no price card and was booked at the dearest prices
    bool unreadable = false;   // budget.json could not be used: nothing is spent until a reset
};

class Budget {
  public:
    // Creates the Daemon folder (0700) and reads budget.json in it. An
    // uncreatable folder gives a budget that never writes. A budget.json that
    // cannot be read, or holds a negative or non-finite amount, is set aside
    // (never replaced without a copy) and the day's spending is refused until
    // the user resets the tally.
    [[nodiscard]] static std::shared_ptr<Budget> open(const std::filesystem::path& daemon_dir,
                                                      std::uint32_t hourly_call_budget, double daily_cost_budget_usd,
                                                      BudgetClocks clocks = {});

    // Nothing when the call may go ahead, else the refusal sentence.
    [[nodiscard]] std::optional<std::string> check(CallKind kind);
    // The same, and a call whose worst case (max_tokens of output at the
    // price it would be booked at) would pass the daily cap is refused too.
    [[nodiscard]] std::optional<std::string> check(CallKind kind, const PlannedCall& call);
    // Books one brain call now.
    void record_call();
    // When the hour's cap holds back a call of this kind: the time the oldest
    // call that keeps it full leaves the hour. None when the hour has room.
    [[nodiscard]] std::optional<std::chrono::system_clock::time_point> hour_frees_at(CallKind kind);
    // The caps as the settings now say; what was spent stays booked.
    void set_caps(std::uint32_t hourly_call_budget, double daily_cost_budget_usd);
    // Ollama's models cost nothing when it runs on this computer; elsewhere
    // they are priced like any model without a card.
    void set_ollama_on_loopback(bool on);
    // Books a reply's cost. A model without a card is booked at the dearest
    // prices (the user is told once per model), unless it runs on this
    // computer: the gateway, or Ollama on the loopback address. Returns the
    // dollars booked, 0 when nothing was.
    double record_cost(const std::optional<std::string>& model, const std::optional<ai::LlmUsage>& usage,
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
    // The prices a call is booked at; none when it costs nothing. Lock held.
    [[nodiscard]] std::optional<PriceCard> booked_card(std::string_view model, ai::ProviderKind provider) const;
    [[nodiscard]] std::optional<std::string> check_locked(CallKind kind, double worst_case);
    void start_day(std::chrono::sys_days day);
    // The calls of the last hour budget.json names, by their UTC milliseconds.
    void restore_hour(const std::vector<std::int64_t>& made);

    struct Call {
        std::chrono::steady_clock::time_point monotonic;
        std::chrono::system_clock::time_point utc;
    };

    const std::optional<std::filesystem::path> ledger_;
    const BudgetClocks clocks_;

    std::mutex mutex_;
    std::uint32_t hourly_call_budget_;
    double daily_cost_budget_usd_;
    std::deque<Call> window_;
    std::chrono::sys_days day_start_;
    std::string day_; // day_start_ as "%Y-%m-%d"
    double spent_usd_ = 0;
    std::uint32_t calls_ = 0;
    bool cost_unknown_ = false;
    bool ollama_on_loopback_ = false;
    // budget.json could not be used: calls are refused until reset(); while
    // it could not even be set aside, nothing is written over it either.
    bool unreadable_ = false;
    bool ledger_in_the_way_ = false;
    std::set<std::string, std::less<>> warned_models_;
};

} // namespace tallowin::daemon
