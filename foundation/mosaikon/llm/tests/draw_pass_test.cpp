/*
 * Runs the drafting, repair and look steps against a scripted model and checks what was logged and
 * what was sent. A test queues replies on a Rig, calls draft_round or look_round with that rig's
 * options and log, then reads the logged events, the stored takes and the recorded requests.
 * Replies are used up in the order they were queued, so the queue has to match the rounds the code
 * will ask for; one request too many fails the test inside the backend. The helpers that read
 * takes, list problems and render previews are called directly and need no reply.
 */
#include "mosaikon/llm/forge/draw_pass.hpp"

#include "forge_fixture.hpp"
#include "golden.hpp"
#include "mosaikon/render.hpp"

using namespace llm_test;
using Kind = ollama::StopReason::Kind;

namespace {

// A 16-wide slime with one row cut short: the reader repairs it and marks it.
std::string short_row() {
    // The pattern is a full 16-cell row and its replacement has 15, so one transparent cell goes
    // missing at the right edge. If the pattern no longer occurred in slime(), find would give
    // npos and replace would throw.
    std::string doc = slime();
    auto at = doc.find("..kGGWGGGGWGGk..");
    return doc.replace(at, 16, "..kGGWGGGGWGGk.");
}

} // namespace

TEST(DrawPassTest, RepliesWithoutADrawing) {
    struct Case {
        std::vector<std::pair<std::string, Kind>> replies;
        std::uint32_t budget;
        std::string message;
    };
    // In the last case both replies stop with Kind::Length, so a second request goes out with the
    // budget doubled from 32000 to 64000, while the message still names the 32000 that was set.
    // The other two stop normally and are asked for once.
    const Case cases[] = {
        {{{" \n\t", Kind::Complete}}, 8192, "no drawing — the reply was empty"},
        {{{"Sure! Here is a lovely slime for you.", Kind::Complete}}, 8192, "no drawing in the reply"},
        {{{"", Kind::Length}, {"mosaikon 1\nsize 16x16\n", Kind::Length}},
         32000,
         "no drawing — the reply was cut off at the 32000-token budget"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.options.num_predict = c.budget;
        for (const auto& [text, stop] : c.replies) rig.reply(text, stop);
        auto take = draft_round(rig.options, "a slime", {}, false, rig.log);
        // The result has two layers: the outer one holds a value because the round ran without a
        // model error, the inner one is empty because no drawing came of it.
        ASSERT_TRUE(take.has_value());
        EXPECT_FALSE(take->has_value());
        // Comparing the whole list also shows that the second request after a cut-off reply logs
        // no event of its own: two requests, one message.
        EXPECT_EQ(rig.messages(), std::vector<std::string>{c.message});
        EXPECT_FALSE(rig.log.events.at(0).kept);
        EXPECT_TRUE(rig.log.takes.empty());
        EXPECT_EQ(rig.script->requests.back().num_predict, c.replies.size() == 2 ? 64000U : c.budget);
    }
}

TEST(DrawPassTest, CleanFirstTakeIsKeptWithoutRepair) {
    Rig rig;
    rig.reply(slime());
    std::vector<RoundEvent> heard;
    // The callback holds heard by reference, so heard has to outlive the draft_round call. It is
    // expected to fire once for the one logged event.
    rig.log.on_event = [&](const RoundEvent& e) { heard.push_back(e); };
    // The earlier misreading comes back in the event as the note "not blob".
    auto take = draft_round(rig.options, "a slime", {EarlierTry{EarlierTry::Misread{"blob"}}}, true, rig.log);
    ASSERT_TRUE(take.has_value() && take->has_value());
    EXPECT_EQ(rig.script->requests.size(), 1U);
    ASSERT_EQ(rig.log.events.size(), 1U);
    const auto& e = rig.log.events[0];
    EXPECT_EQ(e.stage, Stage::Restart);
    EXPECT_EQ(e.round, 0U);
    EXPECT_TRUE(e.kept);
    EXPECT_EQ(e.message, "kept");
    EXPECT_EQ(e.notes, std::vector<std::string>{"not blob"});
    EXPECT_EQ(heard.size(), 1U);
    EXPECT_EQ(rig.log.takes.size(), 1U);

    // The first request: system prompt, the worked example, then the subject.
    const auto& messages = rig.script->requests[0].messages;
    ASSERT_EQ(messages.size(), 4U);
    EXPECT_EQ(messages[1].content, "Draw a green slime that bounces.");
    EXPECT_EQ(messages[2].role, PromptRole::Assistant);
    EXPECT_TRUE(messages[3].content.starts_with("Draw: a slime"));
    EXPECT_EQ(rig.script->requests[0].num_ctx, 8192U);
}

TEST(DrawPassTest, RepairKeepsEqualOrBetterAndRejectsWorse) {
    Rig rig;
    // One draft plus three repairs uses up exactly the four queued replies.
    rig.options.max_repairs = 3;
    // The second reply has no drawing and is rejected, the third is as broken as the first and is
    // still kept, and the fourth is clean.
    rig.reply(short_row()).reply("no document at all").reply(short_row()).reply(slime());
    auto take = draft_round(rig.options, "a slime", {}, false, rig.log);
    ASSERT_TRUE(take.has_value() && take->has_value());
    EXPECT_EQ(rig.messages(), (std::vector<std::string>{"needs repair", "rejected — more broken than before",
                                                        "kept, still needs repair", "kept"}));
    // Four events but three takes: a rejected reply is logged, not stored.
    EXPECT_EQ(rig.log.takes.size(), 3U);
    EXPECT_EQ(rig.log.events[1].round, 1U);
    const auto& repair = rig.script->requests[1].messages;
    // A repair request carries two messages where a first draft has four; the document to be
    // mended is quoted in the last one.
    ASSERT_EQ(repair.size(), 2U);
    EXPECT_TRUE(repair[1].content.starts_with("You are drawing: a slime\n\nYour document has problems. Here it is:\n\n" +
                                              short_row()));
    // The notes hold the problems of the document under repair, not those of the reply that came
    // back.
    EXPECT_EQ(rig.log.events[1].notes.at(0), problem_list(read_take(rig.options, short_row()).findings));
}

TEST(DrawPassTest, NoRepairsAllowed) {
    Rig rig;
    // A repair request would find the script empty and fail the test.
    rig.options.max_repairs = 0;
    rig.reply(short_row());
    auto take = draft_round(rig.options, "a slime", {}, false, rig.log);
    ASSERT_TRUE(take.has_value());
    EXPECT_EQ(rig.messages(), std::vector<std::string>{"needs repair"});
    EXPECT_EQ(rig.script->requests.size(), 1U);
    // The repaired row leaves a warning, not an error: the take still comes back.
    ASSERT_TRUE(take->has_value());
    EXPECT_TRUE(needs_repair((*take)->findings));
}

TEST(DrawPassTest, ProblemListShowsEightThenCounts) {
    Issues findings;
    for (int i = 0; i < 11; ++i)
        findings.push_back(make_issue(LintCode::E201, i % 2 ? Severity::Error : Severity::Warning,
                                      SourceSpan::of_line(static_cast<std::uint32_t>(i)), "bad " + std::to_string(i),
                                      i == 1 ? std::optional<std::string>("fix it") : std::nullopt));
    // Advice placed among the shown items must neither take a number nor be counted: 11 warnings
    // and errors less the 8 shown leaves 3.
    findings.insert(findings.begin() + 2, make_issue(LintCode::A401, Severity::Advice, {}, "advice", std::nullopt));
    auto list = problem_list(findings, 8);
    EXPECT_TRUE(list.starts_with("1. bad 0\n2. (line 1) bad 1 — fix it\n3. (line 2) bad 2\n")) << list;
    EXPECT_TRUE(list.ends_with("8. (line 7) bad 7\n...and 3 more of the same kind. Fix every occurrence, not just the "
                               "ones listed.\n"))
        << list;
    EXPECT_EQ(list.find("advice"), std::string::npos);
    EXPECT_EQ(problem_list({}, 8), "");
}

TEST(DrawPassTest, PreviewScaleAndPicture) {
    struct Case {
        std::uint16_t w, h;
        std::uint32_t scale;
    };
    // The picture is two cells larger than the canvas in each direction before scaling: 16x16 at
    // 32 gives 576x576, 24x24 at 21 gives 546x546, and 200x100 at 4 gives 808x408.
    for (auto c : {Case{16, 16, 32}, Case{24, 24, 21}, Case{200, 100, 4}}) {
        ZelnDocument doc;
        doc.width = c.w;
        doc.height = c.h;
        doc.sprites.push_back({"s", Grid(c.w, c.h, 0), {}});
        auto png = preview_png(doc);
        ASSERT_TRUE(png.has_value());
        auto image = render::decode_png(*png);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, (c.w + 2U) * c.scale);
        EXPECT_EQ(image->height, (c.h + 2U) * c.scale);
    }
    // A document without sprites yields no picture.
    EXPECT_FALSE(preview_png(ZelnDocument{}).has_value());
}

TEST(DrawPassTest, JsonModeReadsJsonAndFallsBackToText) {
    Rig rig;
    rig.options.json = true;
    auto take = read_take(rig.options, R"({"sprites":[{"name":"dot","rows":[)"
                                       R"("................","................","................","................",)"
                                       R"("....kkkkkkk.....","....kGGGGGk.....","....kGGGGGk.....","....kGGGGGk.....",)"
                                       R"("....kkkkkkk.....","................","................","................",)"
                                       R"("................","................","................","................"]}]})");
    ASSERT_EQ(take.document.sprites.size(), 1U);
    EXPECT_EQ(take.document.sprites[0].name, "dot");
    // The same JSON options still read a plain text document, so a model that ignores the
    // requested format does not lose its drawing.
    EXPECT_EQ(read_take(rig.options, slime()).document.sprites.size(), 1U);
    EXPECT_TRUE(system_prompt(rig.options).starts_with("You draw pixel-art sprites. Reply with a JSON object"));
}

TEST(DrawPassTest, LookRound) {
    Rig rig;
    // Rig sets no vision model, so the look is skipped: no critique, no request and no event, as
    // events.at(0) below belongs to the second call.
    EXPECT_FALSE(look_round(rig.options, "a slime", read_take(rig.options, slime()), rig.log)->has_value());
    EXPECT_TRUE(rig.script->requests.empty());

    rig.options.vision_model = "eye";
    rig.reply(critique_reply("a green slime", "yes", 7));
    auto critique = look_round(rig.options, "a slime", read_take(rig.options, slime()), rig.log);
    ASSERT_TRUE(critique.has_value() && critique->has_value());
    EXPECT_EQ((*critique)->score, 7);
    const auto& r = rig.script->requests.at(0);
    EXPECT_EQ(r.model, "eye");
    EXPECT_FLOAT_EQ(r.temperature, 0.1F);
    // The critique is asked for without a reply format or a seed, and the image travels in the
    // same single message as the question.
    EXPECT_FALSE(r.format.has_value());
    EXPECT_FALSE(r.seed.has_value());
    ASSERT_EQ(r.messages.size(), 1U);
    EXPECT_EQ(r.messages[0].images.size(), 1U);
    EXPECT_EQ(rig.log.events.at(0).fmt(), "look — reads as \"a green slime\" (yes, 7/10)");
}

TEST(DrawPassTest, GoldenJsonSystemAndRepairPrompts) {
    Rig rig;
    rig.options.json = true;
    // Width and height differ, so swapping them would change the text.
    rig.options.width = 24;
    rig.options.height = 20;
    llm_test::expect_golden("json_system_24x20.txt", system_prompt(rig.options));

    Rig repair;
    repair.reply(short_row()).reply(slime());
    ASSERT_TRUE(draft_round(repair.options, "a slime", {}, false, repair.log).has_value());
    // Request 0 is the draft and request 1 the repair, whose second message is the repair prompt.
    llm_test::expect_golden("repair.txt", repair.script->requests.at(1).messages.at(1).content);
}
