// The Daemon page's decisions: where it thinks, the gateway's model list,
// the budget line's colour and the header.

#include "settings/daemon_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace tallowin::settings {
namespace {

// The size of a model whose size is not known. It is the largest value the type holds, so the
// labels must catch it before any arithmetic and show "?" instead of a number.
constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

TEST(DaemonPage, ClassifiesTheProviderText) {
    struct Case {
        const char* provider;
        ProviderChoice choice;
    };
    // Case is ignored for "auto", and a text of nothing but spaces counts as empty. Otherwise the
    // text is not trimmed: " auto" and " local" match no known word and fall through to
    // SettingsFile, as any unknown provider does.
    for (const Case c : {Case{"AUTO", ProviderChoice::Automatic}, Case{"auto", ProviderChoice::Automatic},
                         Case{"", ProviderChoice::Automatic}, Case{"   ", ProviderChoice::Automatic},
                         Case{" auto", ProviderChoice::SettingsFile}, Case{"meridel", ProviderChoice::Meridel},
                         Case{"nexary", ProviderChoice::ThisComputer}, Case{"local", ProviderChoice::ThisComputer},
                         Case{" local", ProviderChoice::SettingsFile}, Case{"anthropic", ProviderChoice::SettingsFile},
                         Case{"ollama", ProviderChoice::SettingsFile}, Case{"whatever", ProviderChoice::SettingsFile}})
        EXPECT_EQ(classify_provider(c.provider), c.choice) << '"' << c.provider << '"';
}

TEST(DaemonPage, SettingsFileLine) {
    // An empty model is worded as "its default model", so the parentheses are not left empty.
    EXPECT_EQ(settings_file_line("anthropic", ""), "Your settings file sets it up with anthropic (its default model). "
                                                   "That keeps working. Pick one above to use obrix's instead.");
    EXPECT_EQ(settings_file_line("ollama", "llama3"), "Your settings file sets it up with ollama (llama3). That keeps "
                                                      "working. Pick one above to use obrix's instead.");
}

// What the page names is what the brain runs: a brain role of its own
// decides over [ai]; "auto" there follows [ai].
TEST(DaemonPage, ThePlaceIsTheBrains) {
    struct Case {
        const char* what;
        std::string text;
        ProviderChoice choice;
        const char* provider;
        const char* model;
    };
    const std::string ollama = "[ai]\nprovider = \"ollama\"\nmodel = \"llama3.1:8b\"\n";
    // Each text goes through the real parser, so the cases also pin how [ai.roles.brain] and the
    // older [daemon] keys are read. A role that names its own provider does not inherit the [ai]
    // model: with "nexary" over an [ai] of ollama and "llama3.1:8b", the model comes out empty.
    const Case cases[] = {
        {"no role of its own", ollama, ProviderChoice::SettingsFile, "ollama", "llama3.1:8b"},
        {"its own provider and model", ollama + "[ai.roles.brain]\nprovider = \"anthropic\"\nmodel = \"claude-x\"\n",
         ProviderChoice::SettingsFile, "anthropic", "claude-x"},
        {"its own provider, so not [ai]'s model", ollama + "[ai.roles.brain]\nprovider = \"nexary\"\n",
         ProviderChoice::ThisComputer, "nexary", ""},
        {"its own model on [ai]'s provider", ollama + "[ai.roles.brain]\nmodel = \"qwen3:4b\"\n",
         ProviderChoice::SettingsFile, "ollama", "qwen3:4b"},
        {"auto follows [ai]", "[ai]\nprovider = \"meridel\"\n[ai.roles.brain]\nprovider = \"auto\"\n",
         ProviderChoice::Meridel, "meridel", ""},
        {"an older file's [daemon] keys", "[daemon]\nbrain_provider = \"ollama\"\nbrain_model = \"m\"\n",
         ProviderChoice::SettingsFile, "ollama", "m"},
    };
    for (const Case& c : cases) {
        SettingsDraft draft;
        draft.ai = ai::AiSettings::from_text(c.text);
        // The draft holds the [ai] block twice, in `ai.provider` and in `provider`, and from_text
        // gives only the first. Without this copy the two would disagree about what the file says.
        draft.provider = draft.ai.provider;
        const BrainPlace place = brain_place(draft);
        EXPECT_EQ(place.choice, c.choice) << c.what;
        EXPECT_EQ(place.provider, c.provider) << c.what;
        EXPECT_EQ(place.model, c.model) << c.what;
    }
}

// Picking a place makes the brain think there; a model picked runs where the
// brain takes its model from.
TEST(DaemonPage, APickIsWhatTheBrainRuns) {
    SettingsDraft draft;
    draft.ai = ai::AiSettings::from_text("[ai]\nprovider = \"ollama\"\nmodel = \"llama3.1:8b\"\n"
                                         "[ai.roles.brain]\nprovider = \"anthropic\"\nmodel = \"claude-x\"\n");
    draft.provider = draft.ai.provider;
    // The brain starts with a role of its own, which would go on deciding over [ai]. The pick
    // therefore has to clear that role as well as set the [ai] provider, and it drops
    // "llama3.1:8b", a model chosen for the provider before.
    choose_place(draft, ProviderChoice::ThisComputer);
    EXPECT_EQ(draft.provider.provider, "nexary");
    EXPECT_EQ(draft.provider.model, "");
    EXPECT_EQ(draft.ai.brain, ai::RoleChoice{});
    EXPECT_EQ(brain_place(draft).choice, ProviderChoice::ThisComputer);
    // With no role of its own the brain takes its model from the [ai] block, so the pick lands
    // there.
    choose_model(draft, "qwen3:4b");
    EXPECT_EQ(draft.provider.model, "qwen3:4b");
    EXPECT_EQ(brain_place(draft).model, "qwen3:4b");

    // Now the role names its own provider while [ai] names another. The pick must go into the
    // role, and the [ai] model must keep "qwen3:4b" from the step before.
    draft.ai.brain.provider = "nexary";
    draft.provider.provider = "ollama";
    choose_model(draft, "gemma3:1b");
    EXPECT_EQ(draft.ai.brain.model, "gemma3:1b");
    EXPECT_EQ(draft.provider.model, "qwen3:4b");
    EXPECT_EQ(brain_place(draft).model, "gemma3:1b");
}

TEST(DaemonPage, ModelLabels) {
    // Sizes are in decimal units, with GB starting at exactly 1'000'000'000 bytes. One byte less
    // is still shown in MB and rounds up, hence "1000 MB" for b and "1.0 GB" for c.
    const std::vector<ai::NexaryModel> models{{"a", 4'700'000'000, false}, {"b", 999'999'999, false},
                                              {"c", 1'000'000'000, true}, {"d", kUnknown, false}};
    EXPECT_EQ(model_label(models, "a"), "a · 4.7 GB");
    EXPECT_EQ(model_label(models, "b"), "b · 1000 MB");
    EXPECT_EQ(model_label(models, "c"), "c · 1.0 GB · sees pictures");
    EXPECT_EQ(model_label(models, "d"), "d · ?");
    // A name missing from the list has no size to show, so the label is the bare name.
    EXPECT_EQ(model_label(models, "gone"), "gone");
}

TEST(DaemonPage, ModelChoicesPutTheGatewaysOwnFirst) {
    // With no default named by the gateway, its choice is expected to be the smallest model: b
    // with 600 MB, not a with 2.0 GB. The unknown size of c must not win.
    ai::NexaryReady ready{"1.2", {{"a", 2'000'000'000, false}, {"b", 600'000'000, false}, {"c", kUnknown, false}}, {}};
    auto none = model_choices(ready, "");
    EXPECT_EQ(none.face, "nexary's choice (b)");
    std::vector<std::string> labels;
    for (const auto& e : none.entries) labels.push_back(e.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"nexary's choice (b)", "a · 2.0 GB", "b · 600 MB", "c · ?"}));
    // The first entry stands for an empty model, which leaves the choice to the gateway; the
    // listed models follow from index 1 in the gateway's order. An entry's value is the plain
    // model name, not the label with its size.
    EXPECT_TRUE(none.entries[0].selected);
    EXPECT_EQ(none.entries[1].value, "a");

    // The gateway's own pick wins over the smallest.
    ready.default_chat_model = "c";
    EXPECT_EQ(model_choices(ready, "").face, "nexary's choice (c)");
    // A model it does not list is shown as it is and stays selected for saving.
    auto gone = model_choices(ready, "old-model");
    EXPECT_EQ(gone.face, "old-model");
    EXPECT_TRUE(std::ranges::none_of(gone.entries, [](const auto& e) { return e.selected; }));
    auto picked = model_choices(ready, "a");
    EXPECT_EQ(picked.face, "a · 2.0 GB");
    EXPECT_TRUE(picked.entries[1].selected);

    // No default and no models leave nothing to name, so the face shows "?".
    EXPECT_EQ(model_choices(ai::NexaryReady{"1.2", {}, {}}, "").face, "nexary's choice (?)");
}

TEST(DaemonPage, GatewayLines) {
    EXPECT_EQ(gateway_line(ai::NexaryReady{"1.2", {{"a", 1, false}}, {}}), "nexary 1.2 · 1 model");
    EXPECT_EQ(gateway_line(ai::NexaryReady{"1.2", {{"a", 1, false}, {"b", 2, false}}, {}}), "nexary 1.2 · 2 models");
    EXPECT_EQ(gateway_line(ai::NexaryReady{"1.2", {}, {}}), "nexary 1.2 · 0 models");
    const ai::NexaryStatus down{ai::NexaryStatus::Kind::NotRunning, ""};
    // When the gateway is not ready the line is the status's own message, unchanged.
    EXPECT_EQ(gateway_line(down), down.message());
}

TEST(DaemonPage, ModelRowShowsWhenTheGatewayIsInPlayAndReady) {
    const std::optional<ai::NexaryState> ready = ai::NexaryReady{"1.2", {{"a", 1, false}}, {}};
    const std::optional<ai::NexaryState> down = ai::NexaryStatus{};
    struct Case {
        const char* provider;
        bool shows;
    };
    // An empty or blank provider hides the row, although classify_provider counts it as Automatic
    // just like "AUTO". The row therefore cannot be decided from that classification alone.
    for (const Case c : {Case{"AUTO", true}, Case{"nexary", true}, Case{"local", true}, Case{"", false},
                         Case{"  ", false}, Case{" local", false}, Case{"meridel", false}, Case{"anthropic", false}}) {
        EXPECT_EQ(shows_model_row(c.provider, ready), c.shows) << '"' << c.provider << '"';
        // A gateway that is not ready, or a probe that has not answered yet, hides the row
        // whatever the provider is.
        EXPECT_FALSE(shows_model_row(c.provider, down));
        EXPECT_FALSE(shows_model_row(c.provider, std::nullopt));
    }
}

TEST(DaemonPage, BudgetTurnsAmberAtEightyPercent) {
    struct Case {
        BudgetFigures figures;
        bool amber;
    };
    // The limit itself is amber: 4.0 of 5.0 is 0.80, while 3.99 of 5.0 is 0.798 and stays plain.
    // Money and hourly calls are judged apart and either one is enough, as 8 of 10 calls shows
    // with nothing spent. A cap of 0 sets no limit, so neither 1000.0 spent nor 500 calls turns
    // the line amber, and nothing is divided by zero.
    for (const Case& c : {Case{{4.0, 5.0, 0, 20}, true}, Case{{3.99, 5.0, 0, 20}, false},
                          Case{{1000.0, 0, 0, 0}, false}, Case{{0, 5.0, 8, 10}, true}, Case{{0, 5.0, 7, 10}, false},
                          Case{{0, 0, 500, 0}, false}})
        EXPECT_EQ(budget_is_amber(c.figures), c.amber)
            << c.figures.spent_usd << "/" << c.figures.daily_cap_usd << " " << c.figures.calls_this_hour << "/"
            << c.figures.hourly_cap;
}

TEST(DaemonPage, HeaderNamesThePersonaUnlessItIsTheDaemonItself) {
    struct Case {
        std::optional<std::string> name;
        const char* title;
    };
    // The name is trimmed before it is shown or judged, so a blank one counts as none. "daemon"
    // and "obrix daemon" are matched without regard to case, since the title would otherwise say
    // the same thing twice.
    for (const Case& c : {Case{std::nullopt, "your OBRIX Daemon"}, Case{"  ", "your OBRIX Daemon"},
                          Case{"DaEmOn", "your OBRIX Daemon"}, Case{"obrix daemon", "your OBRIX Daemon"},
                          Case{" Pim ", "Pim · your OBRIX Daemon"}})
        EXPECT_EQ(daemon_title(c.name), c.title) << c.name.value_or("(none)");
}

TEST(DaemonPage, GateNoteNamesAModelOnThisComputer) {
    ai::AiSettings local;
    // The braces hold provider, model and endpoint in that order. The provider decides the
    // wording: ollama counts as this computer even with no endpoint given.
    local.gate = {std::string("ollama"), std::string("tiny"), {}};
    EXPECT_EQ(gate_note(local), "// before it checks in on its own, a quick look with a small model on this computer "
                                "decides whether it's worth it.");
    ai::AiSettings remote;
    remote.gate = {std::string("anthropic"), std::string("haiku"), {}};
    EXPECT_EQ(gate_note(remote), "// before it checks in on its own, a quick look decides whether it's worth it.");
    ai::AiSettings off;
    // "none" names no model here, so the note must not speak of one on this computer.
    off.gate = {std::string("none"), {}, {}};
    EXPECT_EQ(gate_note(off), "// before it checks in on its own, a quick look decides whether it's worth it.");
}

} // namespace
} // namespace tallowin::settings
