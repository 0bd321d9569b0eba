#include "daemon/tools/cards.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::daemon::tools {
namespace {

const VerbLookup kNoVerbs = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')) + 1; }

TEST(Cards, WriteFileListsAtMostTenFiles) {
    WriteFile call;
    call.files.emplace();
    for (int i = 0; i < 12; ++i) call.files->push_back({"f" + std::to_string(i), "x"});
    const auto card = render_call_card(ToolCall{call}, kNoVerbs, "/w");
    EXPECT_EQ(line_count(card), 11u);
    EXPECT_TRUE(card.ends_with("\n  … and 2 more files")) << card;

    const auto chars = render_call_card(ToolCall{WriteFile{"a.txt", "é€", std::nullopt}}, kNoVerbs, "/w");
    EXPECT_TRUE(chars.starts_with("  writes a.txt (2 chars):")) << chars;
}

TEST(Cards, PathWarnings) {
    struct Case {
        const char* path;
        std::optional<std::string> folder;
        const char* want;
    };
    const Case cases[] = {
        {".env", "/w", " ⚠ a hidden file or folder"},
        {"src/.git/config", "/w", " ⚠ a hidden file or folder"},
        {"~/.ssh/config", std::nullopt, " ⚠ a hidden file or folder, outside the working directory"},
        {"a/../b", "/w", " ⚠ outside the working directory"},
        {"C:\\Windows\\x", "C:\\work", " ⚠ outside the working directory"},
        {"C:/Windows/x", "C:\\work", " ⚠ outside the working directory"},
        {"C:\\work\\notes.txt", "C:\\work", ""},
        {"/w/inside.txt", "/w", ""},
        {"./a", "/w", ""},
        {".", std::nullopt, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(path_warnings(c.path, c.folder), c.want) << c.path;
}

TEST(Cards, TerminalHidesSecretsAndShowsDefaults) {
    Terminal t;
    t.command = "make";
    EXPECT_TRUE(render_call_card(ToolCall{t}, kNoVerbs, std::nullopt)
                    .ends_with("runs in your home directory: make\n  shell: sh · timeout 60s"));
    t.env = std::map<std::string, std::string>{{"B", "2"}, {"A", "1"}, {"API_TOKEN", "x"}};
    const auto card = render_call_card(ToolCall{t}, kNoVerbs, std::nullopt);
    EXPECT_NE(card.find("A=1 API_TOKEN=•••• B=2"), std::string::npos) << card;
    EXPECT_EQ(card.find("=x"), std::string::npos);
}

TEST(Cards, PluginArguments) {
    auto args = [](std::initializer_list<std::pair<const char*, base::json::Value>> members) {
        base::json::Value v = base::json::Value::object();
        for (const auto& [k, value] : members) v.set(k, value);
        return v;
    };
    const auto unknown = render_call_card(ToolCall{Plugin{"x.y", args({{"zeta", 1}, {"repo", "x/y"}})}}, kNoVerbs, {});
    EXPECT_EQ(line_count(unknown), 3u) << unknown;
    EXPECT_TRUE(unknown.starts_with("  ⚠ `x.y` is not a tool any plugin offers — running it will fail\n  repo:"));

    const VerbLookup verbs = [](std::string_view) -> std::optional<std::string> { return "{repo, branch?}"; };
    const auto extra = render_call_card(
        ToolCall{Plugin{"k.v", args({{"branch", "b"}, {"repo", "r"}, {"extra", ""}})}}, verbs, {});
    EXPECT_LT(extra.find("repo:"), extra.find("branch:"));
    EXPECT_NE(extra.find("  ⚠ 1 argument not in `k.v`'s documented arguments:\n    extra: \"\""), std::string::npos)
        << extra;
    for (const auto& a : {base::json::Value(), base::json::Value::object()})
        EXPECT_EQ(render_call_card(ToolCall{Plugin{"k.v", a}}, verbs, {}), "  (no arguments)");
}

TEST(Cards, ArgumentNamesOfASchema) {
    using V = std::vector<std::string>;
    EXPECT_EQ(args_schema_names("{repo?, ref?, path?}"), (V{"repo", "ref", "path"}));
    EXPECT_EQ(args_schema_names("{action: create|apply|cancel, chain?: uuid, title?, vibes?: [vibe ids, in merge order]}"),
              (V{"action", "cancel", "chain", "uuid", "title", "vibes", "ids"}));
    EXPECT_EQ(args_schema_names("{since?: instant, date or span (24h, 7d), limit?}"),
              (V{"since", "instant", "span", "limit"}));
}

TEST(Cards, ScheduleCards) {
    EXPECT_EQ(schedule_card_text("at 9", "REMINDER", "stretch", nullptr, std::nullopt, kNoVerbs, {}),
              "  schedules a reminder at 9: stretch");
    EXPECT_TRUE(schedule_card_text("at 9", "tool", std::nullopt, nullptr, std::nullopt, kNoVerbs, {})
                    .ends_with("(none given — it will fail)"));
}

} // namespace
} // namespace tallowin::daemon::tools
