#include "daemon/turn/actions.hpp"

#include "daemon/tile/rows.hpp"
#include "daemon/turn/tests/fake_plugins.hpp"
#include "daemon/turn/titles.hpp"
#include "plugins/torvane/plugin.hpp"

#include <gtest/gtest.h>

namespace tallowin::daemon {
namespace {

using testing::fake_set;
using testing::read_verb;
using testing::write_verb;

ProposedAction button(ActionKind kind, std::string label, std::optional<ToolCall> tool = std::nullopt) {
    ProposedAction a;
    a.id = new_uuid_v4();
    a.kind = kind;
    a.label = std::move(label);
    a.tool = std::move(tool);
    return a;
}
ToolCall write(std::string path, std::string contents = "x") {
    return ToolCall{WriteFile{std::move(path), std::move(contents), std::nullopt}};
}

std::vector<std::string> labels(const PreparedActions& p) {
    std::vector<std::string> out;
    for (const auto& a : p.actions) out.push_back(a.label);
    return out;
}

TEST(PrepareActions, Labels) {
    struct Case {
        std::string name;
        std::vector<ProposedAction> actions;
        std::vector<std::string> want;
    };
    const std::string long_caption = "never   mind,\tthis is a caption that runs well past forty characters";
    const std::vector<Case> cases{
        {"only dismiss buttons keep their captions",
         {button(ActionKind::Dismiss, long_caption), button(ActionKind::Dismiss, " ")},
         {"⨯ never mind, this is a caption that runs …", "⨯"}},
        {"a dismiss beside a tool",
         {button(ActionKind::Affirm, "go", ToolCall{Now{}}), button(ActionKind::Dismiss, "nah")},
         {"go", "Don't run"}},
        {"self kinds keep the caption or take the short label",
         {button(ActionKind::Affirm, "", ToolCall{Now{}}), button(ActionKind::Custom, "show list", ToolCall{ListSchedule{}})},
         {short_label(ToolCall{Now{}}), "show list"}},
        {"look kinds show the call's title",
         {button(ActionKind::Affirm, "trust me", ToolCall{ReadFile{"/etc/hosts", std::nullopt}})},
         {title(ToolCall{ReadFile{"/etc/hosts", std::nullopt}})}},
        {"equal card labels are numbered, the self caption is not",
         {button(ActionKind::Affirm, "a", write("/w/a.txt")), button(ActionKind::Affirm, "b", write("/w/a.txt", "y")),
          button(ActionKind::Affirm, short_label(write("/w/a.txt")), ToolCall{Now{}})},
         {short_label(write("/w/a.txt")) + " (1)", short_label(write("/w/a.txt")) + " (2)", short_label(write("/w/a.txt"))}},
    };
    for (const auto& c : cases) {
        const auto prepared = prepare_actions(c.actions, {}, "/w");
        EXPECT_EQ(labels(prepared), c.want) << c.name;
        ASSERT_EQ(prepared.actions.size(), c.actions.size()) << c.name;
    }
    // The dismiss caption is cut at 40 characters behind the mark.
    const auto only = prepare_actions({button(ActionKind::Dismiss, long_caption)}, {}, std::nullopt);
    EXPECT_EQ(tile::char_count(only.actions[0].label), 2u + 40u + 1u);
}

TEST(PrepareActions, FolderAndConsentByClass) {
    const auto prepared =
        prepare_actions({button(ActionKind::Affirm, "r", ToolCall{ReadFile{"a.txt", std::nullopt}}),
                         button(ActionKind::Affirm, "t", ToolCall{OpenTab{}}), button(ActionKind::Affirm, "n", ToolCall{Now{}}),
                         button(ActionKind::Dismiss, "no")},
                        {}, "/w");
    EXPECT_EQ(prepared.consent, "");
    EXPECT_EQ(prepared.actions[0].cwd, std::optional<std::optional<std::string>>("/w"));
    EXPECT_EQ(prepared.actions[1].cwd, std::optional<std::optional<std::string>>("/w"));
    EXPECT_FALSE(prepared.actions[2].cwd);
    EXPECT_FALSE(prepared.actions[3].cwd);

    const auto carded = prepare_actions({button(ActionKind::Affirm, "w", write("/w/a.txt"))}, {}, "/w");
    EXPECT_EQ(carded.actions[0].cwd, std::optional<std::optional<std::string>>("/w"));
    EXPECT_TRUE(carded.consent.starts_with("▸ " + carded.actions[0].label + "\n")) << carded.consent;
}

TEST(PrepareActions, ConsentIsClippedPast6000Characters) {
    // A write card grows one for one with its text between 100 and 300
    // characters, so the sizes below land the whole consent on 6,000 exactly.
    auto path = [](std::size_t i) { return "/w/f" + std::string(1, static_cast<char>('A' + i / 26)) +
                                           std::string(1, static_cast<char>('a' + i % 26)); };
    auto actions_of = [&](const std::vector<std::size_t>& sizes) {
        std::vector<ProposedAction> out;
        for (std::size_t i = 0; i < sizes.size(); ++i)
            out.push_back(button(ActionKind::Affirm, "w", write(path(i), std::string(sizes[i], 'a'))));
        return out;
    };
    const std::size_t fixed = tile::char_count(prepare_actions(actions_of({100}), {}, "/w").consent) - 100;
    ASSERT_EQ(tile::char_count(prepare_actions(actions_of({101}), {}, "/w").consent), fixed + 101);
    std::vector<std::size_t> sizes;
    for (std::size_t k = 1; k < 100 && sizes.empty(); ++k) {
        const std::size_t overhead = k * fixed + 2 * (k - 1);
        if (overhead >= 6'000) break;
        const std::size_t need = 6'000 - overhead;
        if (need < 100 * k || need >= 300 * k) continue;
        sizes.assign(k, need / k);
        sizes.back() += need % k;
    }
    ASSERT_FALSE(sizes.empty());
    const std::string mark = "\n[preview clipped — more fields than fit]";
    const auto whole = prepare_actions(actions_of(sizes), {}, "/w").consent;
    EXPECT_EQ(tile::char_count(whole), 6'000u);
    EXPECT_FALSE(whole.ends_with(mark));
    ++sizes.back();
    const auto over = prepare_actions(actions_of(sizes), {}, "/w").consent;
    EXPECT_TRUE(over.ends_with(mark));
    EXPECT_EQ(tile::char_count(over), 6'000 + tile::char_count(mark));
}

// A button for a verb no plug-in offers is left out, with the refusal the
// model is told, and the card carries nothing of it.
TEST(PrepareActions, AnUnknownVerbGetsNoButtonAndNoCard) {
    auto fake = fake_set("briskel", {read_verb("briskel.issue", "{key}"), write_verb("briskel.issue_move", "{key, to}")});
    const ToolCall unknown{Plugin{"briskel.Issue", base::json::Value::object()}};
    const auto prepared = prepare_actions({button(ActionKind::Affirm, "look", unknown),
                                           button(ActionKind::Affirm, "move", ToolCall{Plugin{"briskel.issue_move", {}}}),
                                           button(ActionKind::Dismiss, "no")},
                                          {fake.set.get(), {}}, "/w");
    EXPECT_EQ(labels(prepared), (std::vector<std::string>{"Run briskel.issue_move", "Don't run"}));
    ASSERT_EQ(prepared.unknown.size(), 1u);
    EXPECT_EQ(prepared.unknown[0].first.as<Plugin>()->tool, "briskel.Issue");
    EXPECT_EQ(prepared.unknown[0].second,
              "briskel.Issue: unknown tool `briskel.Issue` — briskel has: briskel.issue, briskel.issue_move");
    EXPECT_EQ(prepared.consent.find("briskel.Issue"), std::string::npos) << prepared.consent;
}

// A call whose arguments its plug-in refuses without asking the service gets
// no card: the click could only refuse it, so the model hears why at once.
TEST(PrepareActions, ACallWhoseArgumentsCannotRunGetsNoCard) {
    std::vector<std::unique_ptr<plugins::Plugin>> list;
    list.push_back(std::make_unique<plugins::torvane::TorvanePlugin>(plugins::torvane::TorvanePlugin::Options{
        .client = [] { return std::shared_ptr<const hub::HubClient>(); }}));
    const plugins::PluginSet set(std::move(list));
    const auto call = [](std::string run) {
        auto args = base::json::Value::object();
        args.set("agent", "Scout");
        args.set("run", std::move(run));
        return ToolCall{Plugin{"torvane.run_cancel", std::move(args)}};
    };
    const auto prepared = prepare_actions({button(ActionKind::Affirm, "stop it", call("r-77")),
                                           button(ActionKind::Affirm, "stop that", call("6f1c2b7a-11aa-4a2b-9c3d-0123456789ab"))},
                                          {&set, {}}, "/w");
    EXPECT_EQ(labels(prepared), (std::vector<std::string>{"Run torvane.run_cancel"}));
    ASSERT_EQ(prepared.unknown.size(), 1u);
    EXPECT_TRUE(prepared.unknown[0].second.starts_with("torvane.run_cancel: `run` must be a UUID"))
        << prepared.unknown[0].second;
    EXPECT_EQ(prepared.consent.find("r-77"), std::string::npos) << prepared.consent;
}

TEST(FillCheckoutArgs, CompletesForgeCallsAndPinsANewVibesBranchAndHead) {
    auto fake = fake_set("kilnor", {write_verb("kilnor.vibe_create", "{repo?, title, branch?, head?}"),
                                    read_verb("kilnor.tree", "{repo?, path?}")});
    const std::string head_b(40, 'b'), head_c(40, 'c'), head_d(40, 'd');
    const CompletionContext context{
        fake.set.get(), [&](std::string_view folder, const std::optional<std::string>& branch) -> std::optional<Checkout> {
            if (folder == "/detached") return Checkout{"owner/name", std::nullopt, head_d, "https://m.example"};
            if (folder != "/src/app") return std::nullopt;
            return Checkout{"owner/name", "b", branch == std::optional<std::string>("c") ? head_c : head_b,
                            "https://m.example"};
        }};
    auto plugin_call = [](std::string verb, std::string_view args) {
        return ToolCall{Plugin{std::move(verb), args.empty() ? base::json::Value{} : *base::json::parse(args)}};
    };
    auto args_of = [](const ToolCall& call) { return base::json::write(call.as<Plugin>()->args); };
    struct Case {
        std::string verb;
        std::string args;
        std::optional<std::string> folder;
        std::string want;
    };
    const std::string b = R"("branch":"b","head":")" + head_b + R"(")";
    for (const Case& c : std::vector<Case>{
             {"kilnor.vibe_create", "", "/src/app", R"({"repo":"owner/name",)" + b + "}"},
             {"kilnor.vibe_create", R"({"repo":null})", "/src/app", R"({"repo":"owner/name",)" + b + "}"},
             // A named repository that is the checkout's still takes its branch and head.
             {"kilnor.vibe_create", R"({"repo":" Owner/Name ","title":"t"})", "/src/app",
              R"({"repo":" Owner/Name ","title":"t",)" + b + "}"},
             {"kilnor.vibe_create", R"({"repo":"https://m.example/kilnor/git/owner/name"})", "/src/app",
              R"({"repo":"https://m.example/kilnor/git/owner/name",)" + b + "}"},
             {"kilnor.vibe_create", R"({"repo":"owner/other"})", "/src/app", R"({"repo":"owner/other"})"},
             // A branch the model named gets that branch's head.
             {"kilnor.vibe_create", R"({"branch":"refs/heads/c"})", "/src/app",
              R"({"branch":"refs/heads/c","repo":"owner/name","head":")" + head_c + R"("})"},
             {"kilnor.vibe_create", R"({"head":")" + head_d + R"("})", "/src/app",
              R"({"head":")" + head_d + R"(","repo":"owner/name","branch":"b"})"},
             {"kilnor.vibe_create", "", "/detached", R"({"repo":"owner/name","head":")" + head_d + R"("})"},
             {"kilnor.vibe_create", R"({"vibe":"v1"})", "/src/app", R"({"vibe":"v1"})"},
             {"kilnor.vibe_create", "", "/elsewhere", "{}"},
             {"kilnor.vibe_create", "", std::nullopt, "{}"},
             {"kilnor.tree", "", "/src/app", R"({"repo":"owner/name"})"},
             {"kilnor.tree", R"({"repo":"owner/other"})", "/src/app", R"({"repo":"owner/other"})"},
             {"kilnor.unknown", "", "/src/app", "null"}})
        EXPECT_EQ(args_of(fill_checkout_args(plugin_call(c.verb, c.args), context, c.folder)), c.want)
            << c.verb << " " << c.args << " in " << c.folder.value_or("no folder");
    // A forge button in a checkout: the card and the stored call carry the repository, branch and head.
    const auto prepared = prepare_actions(
        {button(ActionKind::Affirm, "make it", plugin_call("kilnor.vibe_create", R"({"repo":"owner/name"})"))}, context,
        "/src/app");
    EXPECT_EQ(prepared.actions[0].label, "Run kilnor.vibe_create");
    EXPECT_EQ(args_of(*prepared.actions[0].tool), R"({"repo":"owner/name",)" + b + "}");
    EXPECT_NE(prepared.consent.find("branch: b"), std::string::npos) << prepared.consent;
    EXPECT_NE(prepared.consent.find("head: " + head_b), std::string::npos) << prepared.consent;
}

} // namespace
} // namespace tallowin::daemon
