/*
 * Checks the path from a brain's reply to a persona draft in three stages: cutting the JSON object
 * out of the text, reading and cleaning its fields, and running the whole job. The first two
 * stages are pure functions fed with literal replies. The job tests replace the hooks with lambdas
 * and a scripted brain, then read the messages back from a real channel, where a progress line
 * comes first and the result or failure second.
 */
#include "daemon/persona/draft.hpp"
#include "daemon/persona/tests/fakes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::daemon::persona {
namespace {

using test_support::FakeBrain;
using test_support::Listener;

// One reply and the object expected from it; nullopt means that none may be found.
struct ObjectCase {
    const char* what;
    std::string reply;
    std::optional<std::string> object;
};

TEST(PersonaDraftObject, FindsTheFirstBalancedObject) {
    // The scan commits to the first opening brace. In "never closed" the inner {"b": 1} is
    // balanced, yet the result is none, because the search does not start again at a later brace.
    // In "bracketed word first" the text {maybe} wins over the real JSON behind it; the function
    // balances braces and does not check that the content parses.
    const std::vector<ObjectCase> cases = {
        {"fenced", "```json\n{\"a\": 1}\n```", R"({"a": 1})"},
        {"inside prose", "Sure! {\"a\": {\"b\": 2}} Hope that helps. {\"c\": 3}", R"({"a": {"b": 2}})"},
        {"brace inside a string", R"(x {"id": "uses {braces} and }"} y)", R"({"id": "uses {braces} and }"})"},
        {"escaped quote inside a string", R"({"id": "say \"}\" twice"} tail)", R"({"id": "say \"}\" twice"})"},
        {"bracketed word first", "{maybe} then {\"real\": 1}", "{maybe}"},
        {"never closed", R"(here {"a": {"b": 1})", std::nullopt},
        {"no brace", "no json at all", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = find_json_object(c.reply);
        // Presence is asserted before the text is compared, so the expected object is dereferenced
        // only when both sides have one.
        ASSERT_EQ(found.has_value(), c.object.has_value()) << c.what;
        if (found) {
            EXPECT_EQ(*found, *c.object) << c.what;
        }
    }
}

// A reply that must be refused and the start of its reason. Where the reason goes on with detail
// that these tests do not pin, the start ends in a space.
struct FailureCase {
    const char* what;
    std::string reply;
    std::string reason_start;
};

TEST(PersonaDraftRead, RefusesRepliesWithoutAUsableDraft) {
    const std::string kEmptyIdentity =
        "the model's draft left who the persona is empty, so nothing was filled in; draft again or write it yourself";
    // Shows where leniency stops. An unclosed object counts as no object rather than bad JSON,
    // since the cut happens before the parse. A null traits member refuses the whole draft,
    // although a null value of a single trait is just dropped. A repeated name is refused too,
    // while a repeated trait keeps its last value. An identity of spaces, newlines and tabs is as
    // empty as a missing one.
    const std::vector<FailureCase> cases = {
        {"bracketed word before the object", R"({maybe} here it is: {"identity_md": "I am."})", "bad draft JSON: "},
        {"no closing brace", R"({"identity_md": "I am.")", "no JSON object in reply"},
        {"no object at all", "I cannot help with that.", "no JSON object in reply"},
        {"blank identity", "{\"name\": \"Ada\", \"identity_md\": \" \\n \\t\", \"traits\": {\"blunt\": 0.5}}",
         kEmptyIdentity},
        {"no identity", R"({"name": "Ada"})", kEmptyIdentity},
        {"traits null", R"({"identity_md": "I am.", "traits": null})", "bad draft JSON: "},
        {"name twice", R"({"identity_md": "I am.", "name": "A", "name": "B"})", "bad draft JSON: "},
        {"name not a string", R"({"identity_md": "I am.", "name": 3})", "bad draft JSON: "},
    };
    for (const auto& c : cases) {
        auto draft = read_draft(c.reply);
        ASSERT_FALSE(draft.has_value()) << c.what;
        EXPECT_TRUE(draft.error().starts_with(c.reason_start)) << c.what << ": " << draft.error();
        // A start such as "bad draft JSON: " must be followed by the actual cause, so the full
        // reason has to be longer than the start itself.
        if (c.reason_start.back() == ' ') {
            EXPECT_GT(draft.error().size(), c.reason_start.size()) << c.what;
        }
    }
}

TEST(PersonaDraftRead, OnlyAnIdentityGivesTheStandInNameAndSubject) {
    // The identity is the one field a draft cannot do without. Its outer blanks are trimmed, a
    // missing name becomes "Persona", and the missing subject then takes that name.
    auto draft = read_draft("```\n{\"identity_md\": \"  I keep releases calm.\\n\"}\n```");
    ASSERT_TRUE(draft.has_value()) << draft.error();
    EXPECT_EQ(draft->identity_md, "I keep releases calm.");
    EXPECT_EQ(draft->name, "Persona");
    EXPECT_EQ(draft->sprite_subject, "Persona");
    EXPECT_TRUE(draft->traits.empty());
}

TEST(PersonaDraftRead, SubjectFallsBackToTheTrimmedName) {
    // The blank subject falls back to the name after trimming, so it becomes "Ada" and not "  Ada
    // ".
    auto draft = read_draft(R"({"identity_md": "I am.", "name": "  Ada ", "sprite_subject": "   "})");
    ASSERT_TRUE(draft.has_value()) << draft.error();
    EXPECT_EQ(draft->name, "Ada");
    EXPECT_EQ(draft->sprite_subject, "Ada");
}

TEST(PersonaDraftRead, TraitsAreClampedFilteredAndSortedByName) {
    // Numbers outside the range move to its nearest end: -3 and 0.0 become 0.05, while 7, 1 and
    // 1.0 become 0.95. The value 0.05 is on the edge and stays. Strings, booleans, nulls, arrays
    // and objects are dropped without failing the draft, and so is the unknown member "extra". Of
    // the two "blunt" values the later 0.3 wins.
    auto draft = read_draft(R"({"identity_md": "I am.", "extra": [1, {"x": null}], "traits": {
        "urgency": 0.5, "playful": -3, "perfectionist": 0.0, "helpful": 7, "frustration": 1.0,
        "focus": 0.05, "curious": 1, "confidence": "high", "blunt": 0.2, "blunt": 0.3,
        "sarcasm": 0.4, "calm": true, "grit": null, "zeal": [0.5], "wit": {"a": 1}}})");
    ASSERT_TRUE(draft.has_value()) << draft.error();
    // In ascending name order, unlike the reply, because the comparison covers the order of the
    // pairs too.
    const std::vector<std::pair<std::string, float>> expected = {
        {"blunt", 0.3F}, {"curious", 0.95F}, {"focus", 0.05F}, {"frustration", 0.95F}, {"helpful", 0.95F},
        {"perfectionist", 0.05F}, {"playful", 0.05F}, {"sarcasm", 0.4F}, {"urgency", 0.5F},
    };
    EXPECT_EQ(draft->traits, expected);
}

TEST(PersonaDraftJob, SendsOneProgressLineThenTheDraft) {
    auto brain = std::make_shared<FakeBrain>(std::string(
        R"(Here you go: {"name": "Quill", "identity_md": "I ship carefully.", "sprite_subject": "a quill", "traits": {"focus": 0.8}})"));
    // The missing_model hook stays an empty function here, so the job has to check it before
    // calling it.
    DraftHooks hooks{.client_for = [brain](ai::AiRole) { return std::optional<std::shared_ptr<ai::LlmClient>>(brain); },
                     .describe = [](ai::AiRole) { return std::string("anthropic / brain-model"); }};
    Listener listener;
    // The leading blank lines must reach the request untouched; the last check of this test
    // compares against this same text.
    const std::string description = "\n\n  a calm release manager";
    run_draft(hooks, description, listener.sender());

    auto events = listener.take();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(std::get<event::Progress>(events[0]).line, "asking anthropic / brain-model to draft a persona…");
    const auto& drafted = std::get<event::Drafted>(events[1]).draft;
    EXPECT_EQ(drafted.name, "Quill");
    EXPECT_EQ(drafted.sprite_subject, "a quill");
    // One repaint for each of the two messages.
    EXPECT_EQ(*listener.repaints, 2);

    const auto requests = brain->requests();
    // A single call: the job does not ask again.
    ASSERT_EQ(requests.size(), 1U);
    const auto& request = requests[0];
    EXPECT_EQ(request.model, "brain-model");
    EXPECT_EQ(request.timeout, std::chrono::seconds(180));
    EXPECT_EQ(request.max_tokens, 0);
    EXPECT_FLOAT_EQ(request.temperature, 0.6F);
    EXPECT_TRUE(request.no_thinking);
    ASSERT_EQ(request.messages.size(), 2U);
    EXPECT_EQ(request.messages[0].role, ai::LlmRequestMessage::Role::System);
    EXPECT_TRUE(request.messages[0].text.ends_with("Every trait is a float from 0.0 to 1.0. Output the JSON object only."));
    EXPECT_EQ(request.messages[1].text, "Draft a persona for an agent described as:\n\n" + description +
                                            "\n\nReply with the JSON object only — no fences, no commentary.");
}

TEST(PersonaDraftJob, WithNoModelItSaysWhatIsMissingAndAsksNothing) {
    // Set by the client hook, so the test can tell that the job gave up before it even fetched a
    // client.
    bool asked = false;
    Listener listener;
    run_draft({.client_for =
                   [&](ai::AiRole) {
                       asked = true;
                       return std::optional<std::shared_ptr<ai::LlmClient>>();
                   },
               .describe = [](ai::AiRole) { return std::string("nexary / its default model"); },
               .missing_model = [](ai::AiRole) { return std::optional<std::string>("nexary isn't running on this computer."); }},
              "a calm release manager", listener.sender());
    auto events = listener.take();
    // The progress line still goes out first, which puts the failure at index 1.
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(std::get<event::Failed>(events[1]).message,
              "persona draft: no model is set up for your Daemon yet: nexary isn't running on this computer. Set one "
              "in Ctrl+, → daemon, then press Draft persona.");
    EXPECT_FALSE(asked);
}

TEST(PersonaDraftJob, FailuresCarryThePrefixAndTheReason) {
    struct Case {
        const char* what;
        ClientFor client_for;
        std::string message;
    };
    // A brain whose call fails and one that answers with prose in braces before the real object;
    // the second shows that a parse failure travels through the job with the same prefix.
    auto failing = std::make_shared<FakeBrain>(std::unexpected(ai::LlmError::http(503, "overloaded")));
    auto rambling = std::make_shared<FakeBrain>(std::string("{maybe} {\"identity_md\": \"x\"}"));
    // The client hook can come up short in two ways: an expected holding an empty optional means
    // no provider is set, while an error carries its own text. The job words the first itself and
    // passes the second on behind the prefix. In the third case the client exists and the call
    // fails.
    const std::vector<Case> cases = {
        {"no provider", [](ai::AiRole) { return std::optional<std::shared_ptr<ai::LlmClient>>(); },
         "persona draft: the brain has no provider — set one in Ctrl+, → ai"},
        {"client not built",
         [](ai::AiRole) {
             return std::expected<std::optional<std::shared_ptr<ai::LlmClient>>, std::string>(
                 std::unexpected("brain (anthropic): config: anthropic: no API key configured"));
         },
         "persona draft: brain (anthropic): config: anthropic: no API key configured"},
        {"call failed", [failing](ai::AiRole) { return std::optional<std::shared_ptr<ai::LlmClient>>(failing); },
         "persona draft: HTTP 503: overloaded"},
    };
    for (const auto& c : cases) {
        Listener listener;
        run_draft({.client_for = c.client_for, .describe = [](ai::AiRole) { return std::string("b"); }}, "d",
                  listener.sender());
        auto events = listener.take();
        ASSERT_EQ(events.size(), 2U) << c.what;
        EXPECT_EQ(std::get<event::Failed>(events[1]).message, c.message) << c.what;
    }
    Listener listener;
    run_draft({.client_for = [rambling](ai::AiRole) { return std::optional<std::shared_ptr<ai::LlmClient>>(rambling); },
               .describe = [](ai::AiRole) { return std::string("b"); }},
              "d", listener.sender());
    auto events = listener.take();
    ASSERT_EQ(events.size(), 2U);
    // Compares the start only, as the parser's own wording follows it.
    EXPECT_TRUE(std::get<event::Failed>(events[1]).message.starts_with("persona draft: bad draft JSON: "));
}

} // namespace
} // namespace tallowin::daemon::persona
