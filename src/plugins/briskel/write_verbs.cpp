#include "plugins/briskel/common.hpp"
#include "plugins/briskel/texts.hpp"
#include "plugins/briskel/verbs.hpp"

#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tallowin::plugins::briskel {
namespace {

constexpr std::size_t kMostTitleChars = 255;
constexpr std::size_t kMostDescriptionChars = 50'000;
constexpr std::size_t kTypeChars = 100;
constexpr std::size_t kReasonChars = 2'000;

constexpr std::array<std::string_view, 5> kPriorities{"HIGHEST", "HIGH", "MEDIUM", "LOW", "LOWEST"};
constexpr std::array<std::string_view, 11> kMoves{"OPEN",     "REOPEN", "IN_PROGRESS", "START",
                                                  "AWAITING_PROOF", "AWAIT_PROOF", "DONE", "DEFERRED",
                                                  "DEFER",    "DECLINED", "DECLINE"};

struct Move {
    std::string_view action;
    std::string_view expected;
    bool sends_reason;
};

Move move_for(std::string_view to) {
    if (to == "START" || to == "IN_PROGRESS") return {"start", "IN_PROGRESS", false};
    if (to == "AWAIT_PROOF" || to == "AWAITING_PROOF") return {"await-proof", "AWAITING_PROOF", false};
    if (to == "DONE") return {"done", "DONE", false};
    if (to == "DEFER" || to == "DEFERRED") return {"defer", "DEFERRED", true};
    if (to == "DECLINE" || to == "DECLINED") return {"decline", "DECLINED", true};
    return {"reopen", "OPEN", false};
}

// A 403 to a change: the tracker will not say whether the thing exists.
std::unexpected<std::string> change_failed(std::string_view label, SurfaceError error) {
    if (error.kind == SurfaceError::Kind::Http && error.status == 403)
        return std::unexpected(fmt::format(
            "briskel refused to change {}: it does not exist, or you cannot contribute to it ({})", label,
            error.display()));
    return std::unexpected(util::explain_failure(label, std::move(error)));
}

} // namespace

Answer issue_create(const base::json::Value& args, const BriskelApi& api) {
    auto project = project_arg(args);
    if (!project) return refused(project.error());
    auto title = util::args::req_str(args, "title");
    if (!title) return refused(title.error());
    if (auto checked = util::args::opt_str_max(args, "title", kMostTitleChars); !checked) return refused(checked.error());
    auto description = util::args::opt_str_max(args, "description", kMostDescriptionChars);
    if (!description) return refused(description.error());
    auto type = util::args::opt_str_max(args, "type", kTypeChars);
    if (!type) return refused(type.error());
    auto priority = util::args::opt_choice(args, "priority", kPriorities);
    if (!priority) return refused(priority.error());

    base::json::Value body = base::json::Value::object();
    body.set("title", *title);
    if (*description) body.set("description", **description);
    if (*type) body.set("typeName", **type);
    if (*priority) body.set("priority", **priority);
    auto filed = post_artifact(api, fmt::format("/api/projects/{}/artifacts", util::url_encode(*project)), body);
    if (!filed) return change_failed(fmt::format("project `{}`", *project), std::move(filed).error());
    return cap_answer(created_text(*filed, *type, issue_link(api, *filed)));
}

Answer issue_move(const base::json::Value& args, const BriskelApi& api) {
    auto key = key_arg(args);
    if (!key) return refused(key.error());
    auto to = util::args::req_choice(args, "to", kMoves);
    if (!to) return refused(to.error());
    auto reason = util::args::opt_str_max(args, "reason", kReasonChars);
    if (!reason) return refused(reason.error());
    const Move move = move_for(*to);

    base::json::Value body = base::json::Value::object();
    if (move.sends_reason && *reason) body.set("reason", **reason);
    auto moved = post_artifact(api, fmt::format("/api/artifacts/{}/{}", util::url_encode(*key), move.action), body);
    if (!moved) return change_failed(fmt::format("issue `{}`", *key), std::move(moved).error());

    const std::string shown_key = util::clip_name(moved->key);
    const std::string status = util::clip_name(moved->status);
    const bool as_asked = platform::text::equal_ignoring_ascii_case(moved->status, move.expected);
    std::string out = as_asked ? fmt::format("{} is now {} — {}\n", shown_key, status, title_display(moved->title))
                               : fmt::format("{} — briskel answered with status {} (asked for {}) — {}\n", shown_key,
                                             status, move.expected, title_display(moved->title));
    if (move.sends_reason) {
        if (const std::string recorded = util::one_line(moved->deferral_reason, 300); !recorded.empty())
            out += "reason recorded: " + recorded + "\n";
    } else if (*reason) {
        out += "(the reason was not sent — briskel records one only when deferring or declining)\n";
    }
    if (auto link = issue_link(api, *moved)) out += *link + "\n";
    return cap_answer(std::move(out));
}

} // namespace tallowin::plugins::briskel
