/*
 * Picks from the Daemon's chat log the lines that belong to the conversation. Both pickers walk
 * back from the newest line, stop once they have `count` matches, and reverse the result to put
 * the oldest first.
 */
#include "presence/talk.hpp"

#include <algorithm>

namespace tallowin::presence {

namespace {

using daemon::Speaker;

bool is_reflection(const daemon::ChatMessage& line) { return line.trigger == daemon::kReflectTrigger; }

// The speaker alone does not settle it: Daemon and System lines are told apart by their trigger.
bool in_the_conversation(const daemon::ChatMessage& line) {
    switch (line.speaker) {
    case Speaker::User: return true;
    case Speaker::Daemon: return !is_reflection(line);
    case Speaker::System: return line.trigger == daemon::kOperatorTrigger;
    case Speaker::Tool: return false;
    }
    return false;
}

} // namespace

std::vector<daemon::ChatMessage> newest_talk_lines(const std::deque<daemon::ChatMessage>& lines, std::size_t count) {
    std::vector<daemon::ChatMessage> kept;
    for (auto it = lines.rbegin(); it != lines.rend() && kept.size() < count; ++it)
        if (in_the_conversation(*it)) kept.push_back(*it);
    std::ranges::reverse(kept);
    return kept;
}

// The pointers hold only while their lines stay in the deque, so use them before lines are
// removed.
std::vector<const daemon::ChatMessage*> newest_answers(const std::deque<daemon::ChatMessage>& lines,
                                                      std::size_t count) {
    std::vector<const daemon::ChatMessage*> kept;
    for (auto it = lines.rbegin(); it != lines.rend() && kept.size() < count; ++it)
        if (it->speaker != Speaker::User && in_the_conversation(*it)) kept.push_back(&*it);
    std::ranges::reverse(kept);
    return kept;
}

// The match is exact, so "Thinking" with a capital gives 0.
std::uint8_t activity_code(std::string_view word) {
    if (word == "thinking") return 1;
    if (word == "listening") return 2;
    if (word == "speaking") return 3;
    return 0;
}

} // namespace tallowin::presence
