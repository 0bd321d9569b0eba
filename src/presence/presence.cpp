/*
 * Keeps the face's bubbles, hushed topics and waiting agents consistent as events arrive. Notices
 * pass from agent_waiting, push_quiet_notice or after_put_away through push_notice, where canned
 * and the Daemon's notice_text turn them into words, and end in push_bubble, which refreshes a
 * bubble with the same text or makes room for a new one. Topics are tied together by their key:
 * hush uses it to clear both waiting items and bubbles. Times come in as arguments, wall clock for
 * hushes and waits, steady clock for bubbles and pulses, so nothing here reads a clock itself.
 */
#include "presence/presence.hpp"

#include "daemon/notices.hpp"

#include <algorithm>

namespace tallowin::presence {
namespace {

using std::chrono::milliseconds;

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so a two-byte letter counts
// once and does not lengthen a bubble's life twice.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

template <class List> auto find_key(List& list, std::string_view key) {
    return std::ranges::find_if(list, [&](const auto& entry) { return entry.first == key; });
}

daemon::Notice canned(const FaceNotice& n) {
    namespace notice = daemon::notice;
    switch (n.kind) {
    case NoticeKind::Waiting:
        return notice::AgentDone{n.text};
    case NoticeKind::StillWaiting:
        return notice::AgentWaiting{n.text, n.number};
    case NoticeKind::Committed:
        return notice::Committed{n.text};
    case NoticeKind::Finished:
        return notice::RunFinished{n.text};
    case NoticeKind::Failed:
        return notice::RunFailed{n.text};
    case NoticeKind::IdleTiles:
        return notice::IdleTiles{static_cast<std::uint32_t>(n.number)};
    case NoticeKind::Tidied:
        return notice::PutAway{static_cast<std::uint32_t>(n.number)};
    case NoticeKind::TakeABreak:
        return notice::BreakReminder{n.number};
    }
    // Reached only by a value outside the enum, since the switch covers each kind.
    return notice::TurnedOff{};
}

} // namespace

// A base time plus a share for each character, up to a cap. A quiet text of 100 characters lives
// 5,000 + 50 * 100 = 10,000 ms; the caps take hold at 140 characters for Quiet, 167 for Nudge and
// 600 for Speech.
milliseconds bubble_ttl(BubbleKind kind, std::string_view text) {
    const auto c = static_cast<std::int64_t>(char_count(text));
    switch (kind) {
    case BubbleKind::Quiet:
        return milliseconds(std::min<std::int64_t>(5'000 + 50 * c, 12'000));
    case BubbleKind::Nudge:
        return milliseconds(std::min<std::int64_t>(10'000 + 60 * c, 20'000));
    case BubbleKind::Speech:
        return milliseconds(std::min<std::int64_t>(18'000 + 45 * c, 45'000));
    }
    return milliseconds(5'000);
}

milliseconds pulse_lifetime(std::uint8_t kind) {
    switch (kind) {
    case Pulse::Speaking:
        return milliseconds(1'500);
    case Pulse::Typing:
        return milliseconds(1'400);
    default:
        return milliseconds(2'000);
    }
}

std::string_view pulse_word(std::uint8_t kind) {
    switch (kind) {
    case Pulse::Speaking:
        return "speaking";
    case Pulse::Typing:
        return "typing";
    default:
        return "celebrating";
    }
}

void Presence::push_bubble(std::string text, BubbleKind kind, BubbleTarget target, Mono now) {
    if (auto same = std::ranges::find(bubbles, text, &Bubble::text); same != bubbles.end()) {
        // Only the time and the target change: the bubble keeps its id, kind, ttl and place in the
        // list, even when `kind` differs this time.
        same->shown_at = now;
        // The click must reach what the newest words are about.
        same->target = std::move(target);
        return;
    }
    while (bubbles.size() >= kMaxBubbles) {
        // The list is in order of arrival, so the first match is the quiet bubble that was added
        // earliest.
        auto quiet = std::ranges::find(bubbles, BubbleKind::Quiet, &Bubble::kind);
        bubbles.erase(quiet != bubbles.end() ? quiet : bubbles.begin());
    }
    // Worked out before `text` is moved into the bubble on the next line.
    const auto ttl = bubble_ttl(kind, text);
    bubbles.push_back({std::move(text), std::move(target), now, ttl, next_bubble_id++, kind});
}

void Presence::hush(const std::string& key, Utc now) {
    // Dropping the old entry first keeps one entry for the key, so hushing again restarts the
    // eight hours instead of adding to them.
    std::erase_if(hushed, [&](const HushedTopic& h) { return h.key == key; });
    hushed.push_back({key, now + std::chrono::duration_cast<Utc::duration>(kHushFor)});
    std::erase_if(waiting, [&](const WaitingItem& w) { return w.key == key; });
    std::erase_if(bubbles, [&](const Bubble& b) { return b.target.is_topic(key); });
    dirty = true;
}

// Looks at the key alone: a topic whose time is over still counts as hushed until prune_hushed
// removes it.
bool Presence::is_hushed(std::string_view key) const {
    return std::ranges::any_of(hushed, [&](const HushedTopic& h) { return h.key == key; });
}

// A topic ends at the very instant `until`. dirty is left as it is, so pruning alone causes no
// save.
void Presence::prune_hushed(Utc now) {
    std::erase_if(hushed, [&](const HushedTopic& h) { return !(now < h.until); });
}

std::optional<Utc> Presence::waiting_since_of(std::string_view key) const {
    const auto at = find_key(waiting_since, key);
    if (at == waiting_since.end()) return std::nullopt;
    return at->second;
}

bool Presence::is_announced(std::string_view key) const { return std::ranges::find(announced, key) != announced.end(); }

void Presence::forget_waiting(std::string_view key) {
    std::erase_if(waiting_since, [&](const auto& entry) { return entry.first == key; });
    std::erase(announced, key);
}

// Shows the bubble on each call, whether or not the key is hushed or announced, and does not add
// it to `announced`.
void Presence::agent_waiting(const std::string& key, const std::string& what, Utc now, Mono mono) {
    if (find_key(waiting_since, key) == waiting_since.end()) waiting_since.emplace_back(key, now);
    push_notice({NoticeKind::Waiting, what, 0}, BubbleKind::Nudge, BubbleTarget::topic(key), mono);
}

void Presence::push_notice(const FaceNotice& notice, BubbleKind kind, BubbleTarget target, Mono now) {
    push_bubble(daemon::notice_text(notice_counter, canned(notice)), kind, std::move(target), now);
}

void Presence::push_quiet_notice(const FaceNotice& notice, Mono now) {
    if (talk_open || daemon_busy) return;
    // With only quiet bubbles left past this point, making room for the new one can never push out
    // a nudge or speech.
    if (std::ranges::any_of(bubbles, [](const Bubble& b) { return b.kind != BubbleKind::Quiet; })) return;
    push_notice(notice, BubbleKind::Quiet, BubbleTarget::nothing(), now);
}

void Presence::after_put_away(std::size_t count, Mono now) {
    tidied = count;
    pulse = Pulse{now, Pulse::Typing};
    // The offers must go before the notice is pushed: one that is not Quiet would make
    // push_quiet_notice drop the count. `tidied` and the pulse are set even when the notice is
    // dropped.
    std::erase_if(bubbles, [](const Bubble& b) { return b.target.kind == BubbleTarget::Kind::PutIdleTilesAway; });
    push_quiet_notice({NoticeKind::Tidied, {}, static_cast<std::int64_t>(count)}, now);
}

} // namespace tallowin::presence
