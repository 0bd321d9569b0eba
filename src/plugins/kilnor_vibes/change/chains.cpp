/*
 * Creates, applies, cancels and lists chains of vibes. Creating and merging are two separate calls
 * of vibe_chain: the first answers with the new chain's id, and the second needs that id to start
 * the merging. Each successful answer, whether from a change or from a read in vibe_chains, is
 * laid out by chains_text. That text is limited twice, by fixed counts of chains, steps and builds
 * and by a budget for the whole answer.
 */
#include "plugins/kilnor_vibes/change/change_verbs.hpp"

#include "plugins/kilnor_vibes/texts.hpp"

// The record tables: a unity batch may hold the reader's body, which then needs them.
#include "plugins/kilnor/vibes/calls.hpp"
#include "plugins/kilnor/vibes/records_json.hpp"
#include "plugins/kilnor/vibes/request.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include <fmt/format.h>

#include <array>

namespace tallowin::plugins::kilnor_vibes {
namespace {

using util::one_line;

// The first three limits shape only what is shown. The two after them limit what a caller may pass
// when creating a chain.
constexpr std::size_t kShownChains = 8;
constexpr std::size_t kShownSteps = 10;
constexpr std::size_t kChainStepBuilds = 3;
constexpr std::size_t kMostChainVibes = 30;
constexpr std::size_t kMostChainTitleChars = 300;
// "apply" and "cancel" are also the last part of the request path in vibe_chain, so these
// spellings are bound to the forge's routes.
constexpr std::array<std::string_view, 3> kChainActions{"create", "apply", "cancel"};

std::string step_line(const ChainStep& step) {
    std::string builds;
    for (std::size_t i = 0; i < step.builds.size() && i < kChainStepBuilds; ++i) {
        const ChainBuild& build = step.builds[i];
        // The first build brings the label and later ones a comma, so a step without builds adds
        // nothing: " · builds: lint passed, docs not run".
        builds += fmt::format("{}{} {}", i ? ", " : " · builds: ", one_line(build.pipeline_name, 40),
                              build.status ? one_line(*build.status, 16) : "not run");
    }
    return fmt::format("  {}. vibe {} · {} · \"{}\" (vibe {}) — step {}{}{}", step.position, step.vibe_id,
                       one_line(step.repository_slug, 80), one_line(step.vibe_title, 100),
                       one_line(step.vibe_status, 20), one_line(step.status, 20),
                       step.detail ? " — " + one_line(*step.detail, 120) : "", builds);
}

} // namespace

std::string chains_text(std::string_view label, const std::vector<Chain>& chains, const util::Clock& clock) {
    if (chains.empty()) return fmt::format("no {}", label);
    util::CappedText out(kAnswerBudget);
    std::size_t shown = 0;
    // `shown` rises only after a chain's head line went in. When that line does not fit, the break
    // skips the increment, and the count handed to push_more stays right.
    for (; shown < chains.size() && shown < kShownChains; ++shown) {
        const Chain& chain = chains[shown];
        if (!out.push_line(fmt::format("chain {} — \"{}\" · {}{} · by {} {}", chain.id, one_line(chain.title, 120),
                                       one_line(chain.status, 16),
                                       chain.halt_reason ? " (" + one_line(*chain.halt_reason, 200) + ")" : "",
                                       one_line(chain.created_by, 40), util::when(chain.created_at, clock))))
            break;
        // A step that does not fit ends only this inner loop. The chain still counts as shown,
        // because its head line is already in the text.
        for (std::size_t i = 0; i < chain.steps.size() && i < kShownSteps; ++i)
            if (!out.push_line(step_line(chain.steps[i]))) break;
    }
    // With 12 chains and room for all their lines, this gets 8 shown out of 12.
    push_more(out, shown, chains.size(), "kilnor.vibe_chains {chain} for one");
    return util::text_with_cut_note(std::move(out));
}

Answer vibe_chain(const VerbCall& call, const Json& args) {
    auto action = util::args::req_choice(args, "action", kChainActions);
    if (!action) return refused(action.error());
    if (*action == "create") {
        auto title = util::args::req_str(args, "title");
        if (!title) return refused(title.error());
        if (util::char_count(*title) > kMostChainTitleChars)
            return std::unexpected(std::string("`title` is longer than 300 characters"));
        // The order of the list is the order of merging, so it is passed on as given.
        auto vibes = util::args::uuid_list(args, "vibes", kMostChainVibes);
        if (!vibes) return refused(vibes.error());
        // The list reader can succeed with no ids in it, so emptiness is checked apart from its
        // errors.
        if (vibes->empty()) return std::unexpected(std::string("missing `vibes` — the vibe ids to merge, in order"));
        auto chain = create_chain(call.api, *title, *vibes);
        if (!chain) return failed_call("the vibe chain", std::move(chain).error());
        // The id is used twice through {0}, and the doubled braces print as single ones, which
        // makes the hint a call that can be copied.
        return fmt::format("created vibe chain {0} (DRAFT) — kilnor.vibe_chain {{\"action\": \"apply\", \"chain\": "
                           "\"{0}\"}} starts merging\n{1}",
                           chain->id, chains_text("vibe chain", {*chain}, call.options.clock));
    }
    // Only "apply" and "cancel" get this far, since "create" has returned and req_choice refuses
    // other words. That is why `chain` is not asked for when creating.
    auto id = util::args::req_uuid(args, "chain");
    if (!id) return refused(id.error());
    // Merging may have begun although no answer came back: an empty one says so.
    auto chain = kilnor_call<Chain>(call.api, "/vibe-chains/" + id_path(*id) + "/" + *action, call.api.long_timeout);
    if (!chain) return failed_call("vibe chain " + *id, std::move(chain).error());
    return fmt::format("{} vibe chain {}\n{}", *action == "apply" ? "applying" : "canceled", *id,
                       chains_text("vibe chain", {*chain}, call.options.clock));
}

Answer vibe_chains(const VerbCall& call, const Json& args) {
    auto chain = util::args::opt_uuid(args, "chain");
    if (!chain) return refused(chain.error());
    auto vibe = util::args::opt_uuid(args, "vibe");
    if (!vibe) return refused(vibe.error());
    // `chain` wins when both ids are given. Both were read before this point, so a malformed
    // `vibe` is refused even then.
    if (*chain) {
        auto one = kilnor_get<Chain>(call.api, "/vibe-chains/" + id_path(**chain));
        if (!one) return failed_call("vibe chain " + **chain, std::move(one).error());
        return chains_text("vibe chain", {*one}, call.options.clock);
    }
    if (*vibe) {
        auto list = get_chain(call.api, "/vibes/" + id_path(**vibe) + "/chains");
        if (!list) return failed_call(vibe_subject(**vibe), std::move(list).error());
        // The label has to read well after "no" too: an empty list gives "no chains vibe {id} is
        // in".
        return chains_text("chains vibe " + **vibe + " is in", *list, call.options.clock);
    }
    auto list = get_chain(call.api, "/vibe-chains");
    if (!list) return failed_call("vibe chains", std::move(list).error());
    return chains_text("recent vibe chains", *list, call.options.clock);
}

} // namespace tallowin::plugins::kilnor_vibes
