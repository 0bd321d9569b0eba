/*
 * Builds waiting items from borrowed sessions and then narrows the list, keeping the order of the
 * input throughout. local and remote do the building; not_hushed and due_reminders do the
 * narrowing. Nothing is remembered between calls and the clock is never read here: the current
 * time, the announcement times and the keys already reminded of are passed in. The caller
 * therefore has to record a reminder itself, or the same session comes out as due again on the
 * next call.
 */
#include "presence/waiting_agents.hpp"

#include <algorithm>
#include <chrono>

namespace tallowin::presence::waiting_agents {

namespace {

// Twenty minutes in seconds, in the type that count() returns, so the comparison needs no
// conversion.
constexpr std::chrono::seconds::rep kRemindAfter = 1200;

bool listed(std::span<const std::string> keys, std::string_view key) {
    return std::ranges::any_of(keys, [&](const std::string& k) { return k == key; });
}

} // namespace

std::vector<WaitingItem> local(std::span<const Session> sessions, Utc now, std::span<const std::string> in_view) {
    std::vector<WaitingItem> items;
    for (const Session& s : sessions) {
        // The test for a start must come before the subtraction below, which dereferences it.
        if (!s.waiting || !s.since) continue;
        // Key and title are copied because the session just borrows its text, while the items live
        // on.
        items.push_back({std::string(s.key), std::string(s.title), now - *s.since, listed(in_view, s.key)});
    }
    return items;
}

std::vector<WaitingItem> remote(std::span<const Session> sessions, std::string_view computer, Utc now) {
    std::vector<WaitingItem> items;
    for (const Session& s : sessions) {
        if (!s.waiting || !s.since) continue;
        std::string title(s.title);
        title += " on ";
        title += computer;
        // std::max needs both sides in one type, so nanoseconds are named outright. A start 5 s
        // ahead gives -5 s and becomes 0.
        items.push_back({std::string(s.key), std::move(title),
                         std::max<std::chrono::nanoseconds>(now - *s.since, std::chrono::nanoseconds::zero()), false});
    }
    return items;
}

// Takes the list by value: the filtering works on the function's own copy, and a caller that is
// done with its list can move it in.
std::vector<WaitingItem> not_hushed(std::vector<WaitingItem> items, std::span<const HushedTopic> hushed) {
    std::erase_if(items, [&](const WaitingItem& w) {
        return std::ranges::any_of(hushed, [&](const HushedTopic& h) { return h.key == w.key; });
    });
    return items;
}

std::vector<WaitingItem> due_reminders(std::span<const WaitingItem> waiting, std::span<const std::string> reminded,
                                       std::span<const std::pair<std::string, Utc>> waiting_since, Utc now) {
    std::vector<WaitingItem> due;
    for (const WaitingItem& w : waiting) {
        if (w.seen || listed(reminded, w.key)) continue;
        // Whole seconds: 1,199.9 s after the announcement is not yet 20 minutes.
        const bool long_enough = std::ranges::any_of(waiting_since, [&](const auto& entry) {
            // The cast cuts off the fraction. An announcement time ahead of now gives a negative
            // count and is not due; with several entries for one key, one that is old enough
            // suffices.
            return entry.first == w.key &&
                   std::chrono::duration_cast<std::chrono::seconds>(now - entry.second).count() >= kRemindAfter;
        });
        if (long_enough) due.push_back(w);
    }
    return due;
}

} // namespace tallowin::presence::waiting_agents
