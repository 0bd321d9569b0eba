// What the talk box copies of the Daemon's transcript.

#include "presence/talk.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tallowin::presence {
namespace {

using daemon::ChatMessage;
using daemon::Speaker;

TEST(TalkLines, TheTwelveNewestOfTheUserAndTheDaemonOldestFirst) {
    std::deque<ChatMessage> lines;
    // Ids 0 to 14 alternate between the Daemon (even) and the user (odd); 15 to 19, the newest,
    // are tool and system lines that must not use up places. The twelve newest of the first group
    // are 3 to 14, hence the i + 3 below.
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
    // With a limit of 2, ids 13 and 14 are kept, and the older one comes first.
    EXPECT_EQ(newest_talk_lines(lines, 2).front().id, "13");
}

// The trigger tells the lines of one speaker apart: "user" marks an answer to the user, "reflect"
// a reflection. Without one, a system line is usage and is left out.
ChatMessage said(Speaker speaker, std::string id, std::optional<std::string> trigger = std::nullopt) {
    ChatMessage m;
    m.id = std::move(id);
    m.speaker = speaker;
    m.trigger = std::move(trigger);
    return m;
}

// A reply is followed by its usage line; a reflection is the Daemon's but no
// reply; a refusal of the user's question is the system's answer to it.
TEST(TalkLines, RepliesAndRefusalsCountReflectionsAndUsageDoNot) {
    struct Case {
        const char* name;
        std::deque<ChatMessage> lines;
        std::vector<std::string> answers; // the newest two answers' ids
        std::vector<std::string> talk;    // the talk box's ids
    };
    // The user's own "q" belongs to the talk but is no answer. In the last row the two refusals
    // fill the limit of two answers and push "r" out, while the talk box, with room for twelve,
    // still shows it.
    const Case cases[] = {
        {"a reply then its usage line",
         {said(Speaker::User, "q"), said(Speaker::Daemon, "r", "user"), said(Speaker::System, "usage")},
         {"r"},
         {"q", "r"}},
        {"a reflection after a reply",
         {said(Speaker::Daemon, "r", "user"), said(Speaker::Daemon, "diary", "reflect"),
          said(Speaker::System, "reflect usage")},
         {"r"},
         {"r"}},
        {"only a reflection", {said(Speaker::Daemon, "diary", "reflect")}, {}, {}},
        {"a refused question",
         {said(Speaker::User, "q"), said(Speaker::System, "held", "user"), said(Speaker::Tool, "t")},
         {"held"},
         {"q", "held"}},
        {"a reply, then two values it would not keep",
         {said(Speaker::Daemon, "r", "user"), said(Speaker::System, "usage"), said(Speaker::System, "no1", "user"),
          said(Speaker::System, "no2", "user")},
         {"no1", "no2"},
         {"r", "no1", "no2"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> answers;
        for (const auto* m : newest_answers(c.lines, 2)) answers.push_back(m->id);
        EXPECT_EQ(answers, c.answers) << c.name;
        std::vector<std::string> talk;
        // Called without a limit, so these short rows are shaped by the choice of lines and not by
        // the count.
        for (const auto& m : newest_talk_lines(c.lines)) talk.push_back(m.id);
        EXPECT_EQ(talk, c.talk) << c.name;
    }
}

TEST(TalkLines, TheActivityWord) {
    // The match is exact and case-sensitive. A word with no code of its own, the empty one
    // included, gives 0 just as "idle" does.
    const std::pair<std::string_view, std::uint8_t> words[] = {
        {"thinking", 1}, {"listening", 2}, {"speaking", 3}, {"idle", 0}, {"working", 0}, {"Thinking", 0}, {"", 0}};
    for (const auto& [word, code] : words) EXPECT_EQ(activity_code(word), code) << word;
}

} // namespace
} // namespace tallowin::presence
