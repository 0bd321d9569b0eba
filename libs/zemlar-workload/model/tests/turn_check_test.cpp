/*
 * Checks the rules a chat turn has to meet before it is sent, and which problem is named when
 * several are present. Each table row starts from a valid turn, changes it with a small function
 * and compares the verdict with the expected text. Most limits appear as a pair, the largest value
 * that passes and the smallest that does not. A last test covers the clipping of long names in
 * messages.
 */
#include "zemlar-workload/model/turn_check.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zemlar_workload::model {
namespace {

// The defaults form a valid turn, as the "plain turn" row shows, so a case only has to state what
// it changes.
struct TurnShape {
    std::string model = "device/m";
    std::vector<ChatMessage> messages{
        {.role = "user", .content = "hi", .tool_calls = {}, .tool_call_id = {}, .images = {}}};
    std::vector<ChatToolSpec> tools;
    std::vector<std::pair<std::string, std::string>> options;
};

// Gives "ok" or the code and message joined as "code: message", so one string comparison covers
// both parts.
std::string turn_verdict(const TurnShape& t) {
    auto r = check_turn({.model = t.model, .messages = t.messages, .tools = t.tools, .options = t.options});
    return r ? "ok" : r.error().code + ": " + r.error().message;
}

ChatMessage turn_message(std::string role, std::string content = "x") {
    return {.role = std::move(role), .content = std::move(content), .tool_calls = {}, .tool_call_id = {}, .images = {}};
}

// `description` is a length in bytes, which lets a case set the size of a tool exactly.
ChatToolSpec turn_tool(std::string name, size_t description = 0) {
    return {.name = std::move(name), .description = std::string(description, 'd'), .parameters = {}};
}

TEST(TurnCheck, TheFirstProblemInOrderIsTheAnswer) {
    struct Case {
        std::string name;
        std::function<void(TurnShape&)> shape;
        std::string want;
    };
    // Names quoted in a refusal are cut and marked with an ellipsis: a role after 32 characters, a
    // tool name after 64. An id made only of blanks counts as no id, and the wide space U+3000 is
    // a blank too. Role names are case-sensitive, so "User" is refused.
    const std::vector<Case> cases = {
        {"plain turn", [](TurnShape&) {}, "ok"},
        {"id of spaces", [](TurnShape& t) { t.model = " \t\u3000 "; }, "model_invalid: a turn has to name a model"},
        {"id of 256 bytes", [](TurnShape& t) { t.model = std::string(256, 'm'); }, "ok"},
        {"id of 257 bytes", [](TurnShape& t) { t.model = std::string(257, 'm'); },
         "model_invalid: a model id is at most 256 bytes"},
        {"no messages", [](TurnShape& t) { t.messages.clear(); }, "model_invalid: a turn needs at least one message"},
        {"512 messages", [](TurnShape& t) { t.messages.assign(512, turn_message("user")); }, "ok"},
        {"513 messages", [](TurnShape& t) { t.messages.assign(513, turn_message("user")); },
         "model_too_large: a turn may carry 512 messages; this one has 513"},
        {"65 tools",
         [](TurnShape& t) {
             // The names differ, t0 to t64, so the count is the only rule broken.
             for (int i = 0; i < 65; ++i)
                 t.tools.push_back(turn_tool("t" + std::to_string(i)));
         },
         "model_too_large: a turn may offer 64 tools; this one offers 65"},
        {"role User", [](TurnShape& t) { t.messages[0].role = "User"; },
         "model_invalid: `User` is not a role; use system, user, assistant or tool"},
        {"role of 40 characters", [](TurnShape& t) { t.messages[0].role = std::string(40, 'r'); },
         "model_invalid: `" + std::string(32, 'r') + "…` is not a role; use system, user, assistant or tool"},
        {"tool message with id and images",
         [](TurnShape& t) {
             // The id satisfies the rule for tool messages, which leaves the images as the only
             // problem.
             t.messages[0] = turn_message("tool");
             t.messages[0].tool_call_id = "c1";
             t.messages[0].images = {{1, 2}};
         },
         "model_invalid: only a user turn may carry images"},
        {"tool message with images, no id",
         [](TurnShape& t) {
             // Two rules are broken here, and the missing id is named before the images.
             t.messages[0] = turn_message("tool");
             t.messages[0].images = {{1, 2}};
         },
         "model_invalid: a tool message has to say which call it answers"},
        {"user answering a call", [](TurnShape& t) { t.messages[0].tool_call_id = "c1"; },
         "model_invalid: only a tool message answers a call"},
        {"user making calls",
         [](TurnShape& t) { t.messages[0].tool_calls = {{.id = "c", .name = "n", .arguments = "{}"}}; },
         "model_invalid: only an assistant turn makes tool calls"},
        {"assistant with images",
         [](TurnShape& t) {
             // An assistant may not carry images either, so the rule is not special to tool
             // messages.
             t.messages[0] = turn_message("assistant");
             t.messages[0].images = {{1}};
         },
         "model_invalid: only a user turn may carry images"},
        {"text of 1 MiB over two roles",
         [](TurnShape& t) {
             // 1,048,000 + 576 = 1,048,576 bytes, exactly the limit, which is counted over all
             // messages whatever their role.
             t.messages = {turn_message("system", std::string(1'048'000, 's')),
                           turn_message("user", std::string(576, 'u'))};
         },
         "ok"},
        {"text of 1 MiB and a byte",
         [](TurnShape& t) { t.messages = {turn_message("assistant", std::string(1'048'577, 'a'))}; },
         "model_too_large: a turn may carry 1048576 bytes of text; this one has 1048577"},
        {"images of 8 MiB", [](TurnShape& t) { t.messages[0].images = {std::vector<uint8_t>(8'388'608)}; }, "ok"},
        {"images of 8 MiB and a byte",
         [](TurnShape& t) {
             // The first image alone would fit; the sum, 8,388,608 + 1, is what goes over.
             t.messages[0].images = {std::vector<uint8_t>(8'388'608), std::vector<uint8_t>(1)};
         },
         "model_too_large: a turn may carry 8388608 bytes of images; this one has 8388609"},
        {"a bad role before too much text",
         [](TurnShape& t) {
             // The first message already has too much text, yet the third one's role is reported:
             // the roles of all messages are checked before the text total counts.
             t.messages = {turn_message("user", std::string(1'048'577, 'u')), turn_message("user"),
                           turn_message("bot")};
         },
         "model_invalid: `bot` is not a role; use system, user, assistant or tool"},
        {"tool get-time_2", [](TurnShape& t) { t.tools = {turn_tool("get-time_2")}; }, "ok"},
        {"tool get time", [](TurnShape& t) { t.tools = {turn_tool("get time")}; },
         "model_invalid: `get time` is not a tool name; use letters, digits, `_` and `-`, at most 64"},
        {"tool of 65 bytes", [](TurnShape& t) { t.tools = {turn_tool(std::string(65, 'n'))}; },
         "model_invalid: `" + std::string(64, 'n') +
             "…` is not a tool name; use letters, digits, `_` and `-`, at most 64"},
        {"tool with a non-ASCII letter", [](TurnShape& t) { t.tools = {turn_tool("zeit_ä")}; },
         "model_invalid: `zeit_ä` is not a tool name; use letters, digits, `_` and `-`, at most 64"},
        {"a tool twice",
         [](TurnShape& t) {
             // The descriptions differ, so tools are the same when their names are.
             t.tools = {turn_tool("t"), turn_tool("t", 5)};
         },
         "model_invalid: the tool t is offered twice"},
        {"tool of 16 KiB", [](TurnShape& t) { t.tools = {turn_tool("t", 16'383)}; }, "ok"},
        {"tool of 16 KiB and a byte", [](TurnShape& t) { t.tools = {turn_tool("t", 16'384)}; },
         "model_too_large: the tool t is 16385 bytes; a tool may be 16384"},
        {"16 options",
         [](TurnShape& t) {
             // The same key sixteen times passes, so options, unlike tools, may repeat a name.
             t.options.assign(16, {"seed", "1"});
         },
         "ok"},
        {"17 options",
         [](TurnShape& t) {
             t.options.assign(17, {"seed", "1"});
         },
         "model_too_large: a turn may carry 16 options; this one has 17"},
        {"option of 1,024 bytes",
         [](TurnShape& t) {
             // Key and value count together: 1 + 1,023 = 1,024 bytes.
             t.options = {{"k", std::string(1'023, 'v')}};
         },
         "ok"},
        {"option of 1,025 bytes",
         [](TurnShape& t) {
             // 40 + 985 = 1,025 bytes, one over. The key is also longer than 32 characters, so the
             // message shows it cut.
             t.options = {{std::string(40, 'k'), std::string(985, 'v')}};
         },
         "model_too_large: the option " + std::string(32, 'k') + "… is longer than 1024 bytes"},
    };
    // Each case gets a new shape, so no change leaks into the next one.
    for (const auto& c : cases) {
        TurnShape t;
        c.shape(t);
        EXPECT_EQ(turn_verdict(t), c.want) << c.name;
    }
}

TEST(TurnCheck, ClippingCountsCharactersNotBytes) {
    // These letters take two bytes each in UTF-8, so this text has 6 bytes but 3 characters and
    // stays whole.
    EXPECT_EQ(clip_chars("äöü", 3), "äöü");
    // Four characters against a limit of three: the first three stay, and the ellipsis comes on
    // top of the limit.
    EXPECT_EQ(clip_chars("äöüß", 3), "äöü…");
    // first_chars cuts the same way but adds no ellipsis.
    EXPECT_EQ(first_chars("äöüß", 2), "äö");
}

} // namespace
} // namespace zemlar_workload::model
