/*
 * Checks what happens to a message body that begins with a slash. slash_commands() reads the body,
 * slash_decision() weighs the result against the allow flag, and the outcome is a refusal, a
 * command to run or plain text.
 */
#include "plugins/parlen/slash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pp = tallowin::plugins::parlen;

namespace {

// "sent" with the command carried (or "sent plain"), or the refusal.
std::string slash_outcome(const std::string& body, bool allow) {
    const auto decided = pp::slash_decision(pp::slash_commands(body), allow);
    // Two layers: the expected holds a refusal or an optional, and the optional is empty when no
    // command is involved. The refusal must be ruled out before either is dereferenced.
    if (!decided) return decided.error().message;
    return *decided ? "sent as " + **decided : "sent plain";
}

} // namespace

TEST(ParlenSlash, ABodyThatStartsWithASlashGoesOutOnlyAsTheOperatorAsked) {
    const std::string topic = "`body` starts with `/topic`, a parlen slash command that opens, resolves or closes a "
                              "discussion topic in the room — the Daemon never sends it, allow_command or not. The "
                              "operator can type it in parlen themselves";
    const std::string mail =
        "`body` starts with `/mail`, a parlen slash command that starts a real email to an address "
        "outside the Meridel — the Daemon never sends it, allow_command or not. The operator can "
        "type it in parlen themselves";
    const auto unknown = [](const std::string& word) {
        return "`body` starts with `" + word +
               "`, and parlen reads a leading `/` as a slash command — this is not one the Daemon knows to stay in "
               "the room, so nothing was sent. Start the message with something else (put a path in backticks)";
    };
    // A command counts after leading blanks and in either case, and comes back in lower case. A
    // line break after /me makes the body plain, yet /mail before one is still refused. /shrug
    // depends on the flag; /topic is refused even with it set.
    struct Case {
        std::string body;
        bool allow;
        std::string expected;
    } cases[] = {
        {"/me hi", true, "sent as /me"},
        {"/ME hi", true, "sent as /me"},
        {"/me\nhi", true, "sent plain"},
        {"/shrug", true, "sent as /shrug"},
        {"/shrug", false,
         "`body` starts with `/shrug`, which parlen runs as a slash command instead of posting it — reword the "
         "message, or pass `allow_command: true` only if the operator asked for that command"},
        {"/TLDR", true, "sent as /tldr"},
        {"/topic x", true, topic},
        {"/mail\nx", true, mail},
        {"/mail x", false, mail},
        {"/etc/hosts is wrong", true, unknown("/etc/hosts")},
        {"/", true, unknown("/")},
        {"see `/x`", false, "sent plain"},
        {"`/x` is a path", false, "sent plain"},
        {"   /me x", true, "sent as /me"},
        {"hello", false, "sent plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(slash_outcome(c.body, c.allow), c.expected) << c.body;
}

TEST(ParlenSlash, EveryCommandIsLowerCaseAndSaysWhatItDoes) {
    // Fixed sizes, so adding or moving a command needs a change here.
    EXPECT_EQ(pp::admissible_commands().size(), 11u);
    EXPECT_EQ(pp::never_sent_commands().size(), 4u);
    for (const auto& table : {pp::admissible_commands(), pp::never_sent_commands()})
        for (const auto& row : table) {
            EXPECT_TRUE(row.command.starts_with('/')) << row.command;
            // Comparing addresses proves more than a match by name: a command listed twice would
            // fail for one of its rows. It also needs both tables to be views of the storage
            // find_command() searches, since the loop copies what they return.
            EXPECT_EQ(pp::find_command(row.command), &row);
            EXPECT_FALSE(row.does.empty()) << row.command;
        }
    EXPECT_EQ(pp::find_command("/tldr")->does, pp::find_command("/summarize")->does);
    EXPECT_EQ(pp::find_command("/nope"), nullptr);
}
