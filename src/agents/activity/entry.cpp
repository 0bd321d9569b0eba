/*
 * Cuts step texts to a budget, hands a late result from one thread to another, and derives the
 * keys, places and sizes that the log and the window's feed both use. fit_details runs on an
 * event's steps before the log builds the shared entry. After that only the result can arrive,
 * through ResultCell, whose atomic state decides which writer wins and when readers may look. Both
 * lists are trimmed by what entry_size reports.
 */
#include "agents/activity/entry.hpp"

#include "agents/activity/text.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <charconv>

namespace tallowin::activity {
namespace {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};

constexpr std::string_view kMarkStart = "\n…";
constexpr std::string_view kMarkEnd = " more bytes";

// The length of the head and the count of a text that already ends in the
// "more bytes" mark.
std::optional<std::pair<std::size_t, std::uint64_t>> earlier_cut(std::string_view text) {
    if (!text.ends_with(kMarkEnd)) return std::nullopt;
    // The body may hold the same characters, so the last mark counts. The end mark has no line
    // break, so the start mark lies wholly before it and the length of the digits can't wrap below
    // zero.
    const std::size_t start = text.rfind(kMarkStart);
    if (start == std::string_view::npos) return std::nullopt;
    const std::string_view digits =
        text.substr(start + kMarkStart.size(), text.size() - kMarkEnd.size() - start - kMarkStart.size());
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return std::pair{start, n};
}

// Cuts one text to the larger of the floor and `limit`, returning its new
// length. A text cut before keeps its mark when its head fits, and a second
// cut counts the bytes of both, so the mark never understates what is gone.
std::size_t fit(std::string& text, std::size_t limit) {
    limit = std::max(limit, kMinStepBytes);
    if (text.size() <= limit) return text.size();
    if (const auto cut = earlier_cut(text)) {
        // Only the head is measured: a 300-byte head with its mark passes a limit of 300
        // unchanged, though the returned size is larger.
        if (cut->first <= limit) return text.size();
        const std::string head = clip_bytes(std::string_view(text).substr(0, cut->first), limit);
        const auto again = earlier_cut(head);
        // If the new cut of a 1000-byte head reports 700 more bytes and the earlier mark said 500,
        // the single new mark says 1200.
        text = head.substr(0, again->first) + std::string(kMarkStart) + std::to_string(again->second + cut->second) +
               std::string(kMarkEnd);
        return text.size();
    }
    text = clip_bytes(text, limit);
    return text.size();
}

} // namespace

void fit_details(std::vector<ActivityStep>& steps) {
    std::size_t budget = kTextBudget;
    // The 64-byte floor and the mark can make a text larger than what is left. Stopping at zero
    // keeps the unsigned budget from wrapping to a huge value for later steps.
    const auto spend = [&](std::size_t used) { budget -= std::min(budget, used); };
    for (auto& step : steps) {
        std::visit(Overload{[&](Plain& p) { spend(fit(p.text, budget)); },
                            [&](Code& c) { spend(fit(c.text, budget)); },
                            [&](Edit& e) {
                                // With the full 32768 bytes left, the old side may take 16384; if
                                // it needs only 1000, the new side may take 31768.
                                const std::size_t old_len = fit(e.old_text, budget / 2);
                                const std::size_t new_len = fit(e.new_text, budget - std::min(budget, old_len));
                                spend(old_len + new_len);
                            }},
                   step.body);
    }
}

bool ResultCell::set(ActivityResult result) const {
    std::uint8_t empty = 0;
    // Moving 0 to 1 claims the cell, so a second writer fails here and never touches the value.
    // The release store of 2 comes after the value is built and pairs with the acquire in get();
    // until then a reader gets null.
    if (!state_.compare_exchange_strong(empty, 1, std::memory_order_acquire)) return false;
    value_.emplace(std::move(result));
    state_.store(2, std::memory_order_release);
    return true;
}

const ActivityResult* ResultCell::get() const {
    return state_.load(std::memory_order_acquire) == 2 ? &*value_ : nullptr;
}

// The prefix keeps the kinds of source apart. Helpers share their session's key, and runs of one
// torvane agent share the agent's, so a filter on the key shows them together.
std::string agent_key(const ActivitySource& source) {
    return std::visit(Overload{[](const ClaudeSource& s) { return "cc/" + s.session_id; },
                               [](const RemoteSource& s) { return "remote/" + s.computer_id + "/" + s.session_id; },
                               [](const TorvaneSource& s) { return "torvane/" + base::uuid_text(s.agent_id); },
                               [](const MachineSource& s) { return "machine/" + s.machine + "/" + s.label; }},
                      source.value);
}

std::string place_text(const ActivitySource& source) {
    return std::visit(Overload{[](const ClaudeSource&) { return std::string(); },
                               [](const RemoteSource& s) { return "on " + s.computer; },
                               [](const TorvaneSource& s) {
                                   return s.machine ? "torvane, on the machine " + *s.machine : std::string("torvane");
                               },
                               [](const MachineSource& s) { return "on the machine " + s.machine; }},
                      source.value);
}

const std::string& source_label(const ActivitySource& source) {
    // The explicit return type matters: a plain lambda would return a copy, and the reference
    // handed out would dangle. The result lives as long as `source`.
    return std::visit([](const auto& s) -> const std::string& { return s.label; }, source.value);
}

// The log adds this on insert, adds the result's text when it arrives, and subtracts this again on
// trimming, so a part counted here must be counted there too. `extra_text` and the source's
// strings are left out.
std::uint64_t entry_size(const ActivityEntry& entry) {
    std::uint64_t n = entry.text.size();
    for (const auto& step : entry.steps) {
        n += step.name.size();
        n += std::visit(Overload{[](const Plain& p) { return p.text.size(); },
                                 [](const Code& c) { return c.text.size(); },
                                 [](const Edit& e) { return e.old_text.size() + e.new_text.size(); }},
                        step.body);
    }
    for (const auto& [key, value] : entry.params) n += key.size() + value.size();
    if (const ActivityResult* r = entry.result.get()) n += r->text.size();
    return n;
}

} // namespace tallowin::activity
