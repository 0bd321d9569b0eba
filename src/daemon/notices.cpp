/*
 * Turns a notice into one ready sentence. The counter is read and advanced once, the variant is
 * visited, and the handler for that kind formats its phrasings and picks one by the counter.
 * Durations are worded by a helper of their own. Nothing is kept between calls except the caller's
 * counter.
 */
#include "daemon/notices.hpp"

#include <fmt/format.h>

#include <array>

namespace tallowin::daemon {
namespace {

// Joins the lambdas into one visitor by inheriting their call operators. Each notice kind needs a
// matching lambda, so a kind added to the variant without one does not compile.
template <class... Fs> struct Overloaded : Fs... { using Fs::operator()...; };

// The phrasing at (c + 1) mod n, where c is the counter before this call.
template <std::size_t N> std::string pick(std::uint64_t c, const std::array<std::string, N>& phrasings) {
    // With three phrasings a counter of 0 picks index 1, 1 picks index 2, and 2 comes back to
    // index 0. The remainder keeps the index in range for every counter value.
    return phrasings[(c + 1) % N];
}

} // namespace

std::string duration_text(std::int64_t minutes) {
    const std::int64_t m = minutes < 1 ? 0 : minutes;
    // Has to come before the whole-hour test: 0 also divides evenly by 60 and would read "0 h".
    if (m < 60) return fmt::format("{} min", m);
    if (m % 60 == 0) return fmt::format("{} h", m / 60);
    // 125 minutes gives 125 / 60 = 2 and 125 % 60 = 5, so "2 h 5 min".
    return fmt::format("{} h {} min", m / 60, m % 60);
}

std::string notice_text(std::uint64_t& counter, const Notice& notice) {
    // Advanced before the kind is known, so kinds with a fixed sentence use up a step as well. The
    // handlers work with the old value in c.
    const std::uint64_t c = counter++;
    using namespace notice;
    // std::visit needs the same return type from every handler, which is why those returning plain
    // literals spell out std::string.
    return std::visit(
        Overloaded{
            [&](const AgentDone& n) {
                return pick(c, std::array{fmt::format("{} is done and waiting for you.", n.name),
                                          fmt::format("{} finished. Your turn.", n.name),
                                          fmt::format("{} needs you.", n.name)});
            },
            [&](const AgentWaiting& n) {
                auto d = duration_text(n.minutes);
                return pick(c, std::array{fmt::format("{} has been waiting {}.", n.name, d),
                                          fmt::format("{} is still waiting on you ({}).", n.name, d)});
            },
            [&](const Committed& n) {
                return pick(c,
                            std::array{fmt::format("{} committed.", n.name), fmt::format("A commit from {}.", n.name)});
            },
            [&](const RunFinished& n) {
                return pick(
                    c, std::array{fmt::format("{} finished its run.", n.name), fmt::format("{} is done.", n.name)});
            },
            [&](const RunFailed& n) {
                return pick(c, std::array{fmt::format("{}'s run failed.", n.name),
                                          fmt::format("{} hit a problem and stopped.", n.name)});
            },
            [&](const IdleTiles& n) {
                return pick(c, std::array{fmt::format("{} tiles have been idle a while. Put them away?", n.count),
                                          fmt::format("{} idle tiles. Click here to put them in the tray.", n.count)});
            },
            [&](const PutAway& n) -> std::string {
                // Zero and one have sentences of their own because the last one is worded for
                // several tiles.
                if (n.count == 0) return "Nothing to put away.";
                if (n.count == 1) return "Put 1 tile away.";
                return fmt::format("Put {} tiles away.", n.count);
            },
            [&](const BreakReminder& n) {
                // The duration starts with a digit, so its capitalised form reads the same.
                auto d = duration_text(n.minutes);
                // 90 minutes at counter 0 picks index 1: "1 h 30 min straight. Stretch your legs?"
                return pick(c, std::array{fmt::format("You've been at it {} without a break. A short one helps.", d),
                                          fmt::format("{} straight. Stretch your legs?", d)});
            },
            [&](const TurnedOff&) -> std::string {
                return "I can't answer while I'm turned off. Turn me on and I will.";
            },
        },
        notice);
}

} // namespace tallowin::daemon
