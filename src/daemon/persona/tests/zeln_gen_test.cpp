/*
 * Runs run_draw_avatar from role settings to its last event, which is Drawn or Failed, with
 * scripted hooks in place of real models. Scenario holds the inputs and builds the hooks; its fake
 * forge step copies the options it receives into a shared Seen and parses a canned sprite text as
 * the model's work. Roles that use Ollama talk over HTTP to FakeOllama, which serves a fixed model
 * list and counts how often it was fetched. Separate tests call the role labels and the model-list
 * cache directly.
 */
#include "daemon/persona/tests/fakes.hpp"
#include "daemon/persona/zeln_gen.hpp"

#include "daemon/face/zeln_avatar.hpp"
#include "mosaikon/reply.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::daemon::persona::zeln_gen {
namespace {

using test_support::FakeProvider;
using test_support::Listener;
using test_support::progress_lines;
using testing_support::HttpServer;
using testing_support::RecordedRequest;
using testing_support::Response;

// The default drawing has to parse without an error finding, since the success tests depend on it.
// Its four rows of four characters match the declared 4x4, and it defines no animations.
constexpr std::string_view kFace = "mosaikon 1\nsize 4x4\npalette aurora\nsprite face 4x4\n.kk.\nkNNk\nkNNk\n.kk.\n";

// An Ollama server that lists these models (name, parameter size, capabilities).
struct FakeOllama {
    HttpServer server;
    explicit FakeOllama(std::string tags_json) {
        // The handler owns the JSON through its capture, because it runs long after the
        // constructor's parameter is gone. Other paths get an empty object, and only the tags path
        // is counted as a listing.
        server.set_handler([tags = std::move(tags_json)](const RecordedRequest& r) {
            if (r.target == "/api/tags") return Response::json(200, tags);
            return Response::json(200, "{}");
        });
    }
    [[nodiscard]] std::size_t listings() const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.target == "/api/tags" ? 1 : 0;
        return n;
    }
};

// Two of the three models can see, at 13B and 1.8B, so picking the smallest seer has one right
// answer: moondream. The largest, ornith:35b, only completes text.
constexpr const char* kMixedModels = R"({"models":[
    {"name":"ornith:35b","details":{"parameter_size":"35B","format":"gguf"},"capabilities":["completion"]},
    {"name":"llava:13b","details":{"parameter_size":"13B"},"capabilities":["completion","vision"]},
    {"name":"moondream:1.8b","details":{"parameter_size":"1.8B"},"capabilities":["completion","vision"]}]})";
// One model without the vision capability, for a server that answers properly but has no eye to
// offer.
constexpr const char* kBlindModels =
    R"({"models":[{"name":"ornith:35b","details":{"parameter_size":"35B"},"capabilities":["completion"]}]})";

// The default endpoint only fills the field for providers other than Ollama; tests with an Ollama
// role pass an address of their own.
ai::ProviderSettings role(std::string provider, std::string model, std::string endpoint = "http://127.0.0.1:1") {
    ai::ProviderSettings settings;
    settings.provider = std::move(provider);
    settings.model = std::move(model);
    settings.ollama_endpoint = std::move(endpoint);
    return settings;
}

// What the drawing step was given, kept from the fake generator.
struct Seen {
    // Still 0 after a run means that the job stopped before the drawing step.
    int runs = 0;
    std::string model;
    std::optional<std::string> vision_model;
    std::string backend;
    std::string subject;
    bool send_images = false;
    std::uint32_t revise_rounds = 0, restarts = 0, num_predict = 0;
    std::uint8_t min_score = 0;
    std::uint16_t width = 0, height = 0;
    float temperature = 0;
    std::string palette;
};

// Set the fields before calling run() or hooks(): the hooks capture copies, so later changes to
// the scenario do not reach hooks already built.
struct Scenario {
    std::optional<ai::ProviderSettings> artist;
    std::optional<ai::ProviderSettings> vision;
    // One provider backs the clients of both roles; they differ only in model and provider kind.
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>(test_support::text_reply("x"));
    std::optional<mosaikon::forge::Critique> critique;
    std::string drawn{kFace};
    std::optional<std::string> error_note;
    bool error_finding = false;
    // Shared because the forge hook writes to it from inside the job while the test reads it
    // through the scenario afterwards.
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();

    AvatarHooks hooks() {
        AvatarHooks h;
        h.resolve = [a = artist, v = vision](ai::AiRole r) { return r == ai::AiRole::Artist ? a : v; };
        // Dereferences the chosen settings, so a client may be requested only for a role that
        // resolve reported as set.
        h.client_for = [p = provider, a = artist, v = vision](ai::AiRole r) {
            const auto& chosen = r == ai::AiRole::Artist ? a : v;
            const auto kind = ai::parse_provider_kind(chosen->provider);
            return std::optional<std::shared_ptr<ai::LlmClient>>(
                std::make_shared<ai::HalvaneClient>(chosen->model, kind, p));
        };
        // Fixed words let the tests tell a label supplied by this hook from one the job builds
        // itself, such as "ollama / moondream:1.8b @ ...".
        h.describe = [](ai::AiRole r) { return std::string(r == ai::AiRole::Artist ? "ARTIST" : "VISION"); };
        // Makes no model call: it records the options, reports one round, then wraps the parsed
        // text as the result. It returns a successful Outcome even for a poor drawing, so judging
        // the findings is left to the job under test.
        h.forge = [s = seen, c = critique, text = drawn, note = error_note, broken = error_finding](
                      auto on_event, const mosaikon::forge::ForgeOptions& o, std::string_view subject) {
            ++s->runs;
            s->model = o.model;
            s->vision_model = o.vision_model;
            // A missing backend is recorded as an empty name instead of being dereferenced.
            s->backend = o.backend ? o.backend->name() : "";
            s->subject = std::string(subject);
            s->send_images = o.send_images;
            s->revise_rounds = o.revise_rounds;
            s->restarts = o.restarts;
            s->num_predict = o.num_predict;
            s->min_score = o.min_score;
            s->width = o.width;
            s->height = o.height;
            s->temperature = o.temperature;
            s->palette = o.palette.name;
            mosaikon::forge::RoundEvent round;
            round.message = "drafted";
            on_event(round);
            // Parsing yields a document and a list of issues together, so faulty text travels on
            // as findings rather than as an error.
            auto parsed = mosaikon::zeln::parse_reply(text);
            mosaikon::forge::Forged forged;
            forged.document = parsed.document;
            forged.findings = parsed.issues;
            // Adds an error finding beside an otherwise good document, so a test can show that the
            // finding alone makes the drawing unusable.
            if (broken) {
                mosaikon::LintIssue finding;
                finding.severity = mosaikon::Severity::Error;
                forged.findings.push_back(finding);
            }
            forged.critique = c;
            forged.error_note = note;
            return mosaikon::ollama::Outcome<mosaikon::forge::Forged>(std::move(forged));
        };
        return h;
    }

    // Events are taken once run_draw_avatar has returned, so the vector holds the whole run in
    // order.
    std::vector<WizardEvent> run(const std::string& subject = "a small owl") {
        Listener listener;
        run_draw_avatar(hooks(), subject, listener.sender());
        return listener.take();
    }
};

// Looks at the last event only, since that is where a run's outcome stands. The pointer leads into
// the vector, which must outlive its use; it is null for an empty run or another kind of ending.
const event::Failed* failed(const std::vector<WizardEvent>& events) {
    return events.empty() ? nullptr : std::get_if<event::Failed>(&events.back());
}
const event::Drawn* drawn(const std::vector<WizardEvent>& events) {
    return events.empty() ? nullptr : std::get_if<event::Drawn>(&events.back());
}

TEST(ZelnGenLabels, RoleLabelAndModel) {
    EXPECT_EQ(role_label(role("ollama", "ornith:35b", "http://10.0.0.2:11434")), "ollama / ornith:35b @ http://10.0.0.2:11434");
    // A blank model falls back to the provider's default, ornith:35b for Ollama. The next provider
    // has no default and shows "?", and it gets no address because only the Ollama labels carry
    // one.
    EXPECT_EQ(role_label(role("ollama", "  ", "http://h")), "ollama / ornith:35b @ http://h");
    EXPECT_EQ(role_label(role("nexary", " ")), "nexary / ?");
    EXPECT_EQ(role_model(role("anthropic", "")), "claude-fable-5-1");
    EXPECT_EQ(role_model(role("openai", " gpt-x ")), "gpt-x");
}

TEST(ZelnGenJob, NoArtistFailsAtOnce) {
    Scenario s;
    s.vision = role("anthropic", "claude-sonnet-4-6");
    auto events = s.run();
    // A single event means that the missing artist is noticed before any progress line, even
    // though a vision role is set.
    ASSERT_EQ(events.size(), 1U);
    ASSERT_NE(failed(events), nullptr);
    EXPECT_EQ(failed(events)->message, "avatar draw: no artist is configured — pick one in Ctrl+, → ai");
    EXPECT_EQ(s.seen->runs, 0);
}

TEST(ZelnGenJob, RoleProblemsAreReportedVisionFirst) {
    struct Case {
        const char* what;
        ai::ProviderSettings artist;
        std::optional<ai::ProviderSettings> vision;
        std::string message;
    };
    // In the first case both roles are wrong but only vision is named, which fixes the order of
    // the checks. The third has a known provider whose model is known not to see, and that is
    // refused outright.
    const std::vector<Case> cases = {
        {"both unknown", role("mystery", "m"), role("enigma", "e"),
         "avatar draw: vision role enigma / e is not a provider this build knows — pick one in Ctrl+, → ai"},
        {"artist unknown", role("mystery", "m"), std::nullopt,
         "avatar draw: artist role mystery / m is not a provider this build knows — pick one in Ctrl+, → ai"},
        {"vision blind", role("anthropic", "claude-sonnet-4-6"), role("openai", "gpt-3.5-turbo"),
         "avatar draw: vision role openai / gpt-3.5-turbo cannot see images — pick a seeing model in Ctrl+, → ai"},
    };
    for (const auto& c : cases) {
        Scenario s;
        s.artist = c.artist;
        s.vision = c.vision;
        auto events = s.run();
        ASSERT_NE(failed(events), nullptr) << c.what;
        EXPECT_EQ(failed(events)->message, c.message) << c.what;
    }
}

TEST(ZelnGenJob, ArtistThatIsNoLibraryClientCannotDraw) {
    Scenario s;
    s.artist = role("nexary", "local");
    auto hooks = s.hooks();
    // Replaces just the client hook. The settings themselves are accepted, so the failure comes
    // from the client's type, and the message names the client's "anthropic" instead of the
    // configured "nexary".
    hooks.client_for = [](ai::AiRole) {
        return std::optional<std::shared_ptr<ai::LlmClient>>(std::make_shared<test_support::FakeBrain>(std::string("x")));
    };
    Listener listener;
    run_draw_avatar(hooks, "x", listener.sender());
    auto events = listener.take();
    ASSERT_NE(failed(events), nullptr);
    EXPECT_EQ(failed(events)->message, "avatar draw: anthropic is not an halvane-backed provider, so it cannot draw");
}

TEST(ZelnGenJob, ArtistAndEyeOnOneOllamaListOnceAndPickTheSmallestSeer) {
    FakeOllama ollama(kMixedModels);
    Scenario s;
    // The short name "ornith" must resolve to the listed "ornith:35b", and the empty vision model
    // leaves the choice of eye to the job.
    s.artist = role("ollama", "ornith", ollama.server.base_url());
    s.vision = role("ollama", "", ollama.server.base_url());
    auto events = s.run();
    ASSERT_NE(drawn(events), nullptr);
    const auto lines = progress_lines(events);
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[0], "checking local models…");
    EXPECT_EQ(lines[1], "drawing with ARTIST; eye: ollama / moondream:1.8b @ " + ollama.server.base_url());
    // Both roles share one address, so a single fetch has to serve the artist's name and the eye's
    // selection.
    EXPECT_EQ(ollama.listings(), 1U);
    EXPECT_EQ(s.seen->model, "ornith:35b");
    EXPECT_EQ(s.seen->vision_model, "moondream:1.8b");
    EXPECT_EQ(s.seen->backend, "ollama"); // one client serves both models
    // The chosen artist lists only "completion", so it must not be sent pictures even though a
    // separate eye exists.
    EXPECT_FALSE(s.seen->send_images);
}

TEST(ZelnGenJob, VisionServerWithoutSeeingModelsDrawsBlind) {
    FakeOllama eyes(kBlindModels);
    Scenario s;
    s.artist = role("anthropic", "claude-sonnet-4-6");
    s.vision = role("ollama", "", eyes.server.base_url());
    auto events = s.run();
    ASSERT_NE(drawn(events), nullptr);
    // A server with no seeing model does not fail the job: it says so and goes on without an eye.
    const std::vector<std::string> expected_start = {
        "checking local models…",
        "nothing at " + eyes.server.base_url() + " can see a picture — drawing without the look-and-critique pass",
        "drawing with ARTIST; eye: none — drawing blind",
    };
    const auto lines = progress_lines(events);
    ASSERT_GE(lines.size(), 3U);
    // Compares the first three lines only, leaving room for whatever the drawing step reports
    // after them.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expected_start);
    EXPECT_FALSE(s.seen->vision_model.has_value());
    EXPECT_FALSE(drawn(events)->critique.has_value());
}

TEST(ZelnGenJob, OptionsFollowWhereTheArtistRuns) {
    FakeOllama ollama(kMixedModels);
    Scenario local;
    // No vision role is set here; the artist's own listed "vision" capability is what turns on
    // send_images below.
    local.artist = role("ollama", "llava:13b", ollama.server.base_url());
    ASSERT_NE(drawn(local.run()), nullptr);
    Scenario hosted;
    hosted.artist = role("anthropic", "claude-sonnet-4-6");
    hosted.vision = role("anthropic", "claude-sonnet-4-6");
    auto events = hosted.run();
    ASSERT_NE(drawn(events), nullptr);
    // The drawing line comes first because neither role uses Ollama, so no model check precedes
    // it. The same provider and model in both roles makes the artist its own eye.
    EXPECT_EQ(progress_lines(events)[0], "drawing with ARTIST; eye: the artist itself");

    const Seen& l = *local.seen;
    const Seen& h = *hosted.seen;
    // A local artist gets the smaller budget: 2 revisions, 1 restart, 8192 tokens and a passing
    // score of 7, against 3, 2, 32000 and 8 for the hosted one.
    EXPECT_EQ(std::tuple(l.revise_rounds, l.restarts, l.num_predict, l.min_score), std::tuple(2U, 1U, 8192U, std::uint8_t{7}));
    EXPECT_EQ(std::tuple(h.revise_rounds, h.restarts, h.num_predict, h.min_score), std::tuple(3U, 2U, 32000U, std::uint8_t{8}));
    // Size, temperature, palette and subject must not depend on where the artist runs.
    for (const Seen* seen : {&l, &h}) {
        EXPECT_EQ(std::tuple(seen->width, seen->height), std::tuple(std::uint16_t{24}, std::uint16_t{24}));
        EXPECT_FLOAT_EQ(seen->temperature, 0.4F);
        EXPECT_EQ(seen->palette, "aurora");
        EXPECT_EQ(seen->subject, "a small owl");
    }
    EXPECT_TRUE(l.send_images); // the listed artist model sees
    EXPECT_TRUE(h.send_images);
    EXPECT_EQ(h.vision_model, "claude-sonnet-4-6");
    EXPECT_EQ(h.backend, "anthropic");
}

TEST(ZelnGenJob, HostedEyeOfAnotherProviderGetsItsOwnBackend) {
    Scenario s;
    s.artist = role("anthropic", "claude-sonnet-4-6");
    s.vision = role("openai", "some-new-eye");
    auto events = s.run();
    ASSERT_NE(drawn(events), nullptr);
    const auto lines = progress_lines(events);
    ASSERT_GE(lines.size(), 2U);
    // An unfamiliar model only draws a warning and is still used, unlike gpt-3.5-turbo in the
    // role-problem test, which stops the job.
    EXPECT_EQ(lines[0], "some-new-eye is not a model this build knows can see — trying it anyway");
    EXPECT_EQ(lines[1], "drawing with ARTIST; eye: VISION");
    EXPECT_EQ(s.seen->vision_model, "some-new-eye");
}

TEST(ZelnGenJob, ResultCarriesTheCritiqueAndTheMoodAnimations) {
    Scenario s;
    s.artist = role("anthropic", "claude-sonnet-4-6");
    s.critique = mosaikon::forge::Critique{.reads_as = "an owl", .fixes = {"x"}, .score = 8,
                                           .verdict = mosaikon::forge::Verdict::No};
    // A note beside a usable document means that the work was cut short, not lost: the run still
    // ends in Drawn, and the note becomes the last progress line.
    s.error_note = "anthropic rejected the request: HTTP 529: overloaded";
    auto events = s.run();
    ASSERT_NE(drawn(events), nullptr);
    const auto lines = progress_lines(events);
    EXPECT_EQ(lines.back(), "stopped early — anthropic rejected the request: HTTP 529: overloaded");
    // The verdict No becomes false and the score of 8 is kept, while the list of fixes has no
    // place in the result.
    EXPECT_EQ(drawn(events)->critique, (FaceCritique{"an owl", 8, false}));
    // The text is parsed again as an avatar. The canned sprite has no animations, so each mood
    // found here was added by the job.
    auto avatar = Avatar::from_text(drawn(events)->zeln);
    ASSERT_TRUE(avatar.has_value()) << avatar.error().message;
    std::vector<std::string> names;
    for (const auto& anim : avatar->document().anims) names.push_back(anim.name);
    for (const char* mood : {"idle", "thinking", "listening", "speaking", "typing", "celebrating", "battling_bugs"})
        EXPECT_NE(std::ranges::find(names, mood), names.end()) << mood;

    for (auto verdict : {mosaikon::forge::Verdict::Yes, mosaikon::forge::Verdict::Unsure}) {
        Scenario v;
        v.artist = role("anthropic", "claude-sonnet-4-6");
        v.critique = mosaikon::forge::Critique{.reads_as = "owl", .fixes = {}, .score = std::nullopt, .verdict = verdict};
        auto got = v.run();
        ASSERT_NE(drawn(got), nullptr);
        // Yes maps to true, but Unsure must stay empty: turning it into false would report a wrong
        // drawing that nobody judged to be wrong.
        EXPECT_EQ(drawn(got)->critique->correct,
                  verdict == mosaikon::forge::Verdict::Yes ? std::optional<bool>(true) : std::nullopt);
    }
}

TEST(ZelnGenJob, UnusableDrawingFails) {
    // The first pass has a header with no sprite; the second has a good sprite with an error
    // finding. Either one alone is enough to fail, with the same message.
    for (const bool no_sprite : {true, false}) {
        Scenario s;
        s.artist = role("anthropic", "claude-sonnet-4-6");
        if (no_sprite) s.drawn = "mosaikon 1\nsize 4x4\npalette aurora\n";
        else s.error_finding = true;
        auto events = s.run();
        ASSERT_NE(failed(events), nullptr) << no_sprite;
        EXPECT_EQ(failed(events)->message, "avatar draw: the model never produced a usable sprite");
    }
}

TEST(ZelnGenLocalModels, ListsEachAddressOnceWhileItAnswers) {
    FakeOllama ollama(kMixedModels);
    LocalModelCache cache;
    auto first = local_models(cache, ollama.server.base_url());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 3U);
    (void)local_models(cache, ollama.server.base_url());
    EXPECT_EQ(ollama.listings(), 1U);
    (void)local_models(cache, ollama.server.base_url() + "/");
    // The cache goes by the address exactly as written, so a trailing slash makes a new entry and
    // a second fetch.
    EXPECT_EQ(ollama.listings(), 2U);

    HttpServer down;
    down.set_handler([](const RecordedRequest&) { return Response::text(500, "boom"); });
    // A failed listing must leave no entry behind; a stored failure would keep a server that
    // recovers later from being asked again through the same cache.
    EXPECT_FALSE(local_models(cache, down.base_url()).has_value());
    EXPECT_FALSE(local_models(cache, down.base_url()).has_value());
    EXPECT_FALSE(cache.contains(down.base_url()));
}

} // namespace
} // namespace tallowin::daemon::persona::zeln_gen
