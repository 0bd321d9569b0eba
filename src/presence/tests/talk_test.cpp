// What the talk box copies of the Daemon's transcript.

#include "presence/talk.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallowin::presence {
namespace {

using daemon::ChatMessage;
using daemon::Speaker;

TEST(TalkLines, TheTwelveNewestOfTheUserAndTheDaemonOldestFirst) {
    std::deque<ChatMessage> lines;
    for (int i = 0; i < 20; ++i) {
        ChatMessage m;
        m.id = std::to_string(i);
        m.speaker = i >= 15 ? (i % 2 ? Speaker::System : Speaker::Tool) : (i % 2 ? Speaker::User : Speaker::Daemon);
        lines.push_back(m);
    }
    const auto kept = newest_talk_lines(lines);
    ASSERT_EQ(kept.size(), 12u);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].id, std::to_string(i + 3)) << i;
    EXPECT_TRUE(newest_talk_lines({}).empty());
    EXPECT_EQ(newest_talk_lines(lines, 2).front().id, "13");
}

TEST(TalkLines, TheActivityWord) {
    const std::pair<std::string_view, std::uint8_t> words[] = {
        {"thinking", 1}, {"listening", 2}, {"speaking", 3}, {"idle", 0}, {"working", 0}, {"Thinking", 0}, {"", 0}};
    for (const auto& [word, code] : words) EXPECT_EQ(activity_code(word), code) << word;
}

} // namespace
} // namespace tallowin::presence
