/*
 * Turns events into the remarks a face makes and keeps track of which names are waiting, escalated
 * or hushed. Each notice goes through notify, which words it and queues it; the waiting and
 * tidying calls update their own state first. Bubbles have a separate list and arrive already
 * worded.
 */
#include "daemon/face/presence.hpp"

#include "daemon/notices.hpp"

#include <algorithm>

namespace tallowin::daemon::face {
namespace {

Notice canned(const FaceNotice& n) {
    switch (n.kind) {
    case NoticeKind::Waiting: return notice::AgentDone{n.text};
    case NoticeKind::StillWaiting: return notice::AgentWaiting{n.text, n.number};
    case NoticeKind::Committed: return notice::Committed{n.text};
    case NoticeKind::Finished: return notice::RunFinished{n.text};
    case NoticeKind::Failed: return notice::RunFailed{n.text};
    case NoticeKind::IdleTiles: return notice::IdleTiles{static_cast<std::uint32_t>(n.number)};
    case NoticeKind::Tidied: return notice::PutAway{static_cast<std::uint32_t>(n.number)};
    case NoticeKind::TakeABreak: return notice::BreakReminder{n.number};
    }
    // Reached only by a kind that has no case above.
    return notice::TurnedOff{};
}

// Answers the list's end when the name is absent, so callers compare before reading the entry.
template <class List> auto find_name(List& list, std::string_view name) {
    return std::ranges::find_if(list, [&](const auto& entry) { return entry.first == name; });
}

} // namespace

bool Presence::is_hushed(std::string_view name) const { return find_name(hushed, name) != hushed.end(); }

std::optional<Utc> Presence::waiting_since(std::string_view name) const {
    const auto at = find_name(waiting, name);
    if (at == waiting.end()) return std::nullopt;
    return at->second;
}

bool Presence::is_escalated(std::string_view name) const { return std::ranges::find(escalated, name) != escalated.end(); }

void Presence::forget_waiting(std::string_view name) {
    // Both lists are cleared together, so a later wait under this name gets a new start time and
    // does not begin as escalated.
    std::erase_if(waiting, [&](const auto& entry) { return entry.first == name; });
    std::erase(escalated, name);
}

void Presence::agent_waiting(const std::string& name, const std::string& text, Utc now, Mono mono) {
    // A repeated report keeps the first start time and adds no second entry, yet still queues a
    // remark below.
    if (find_name(waiting, name) == waiting.end()) {
        waiting.emplace_back(name, now);
        touch(mono);
    }
    notify({NoticeKind::Waiting, text, 0}, true, name);
}

void Presence::notify(FaceNotice notice, bool pinned, std::optional<std::string> key) {
    // Worded before the notice is moved from on the next line; the words stay as they were when
    // queued.
    std::string words = notice_text(wording, canned(notice));
    remarks.push_back({std::move(notice), std::move(words), pinned, std::move(key)});
}

void Presence::notify_unless_busy(FaceNotice notice) {
    // While busy the notice is dropped, not kept for later.
    if (daemon_busy) return;
    notify(std::move(notice), false, std::nullopt);
}

void Presence::note_tidied(std::size_t count, Mono now) {
    last_tidy = now;
    tidy_happened = true;
    tidied = count;
    // Idle-tile remarks still queued are out of date once tiles were put away, so they go before
    // the new remark joins.
    std::erase_if(remarks, [](const Remark& r) { return r.notice.kind == NoticeKind::IdleTiles; });
    notify({NoticeKind::Tidied, {}, static_cast<std::int64_t>(count)}, false, std::nullopt);
}

void Presence::push_bubble(std::string text, std::uint8_t kind, std::optional<std::string> key) {
    bubbles.push_back({std::move(text), kind, std::move(key), false});
}

} // namespace tallowin::daemon::face
