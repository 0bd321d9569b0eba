/*
 * Handles a request to change a repository's review settings. The arguments are parsed and checked
 * into a `Change` before the repository is resolved, so a bad argument costs no request. The verb
 * then reads the current settings with their etag, lays the change over the repository's own
 * values and writes the result back under that etag. If the write is turned down with a 412, the
 * read, the permission check and the write run once more with the same `Change`. A setting without
 * a value is one the repository inherits, and this is how the `inherit` list takes effect.
 */
#include "plugins/kilnor_vibes/quorvel/handlers.hpp"
#include "plugins/kilnor_vibes/quorvel/settings.hpp"

#include "plugins/kilnor/plugin_common.hpp"
#include "plugins/kilnor/vibes/calls.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace tallowin::plugins::kilnor_vibes {
namespace {

// The values accepted for `fix_mode`; `read_change` passes the list to the argument parser.
constexpr std::array<std::string_view, 2> kFixModes{"SUGGEST", "AUTO_COMMIT"};
// Upper bound of the risk threshold, itself allowed: 100 passes and 101 is refused.
constexpr std::uint64_t kMostRiskThreshold = 100;
constexpr std::uint16_t kPreconditionFailed = 412;

// The five settings in the order the answers name them.
enum class Field : std::uint8_t { Enabled, FixMode, Confidence, Threshold, Conflicts };
// Sizes the name table and the `inherit` flags and bounds the loops in `read_change`, so it must
// match the number of `Field` values.
constexpr std::size_t kFieldCount = 5;
// Indexed by the numeric value of `Field`, so the order here must follow the enum; otherwise an
// error would name the wrong setting.
constexpr std::array<std::string_view, kFieldCount> kFieldNames{
    "enabled", "fix_mode", "min_merge_confidence", "human_review_risk_threshold", "resolve_conflicts"};

// One call's wishes: `given` holds the new values, `inherit` flags the settings to hand back. A
// setting in neither is left as it is. `read_change` makes sure that none is in both, and
// `changed` relies on that.
struct Change {
    kilnor_code::SettingsValues given;
    std::array<bool, kFieldCount> inherit{};

    [[nodiscard]] bool inherits(Field field) const { return inherit[static_cast<std::size_t>(field)]; }

    // Tests whether a value was passed, not what it is: `enabled: false` counts as set. A new
    // `Field` needs a case here, or it falls through to false and a call passing only that setting
    // is refused as having nothing to change.
    [[nodiscard]] bool is_set(Field field) const {
        switch (field) {
        case Field::Enabled: return given.agent_review_enabled.has_value();
        case Field::FixMode: return given.fix_mode.has_value();
        case Field::Confidence: return given.min_merge_confidence.has_value();
        case Field::Threshold: return given.human_review_risk_threshold.has_value();
        case Field::Conflicts: return given.resolve_conflicts.has_value();
        }
        return false;
    }
};

// Treats a missing key, a JSON null and a blank string alike as not given, so a caller that fills
// in every argument doesn't change a setting by accident. The pointer refers into `args` and is
// valid only as long as that is.
const Json* present_arg(const Json& args, std::string_view key) {
    const Json* value = args.is_object() ? args.find(key) : nullptr;
    if (value == nullptr || value->is_null()) return nullptr;
    if (const std::string* text = value->as_string(); text && base::trim(*text).empty()) return nullptr;
    return value;
}

// Takes a JSON number or a string holding one. No value means the argument was absent, which is
// not an error.
base::Result<std::optional<double>> confidence_argument(const Json& args) {
    constexpr std::string_view key = "min_merge_confidence";
    const Json* value = present_arg(args, key);
    if (value == nullptr) return std::nullopt;
    std::optional<double> number;
    if (value->is_number()) {
        number = value->as_f64();
    } else if (const std::string* text = value->as_string()) {
        const std::string_view trimmed = base::trim(*text);
        double parsed = 0;
        auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), parsed);
        // The whole text must be used up: "0.8" gives 0.8, while "0.8x" parses 0.8 but stops
        // before the x and is refused.
        if (error == std::errc() && end == trimmed.data() + trimmed.size()) number = parsed;
    }
    // `from_chars` also reads "inf" and "nan". The finite check has to come before the range
    // check, since NaN compares false with both bounds and would pass it.
    if (!number || !std::isfinite(*number)) return base::fail(fmt::format("`{}` must be a number", key));
    if (*number < 0 || *number > 1) return base::fail(fmt::format("`{}` must be between 0 and 1", key));
    return number;
}

base::Result<std::optional<std::int64_t>> threshold_argument(const Json& args) {
    constexpr std::string_view key = "human_review_risk_threshold";
    // Absence is settled first because `opt_u64` yields a plain number, and 0 is a valid threshold
    // that could not be told from "not given".
    if (present_arg(args, key) == nullptr) return std::nullopt;
    auto number = TALLOWIN_TRY(util::args::opt_u64(args, key, 0, std::numeric_limits<std::uint64_t>::max()));
    // The range is checked while the number is still unsigned, so the cast below only sees 0 to
    // 100 and cannot overflow.
    if (number > kMostRiskThreshold) return base::fail(fmt::format("`{}` must be between 0 and 100", key));
    return static_cast<std::int64_t>(number);
}

// Matches loosely by dropping everything but letters and digits and lowering the case: "Fix-Mode"
// and "fix_mode" both fold to "fixmode". Short forms such as "threshold" work too. No value means
// the name is unknown.
std::optional<Field> inherited_field(std::string_view name) {
    std::string folded;
    // The casts to `unsigned char` matter: passing a negative `char` to these functions is
    // undefined behaviour.
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) != 0)
            folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (folded == "enabled" || folded == "agentreviewenabled") return Field::Enabled;
    if (folded == "fixmode") return Field::FixMode;
    if (folded == "confidence" || folded == "minmergeconfidence") return Field::Confidence;
    if (folded == "threshold" || folded == "humanreviewriskthreshold") return Field::Threshold;
    if (folded == "conflicts" || folded == "resolveconflicts") return Field::Conflicts;
    return std::nullopt;
}

base::Result<Change> read_change(const Json& args) {
    Change change;
    change.given.agent_review_enabled = TALLOWIN_TRY(util::args::opt_bool(args, "enabled"));
    change.given.fix_mode = TALLOWIN_TRY(util::args::opt_choice(args, "fix_mode", kFixModes));
    change.given.min_merge_confidence = TALLOWIN_TRY(confidence_argument(args));
    change.given.human_review_risk_threshold = TALLOWIN_TRY(threshold_argument(args));
    change.given.resolve_conflicts = TALLOWIN_TRY(util::args::opt_bool(args, "resolve_conflicts"));
    // A name listed twice only sets the same flag again.
    for (const auto& name : TALLOWIN_TRY(util::args::opt_list(args, "inherit"))) {
        auto field = inherited_field(name);
        if (!field)
            return base::fail(fmt::format("`inherit` takes enabled, fix_mode, min_merge_confidence, "
                                          "human_review_risk_threshold, resolve_conflicts — got `{}`",
                                          util::one_line(name, 40)));
        change.inherit[static_cast<std::size_t>(*field)] = true;
    }
    bool any = false;
    for (std::size_t f = 0; f < kFieldCount; ++f) any = any || change.is_set(static_cast<Field>(f)) || change.inherit[f];
    if (!any)
        return base::fail("nothing to change — pass enabled, fix_mode, min_merge_confidence, "
                          "human_review_risk_threshold, resolve_conflicts or inherit");
    // Both at once would be ambiguous. `changed` would let the value win and silently drop the
    // request to inherit.
    for (std::size_t f = 0; f < kFieldCount; ++f)
        if (change.is_set(static_cast<Field>(f)) && change.inherit[f])
            return base::fail(fmt::format("`{}` is both set and in `inherit` — pick one", kFieldNames[f]));
    return change;
}

// The repository's own values with the call's changes: what the forge gets whole.
kilnor_code::SettingsValues changed(kilnor_code::SettingsValues own, const Change& change) {
    // An inherited setting has no value in `given`, so assigning it clears the repository's own.
    // Example: own values SUGGEST and 0.8, with a call passing `enabled: true` and `inherit:
    // ["confidence"]`, become enabled true, SUGGEST and no confidence.
    const auto& given = change.given;
    if (given.agent_review_enabled || change.inherits(Field::Enabled)) own.agent_review_enabled = given.agent_review_enabled;
    if (given.fix_mode || change.inherits(Field::FixMode)) own.fix_mode = given.fix_mode;
    if (given.min_merge_confidence || change.inherits(Field::Confidence))
        own.min_merge_confidence = given.min_merge_confidence;
    if (given.human_review_risk_threshold || change.inherits(Field::Threshold))
        own.human_review_risk_threshold = given.human_review_risk_threshold;
    if (given.resolve_conflicts || change.inherits(Field::Conflicts)) own.resolve_conflicts = given.resolve_conflicts;
    return own;
}

// The one failure worth a fresh read: the settings no longer match the etag sent.
bool precondition_failed(const SurfaceError& error) {
    return error.kind == SurfaceError::Kind::Http && error.status == kPreconditionFailed;
}

} // namespace

Answer quorvel_configure_verb(const VerbCall& call, const Json& args) {
    auto change = read_change(args);
    if (!change) return refused(change.error());
    auto repo = kilnor::resolve_repo(args, call.folder, call.web_base, kilnor::checkout_repository(call.confine));
    if (!repo) return refused(repo.error());
    const std::string subject = repository_subject(*repo);
    auto current = tagged_review_settings(call.api, *repo);
    if (!current) return failed_call(subject, std::move(current).error());
    if (!current->settings.can_edit)
        return std::unexpected(
            fmt::format("you cannot change the Quorvel's settings on {} — that needs maintain access", *repo));
    // `own` is passed by value, so `current` keeps what was read. The etag ties the write to that
    // read.
    auto written = write_review_settings(call.api, *repo, changed(current->settings.own, *change), current->etag);
    // The forge takes the whole set: a change made since the read would be
    // undone, so the call's changes go onto a fresh read once more.
    if (!written && current->etag && precondition_failed(written.error())) {
        auto fresh = tagged_review_settings(call.api, *repo);
        if (!fresh) return failed_call(subject, std::move(fresh).error());
        // The right to edit is checked on the fresh read as well, since it may have changed in
        // between.
        if (!fresh->settings.can_edit)
            return std::unexpected(
                fmt::format("you cannot change the Quorvel's settings on {} — that needs maintain access", *repo));
        written = write_review_settings(call.api, *repo, changed(fresh->settings.own, *change), fresh->etag);
        // A second 412 ends the attempt instead of looping. Other failures of the retry fall
        // through to the common error return below.
        if (!written && precondition_failed(written.error()))
            return std::unexpected(fmt::format(
                "someone else is changing the Quorvel's settings on {} right now — nothing was written; try again",
                *repo));
    }
    if (!written) return failed_call(subject, std::move(written).error());
    return fmt::format("updated the Quorvel's settings on {}:\n{}", *repo, quorvel_settings_text(*repo, *written));
}

} // namespace tallowin::plugins::kilnor_vibes
