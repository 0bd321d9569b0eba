#include "daemon/budget.hpp"

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tallowin::daemon {

namespace {

constexpr std::string_view kBudgetLog = "tallowin::daemon::budget";
constexpr std::string_view kLedgerName = "budget.json";
// budget.json is a few dozen bytes; anything much larger is not one.
constexpr std::uintmax_t kMaxLedgerBytes = 64 * 1024;
constexpr auto kHour = std::chrono::hours(1);

struct Ledger {
    std::string day;
    double spent_usd = 0;
    std::uint32_t calls = 0;
    // When the calls of the last hour were made, in UTC milliseconds: the
    // hourly cap holds across a relaunch.
    std::vector<std::int64_t> hour;
};

struct CardRow {
    std::array<std::string_view, 7> names; // empty entries unused
    PriceCard card;
};

// First match wins, so the newer Opus names come before the plain "claude-opus-4".
constexpr std::array<CardRow, 6> kCards{{
    {{"claude-fable-5", "claude-mythos-5"}, {10, 50, 12.5, 1.0}},
    {{"claude-opus-5", "claude-opus-4-6", "claude-opus-4-7", "claude-opus-4-8", "claude-opus-4.6", "claude-opus-4.7",
      "claude-opus-4.8"},
     {5, 25, 6.25, 0.5}},
    {{"claude-opus-4", "claude-3-opus"}, {15, 75, 18.75, 1.5}},
    {{"claude-sonnet-5", "claude-sonnet-4", "claude-3-7-sonnet", "claude-sonnet-3"}, {3, 15, 3.75, 0.3}},
    {{"claude-haiku-4-5", "claude-haiku-4.5"}, {1, 5, 1.25, 0.1}},
    {{"claude-3-5-haiku", "claude-haiku-3-5"}, {0.8, 4, 1.0, 0.08}},
}};

std::string_view kind_word(CallKind kind) { return kind == CallKind::Ambient ? "ambient" : "direct"; }

std::uint32_t ambient_cap(std::uint32_t hourly) {
    // 0.6 × the cap, rounded down, in whole numbers so 20 gives exactly 12.
    auto cap = static_cast<std::uint32_t>(std::uint64_t{hourly} * 3 / 5);
    return std::max<std::uint32_t>(cap, 1);
}

} // namespace
} // namespace tallowin::daemon

template <> struct base::json::Record<tallowin::daemon::Ledger> {
    static constexpr std::string_view name = "Ledger";
    static constexpr auto fields = std::tuple{
        json::field("day", &tallowin::daemon::Ledger::day),
        json::field("spent_usd", &tallowin::daemon::Ledger::spent_usd),
        json::field("calls", &tallowin::daemon::Ledger::calls),
        json::field("hour", &tallowin::daemon::Ledger::hour, json::Default | json::OmitEmpty),
    };
};

namespace tallowin::daemon {

namespace budget {

std::optional<PriceCard> price_card(std::string_view model) {
    std::string name(model);
    std::ranges::transform(name, name.begin(), [](unsigned char ch) {
        return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : static_cast<char>(ch);
    });
    std::string_view rest = name;
    if (rest.size() > 2 && (rest.starts_with("us.") || rest.starts_with("eu.")))
        rest.remove_prefix(3);
    else if (rest.size() >= 5 && rest.starts_with("apac."))
        rest.remove_prefix(5);
    for (const auto& row : kCards) {
        for (auto text : row.names)
            if (!text.empty() && rest.find(text) != std::string_view::npos) return row.card;
    }
    return std::nullopt;
}

PriceCard dearest_card() {
    PriceCard out;
    for (const auto& row : kCards) {
        out.input = std::max(out.input, row.card.input);
        out.output = std::max(out.output, row.card.output);
        out.cache_write = std::max(out.cache_write, row.card.cache_write);
        out.cache_read = std::max(out.cache_read, row.card.cache_read);
    }
    return out;
}

bool loopback_endpoint(std::string_view url) {
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    std::string_view host = url;
    if (host.starts_with('[')) {
        host = host.substr(1, host.find(']') == std::string_view::npos ? host.size() : host.find(']') - 1);
        return host == "::1";
    }
    host = host.substr(0, host.find(':'));
    std::string lower(host);
    std::ranges::transform(lower, lower.begin(), [](unsigned char ch) {
        return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : static_cast<char>(ch);
    });
    if (lower == "localhost" || lower.ends_with(".localhost")) return true;
    // 127.0.0.0/8 written as four decimal numbers.
    if (!lower.starts_with("127.")) return false;
    int parts = 0;
    for (std::string_view rest = lower; !rest.empty(); ++parts) {
        const auto dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(part)) > 255)
            return false;
        if (dot == std::string_view::npos) {
            rest = {};
        } else {
            rest.remove_prefix(dot + 1);
            if (rest.empty()) return false;
        }
    }
    return parts == 4;
}

double cost_of(const PriceCard& card, const ai::LlmUsage& usage) {
    return (usage.prompt_tokens * card.input + usage.completion_tokens * card.output) / 1'000'000.0 +
           (usage.cache_read_tokens * card.cache_read + usage.cache_write_tokens * card.cache_write) / 1'000'000.0;
}

std::string utc_day(std::chrono::system_clock::time_point t) {
    std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

} // namespace budget

struct Budget::Private {};

Budget::Budget(Private, std::optional<std::filesystem::path> ledger, std::uint32_t hourly, double daily,
               BudgetClocks clocks)
    : ledger_(std::move(ledger)), clocks_(std::move(clocks)), hourly_call_budget_(hourly),
      daily_cost_budget_usd_(daily) {
    start_day(std::chrono::floor<std::chrono::days>(clocks_.utc()));
}

void Budget::start_day(std::chrono::sys_days day) {
    day_start_ = day;
    day_ = budget::utc_day(day);
    spent_usd_ = 0.0;
    calls_ = 0;
    cost_unknown_ = false;
}

std::shared_ptr<Budget> Budget::open(const std::filesystem::path& daemon_dir, std::uint32_t hourly_call_budget,
                                     double daily_cost_budget_usd, BudgetClocks clocks) {
    std::optional<std::filesystem::path> ledger;
    if (auto made = base::create_private_folder(daemon_dir); !made) {
        base::log::warn(kBudgetLog, "daemon budget :: {} is unwritable ({}) — the daily tally will not survive a relaunch",
                        daemon_dir.string(), made.error().message);
    } else {
        ledger = daemon_dir / kLedgerName;
    }
    auto b = std::make_shared<Budget>(Private{}, ledger, hourly_call_budget, daily_cost_budget_usd, std::move(clocks));
    if (!ledger) return b;
    auto text = base::read_file(*ledger, kMaxLedgerBytes);
    if (!text && text.error().code == base::kNotFound) return b;
    std::string problem;
    base::Result<Ledger> read = base::fail("");
    if (!text) {
        problem = text.error().message;
    } else if (read = base::json::from_text<Ledger>(*text); !read) {
        problem = read.error().message;
    } else if (!std::isfinite(read->spent_usd) || read->spent_usd < 0) {
        problem = fmt::format("it says ${} was spent", read->spent_usd);
    }
    // A tally that cannot be trusted must not restart at zero: that would
    // lift the cap. The file is kept for the user, and spending waits for them.
    if (!problem.empty()) {
        b->unreadable_ = true;
        if (auto aside = base::set_aside_unreadable(*ledger)) {
            base::log::warn(kBudgetLog,
                            "daemon budget :: {} could not be used ({}) — set aside as {}; no brain call is made "
                            "until you reset the tally in the settings",
                            ledger->string(), problem, aside->string());
        } else {
            b->ledger_in_the_way_ = true;
            base::log::warn(kBudgetLog,
                            "daemon budget :: {} could not be used ({}) and could not be set aside ({}); no brain call "
                            "is made until you reset the tally in the settings",
                            ledger->string(), problem, aside.error().message);
        }
        return b;
    }
    b->restore_hour(read->hour);
    if (read->day != b->day_) return b;
    b->spent_usd_ = read->spent_usd;
    b->calls_ = read->calls;
    if (b->spent_usd_ > 0)
        base::log::info(kBudgetLog, "daemon budget :: restored ${:.4f} over {} call(s) already spent today", b->spent_usd_,
                        b->calls_);
    return b;
}

void Budget::roll() {
    const auto now = clocks_.monotonic();
    while (!window_.empty() && now - window_.front().monotonic > kHour)
        window_.pop_front();
    // Comparing whole days, not their text, keeps a roll cheap.
    const auto today = std::chrono::floor<std::chrono::days>(clocks_.utc());
    if (today == day_start_) return;
    base::log::info(kBudgetLog, "daemon budget :: new UTC day — yesterday closed at ${:.4f} over {} call(s)", spent_usd_,
                    calls_);
    start_day(today);
}

void Budget::save() {
    if (!ledger_ || ledger_in_the_way_) return;
    Ledger ledger{day_, spent_usd_, calls_, {}};
    for (const auto& call : window_)
        ledger.hour.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(call.utc.time_since_epoch()).count());
    const auto text = base::json::to_text(ledger);
    (void)base::create_private_folders(ledger_->parent_path());
    if (auto written = base::write_file_atomic(*ledger_, text, base::kPrivateFile); !written)
        base::log::debug(kBudgetLog, "daemon budget :: ledger write failed: {}", written.error().message);
}

std::optional<std::string> Budget::check(CallKind kind) {
    std::lock_guard lock(mutex_);
    roll();
    return check_locked(kind, 0);
}

std::optional<std::string> Budget::check(CallKind kind, const PlannedCall& call) {
    std::lock_guard lock(mutex_);
    roll();
    const auto card = booked_card(call.model, call.provider);
    const double worst = card ? call.max_tokens * card->output / 1'000'000.0 : 0.0;
    return check_locked(kind, worst);
}

std::optional<std::string> Budget::check_locked(CallKind kind, double worst_case) {
    if (unreadable_)
        return fmt::format("{} budget: today's tally in budget.json could not be read, so nothing is spent until it "
                           "is reset",
                           kind_word(kind));
    if (hourly_call_budget_ != 0) {
        const std::uint32_t cap = kind == CallKind::Direct ? hourly_call_budget_ : ambient_cap(hourly_call_budget_);
        if (window_.size() >= cap)
            return fmt::format("{} budget: {}/{} brain calls in the last hour", kind_word(kind), window_.size(), cap);
    }
    if (daily_cost_budget_usd_ > 0) {
        const double limit = kind == CallKind::Direct ? daily_cost_budget_usd_ : daily_cost_budget_usd_ / 2;
        if (spent_usd_ >= limit)
            return fmt::format("{} budget: ${:.2f} of ${:.2f} spent today", kind_word(kind), spent_usd_, limit);
        // Refused before it starts: a reply cannot be unspent.
        if (spent_usd_ + worst_case > limit)
            return fmt::format("{} budget: ${:.2f} of ${:.2f} spent today, and this call could cost up to ${:.2f}",
                               kind_word(kind), spent_usd_, limit, worst_case);
    }
    return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> Budget::hour_frees_at(CallKind kind) {
    std::lock_guard lock(mutex_);
    roll();
    if (hourly_call_budget_ == 0) return std::nullopt;
    const std::uint32_t cap = kind == CallKind::Direct ? hourly_call_budget_ : ambient_cap(hourly_call_budget_);
    if (window_.size() < cap) return std::nullopt;
    return window_[window_.size() - cap].utc + kHour;
}

void Budget::record_call() {
    std::lock_guard lock(mutex_);
    roll();
    window_.push_back({clocks_.monotonic(), clocks_.utc()});
    if (calls_ != std::numeric_limits<std::uint32_t>::max()) ++calls_;
    save();
}

void Budget::restore_hour(const std::vector<std::int64_t>& made) {
    const auto mono = clocks_.monotonic();
    const auto utc = clocks_.utc();
    std::vector<std::int64_t> sorted = made;
    std::ranges::sort(sorted);
    // Stamps the clock can hold: a hand-edited file may name any number.
    constexpr std::int64_t kLatest = 9'000'000'000'000; // milliseconds, the year 2255
    for (const std::int64_t ms : sorted) {
        if (ms < 0) continue;
        const std::chrono::system_clock::time_point at{std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::milliseconds(std::min(ms, kLatest)))};
        // A call stamped ahead of the clock counts as made now.
        const auto ago = std::max(utc - at, std::chrono::system_clock::duration::zero());
        if (ago > kHour) continue;
        window_.push_back({mono - std::chrono::duration_cast<std::chrono::steady_clock::duration>(ago), at});
    }
}

void Budget::set_caps(std::uint32_t hourly_call_budget, double daily_cost_budget_usd) {
    std::lock_guard lock(mutex_);
    hourly_call_budget_ = hourly_call_budget;
    daily_cost_budget_usd_ = daily_cost_budget_usd;
}

void Budget::set_ollama_on_loopback(bool on) {
    std::lock_guard lock(mutex_);
    ollama_on_loopback_ = on;
}

std::optional<PriceCard> Budget::booked_card(std::string_view model, ai::ProviderKind provider) const {
    if (auto card = budget::price_card(model)) return card;
    // Served on this computer: nothing is billed.
    if (provider == ai::ProviderKind::Nexary || (provider == ai::ProviderKind::Ollama && ollama_on_loopback_))
        return std::nullopt;
    return budget::dearest_card();
}

double Budget::record_cost(const std::optional<std::string>& model, const std::optional<ai::LlmUsage>& usage,
                           ai::ProviderKind provider) {
    if (!model || !usage) return 0;
    const bool carded = budget::price_card(*model).has_value();
    std::lock_guard lock(mutex_);
    roll();
    const auto card = booked_card(*model, provider);
    if (!card) {
        base::log::debug(kBudgetLog, "daemon budget :: no price card for {} — call not costed", *model);
        return 0;
    }
    if (!carded) {
        cost_unknown_ = true;
        if (warned_models_.insert(*model).second)
            base::log::warn(kBudgetLog, "daemon budget :: no price card for {} — priced as the dearest known model",
                            *model);
    }
    const double cost = budget::cost_of(*card, *usage);
    spent_usd_ += cost;
    save();
    base::log::debug(kBudgetLog, "daemon budget :: +${:.4f} ({}) — ${:.4f} today", cost, *model, spent_usd_);
    return cost;
}

void Budget::reset() {
    std::lock_guard lock(mutex_);
    // The user has seen the refusal: the file that could not be used is
    // moved aside now if it could not be at the start, else written over.
    if (ledger_in_the_way_ && ledger_) {
        if (auto aside = base::set_aside_unreadable(*ledger_))
            base::log::info(kBudgetLog, "daemon budget :: the unusable tally is kept as {}", aside->string());
        ledger_in_the_way_ = false;
    }
    unreadable_ = false;
    window_.clear();
    start_day(std::chrono::floor<std::chrono::days>(clocks_.utc()));
    save();
    base::log::info(kBudgetLog, "daemon budget :: tally reset by request");
}

BudgetTally Budget::tally() {
    std::lock_guard lock(mutex_);
    roll();
    return {
        static_cast<std::uint32_t>(std::min<std::size_t>(window_.size(), std::numeric_limits<std::uint32_t>::max())),
        hourly_call_budget_,
        spent_usd_,
        daily_cost_budget_usd_,
        calls_,
        cost_unknown_,
        unreadable_};
}

} // namespace tallowin::daemon
