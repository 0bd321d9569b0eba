/*
 * Runs the single model rounds that produce, repair and look at a drawing. A draft goes from
 * first_messages through ask to read_take, which turns the reply into a document with findings and
 * measures, and then through repair_rounds, where problem_list feeds those findings back to the
 * model. look_round renders a take with preview_png and sends the picture through vision_request.
 * A received reply becomes an event in the log, while a rejected repair is left out of log.takes;
 * a model error is passed up at once.
 */
#include "mosaikon/llm/forge/draw_pass.hpp"

#include "base/text.hpp"
#include "halvane/types.hpp"
#include "mosaikon/llm/json_reply.hpp"
#include "mosaikon/llm/prompts.hpp"
#include "mosaikon/llm/texts.hpp"
#include "mosaikon/render.hpp"
#include "mosaikon/reply.hpp"

#include <algorithm>

namespace mosaikon::forge {

namespace {

bool blank(std::string_view text) { return base::trim(text).empty(); }

std::vector<std::string> tries_text(const std::vector<EarlierTry>& tries) {
    std::vector<std::string> out;
    for (const auto& t : tries) out.push_back(t.text());
    return out;
}

} // namespace

std::string base64(const std::vector<std::uint8_t>& bytes) {
    return halvane::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Take read_take(const ForgeOptions& options, std::string_view reply) {
    Take take;
    // The JSON reader is tried only in JSON mode, and a reply it cannot read falls through to the
    // text parser, so either way the take gets a document and findings.
    bool read = false;
    if (options.json) {
        if (auto doc = llm::json_doc_from_json(reply)) {
            auto [document, findings] = doc->to_document(options.palette, options.width, options.height);
            take.document = std::move(document);
            take.findings = std::move(findings);
            read = true;
        }
    }
    if (!read) {
        auto parsed = zeln::parse_reply(reply);
        take.document = std::move(parsed.document);
        take.findings = std::move(parsed.issues);
    }
    take.measure = measure_document(take.document);
    // The exact reply text is the key by which attach_critique, settle and watch_round find this
    // take or its event in the log, so it must be kept unaltered.
    take.reply = std::string(reply);
    return take;
}

std::string problem_list(const Issues& findings, std::size_t limit) {
    std::string out;
    std::size_t listed = 0, left = 0;
    for (const auto& f : findings) {
        // Advice is skipped before counting, so it affects neither the numbers nor the remainder.
        // With the limit at 8, eleven errors and warnings give eight numbered lines and "...and 3
        // more".
        if (f.severity == Severity::Advice) continue;
        if (listed == limit) {
            ++left;
            continue;
        }
        ++listed;
        out += std::to_string(listed) + ". ";
        if (f.span.line != 0) out += "(line " + std::to_string(f.span.line) + ") ";
        out += f.message;
        if (f.fix) out += " — " + *f.fix;
        out += '\n';
    }
    if (left)
        out += "...and " + std::to_string(left) + " more of the same kind. Fix every occurrence, not just the ones listed.\n";
    return out;
}

std::uint32_t preview_scale(std::uint32_t width, std::uint32_t height) {
    std::uint32_t side = std::max({width, height, 1U});
    // Integer division, then the limits: a 48-pixel side gives 10, a 16-pixel side exactly 32, and
    // a 200-pixel side 2 raised to 4, so that picture grows past 512 pixels.
    return std::clamp<std::uint32_t>(512 / side, 4, 32);
}

std::optional<std::vector<std::uint8_t>> preview_png(const ZelnDocument& document) {
    // Falls back step by step: the first animation named "idle", else the first animation, else,
    // when there is none or it does not bake to a frame, the first sprite.
    std::optional<Grid> grid;
    const Anim* anim = nullptr;
    for (const auto& a : document.anims)
        if (a.name == "idle") {
            anim = &a;
            break;
        }
    if (!anim && !document.anims.empty()) anim = &document.anims.front();
    if (anim) {
        if (auto baked = timeline::bake_anim(document, *anim); baked && !baked->frames.empty())
            grid = baked->frames.front().grid;
    }
    if (!grid && !document.sprites.empty()) grid = document.sprites.front().grid;
    if (!grid) return std::nullopt;
    RenderOptions o;
    o.background = RenderOptions::kCheckerboard;
    o.scale = preview_scale(grid->width, grid->height);
    o.margin = 1;
    auto png = render::encode_png(render::grid_image(*grid, document.palette, o));
    if (!png) return std::nullopt;
    return std::move(*png);
}

std::string system_prompt(const ForgeOptions& options) {
    if (!options.json) return prompt::text_mode_system(options.palette, options.width, options.height);
    return prompt::fill(prompt::text::kJsonSystem, {{"height", std::to_string(options.height)},
                                                    {"width", std::to_string(options.width)},
                                                    {"legend", options.palette.legend()}});
}

std::vector<PromptMessage> first_messages(const ForgeOptions& options, std::string_view subject,
                                          const std::vector<EarlierTry>& tries) {
    std::vector<PromptMessage> out;
    out.push_back({PromptRole::System, system_prompt(options), {}});
    if (!options.reference) {
        if (!options.json) {
            // The example is posed as a finished exchange, so the real request follows one that
            // was already answered. JSON mode goes without it, and so does a request with a
            // reference, which asks for an edit instead.
            if (auto pair = prompt::example_pair(options.width, options.height)) {
                out.push_back({PromptRole::User, pair->request, {}});
                out.push_back({PromptRole::Assistant, pair->document, {}});
            }
        }
        out.push_back({PromptRole::User,
                       prompt::first_draw(subject, options.width, options.height, options.frames_hint, tries,
                                          options.motion),
                       {}});
        return out;
    }
    PromptMessage edit{PromptRole::User,
                       prompt::edit(subject, *options.reference, options.width, options.height, options.frames_hint,
                                    tries, options.motion),
                       {}};
    if (options.send_images && options.reference_png) edit.images.push_back(base64(*options.reference_png));
    out.push_back(std::move(edit));
    return out;
}

Outcome<std::optional<Take>> draft_round(const ForgeOptions& options, std::string_view subject,
                                         const std::vector<EarlierTry>& tries, bool restart, ForgeLog& log) {
    auto reply = ask(options, first_messages(options, subject, tries));
    if (!reply) return std::unexpected(std::move(reply.error()));
    Take take = read_take(options, reply->content);
    auto round = log.next_round();
    Stage stage = restart ? Stage::Restart : Stage::Draft;
    if (!take.has_drawing()) {
        std::string message;
        // Length is tested first because a cut-off reply may be blank or hold text, and would
        // otherwise get one of the two messages that do not mention the budget.
        if (reply->stop.kind == ollama::StopReason::Kind::Length)
            message = "no drawing — the reply was cut off at the " + std::to_string(options.num_predict) + "-token budget";
        else if (!blank(reply->content))
            message = "no drawing in the reply";
        else
            message = "no drawing — the reply was empty";
        log.publish(RoundEvent::make(round, stage, *reply, take.findings, {}, false, std::move(message)));
        return std::optional<Take>{};
    }
    bool repair = needs_repair(take.findings);
    log.publish(RoundEvent::make(round, stage, *reply, take.findings, tries_text(tries), !repair,
                                 repair ? "needs repair" : "kept"));
    // A copy is logged as drafted, then the take itself moves into repair_rounds, which hands it
    // straight back when nothing needs repair. If the outcome is not clean the caller gets none,
    // though the logged takes remain.
    log.takes.push_back(take);
    auto best = repair_rounds(options, std::move(take), subject, log);
    if (!best) return std::unexpected(std::move(best.error()));
    if (!best->clean()) return std::optional<Take>{};
    return std::optional<Take>(std::move(*best));
}

Outcome<Take> repair_rounds(const ForgeOptions& options, Take take, std::string_view subject, ForgeLog& log) {
    Take best = std::move(take);
    // Each request starts from the best take so far, so a rejected reply does not carry its damage
    // into the next try, but it still uses up one of max_repairs. With max_repairs at 0 the take
    // comes back unchanged.
    for (std::uint32_t repairs = 0; needs_repair(best.findings) && repairs < options.max_repairs; ++repairs) {
        std::string problems = problem_list(best.findings);
        std::vector<PromptMessage> messages = {
            {PromptRole::System, system_prompt(options), {}},
            {PromptRole::User,
             prompt::fill(prompt::text::kRepair, {{"subject", subject},
                                                  {"reply", best.reply},
                                                  {"problems", problems},
                                                  {"height", std::to_string(options.height)},
                                                  {"width", std::to_string(options.width)}}),
             {}},
        };
        auto reply = ask(options, std::move(messages));
        if (!reply) return std::unexpected(std::move(reply.error()));
        Take next = read_take(options, reply->content);
        auto round = log.next_round();
        // Equal badness favours the newer take: against a best of 5, a new 5 is kept and a new 6
        // is rejected.
        bool kept = best.badness() >= next.badness();
        std::string message = !kept                          ? "rejected — more broken than before"
                              : needs_repair(next.findings) ? "kept, still needs repair"
                                                            : "kept";
        log.publish(RoundEvent::make(round, Stage::Repair, *reply, next.findings, {problems}, kept, std::move(message)));
        if (kept) {
            log.takes.push_back(next);
            best = std::move(next);
        }
    }
    return best;
}

ChatRequest vision_request(const ForgeOptions& options, std::string prompt, const std::vector<std::uint8_t>& png) {
    ChatRequest r;
    // look_round and watch_round come here only with vision_model set, so the fallback is not
    // reached from them.
    r.model = options.vision_model.value_or("");
    r.messages = {{PromptRole::User, std::move(prompt), {base64(png)}}};
    r.num_ctx = kContextTokens;
    r.temperature = kVisionTemperature;
    r.num_predict = options.num_predict;
    r.think = false;
    return r;
}

Outcome<std::optional<Critique>> look_round(const ForgeOptions& options, std::string_view subject, const Take& take,
                                            ForgeLog& log) {
    // A missing vision model and a missing picture both return before the call, so they use no
    // round number and leave no event; the caller sees an empty critique, not an error.
    if (!options.vision_model) return std::optional<Critique>{};
    auto png = preview_png(take.document);
    if (!png) return std::optional<Critique>{};
    auto reply = send(options, vision_request(options, prompt::look(subject, options.width, options.height,
                                                                    take.document.palette),
                                              *png));
    if (!reply) return std::unexpected(std::move(reply.error()));
    Critique critique = Critique::parse(reply->content);
    auto event = RoundEvent::make(log.next_round(), Stage::Look, *reply, {}, critique.fixes, true, "");
    // The event takes a copy because the critique itself moves into the result, which the draw
    // loop then attaches to the logged take.
    event.critique = critique;
    log.publish(std::move(event));
    return std::optional<Critique>(std::move(critique));
}

} // namespace mosaikon::forge
