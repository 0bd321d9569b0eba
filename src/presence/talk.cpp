#include "presence/talk.hpp"

#include <algorithm>

namespace tallowin::presence {

std::vector<daemon::ChatMessage> newest_talk_lines(const std::deque<daemon::ChatMessage>& lines, std::size_t count) {
    std::vector<daemon::ChatMessage> kept;
    for (auto it = lines.rbegin(); it != lines.rend() && kept.size() < count; ++it)
        if (it->speaker == daemon::Speaker::User || it->speaker == daemon::Speaker::Daemon) kept.push_back(*it);
    std::ranges::reverse(kept);
    return kept;
}

std::uint8_t activity_code(std::string_view word) {
    if (word == "thinking") return 1;
    if (word == "listening") return 2;
    if (word == "speaking") return 3;
    return 0;
}

} // namespace tallowin::presence
