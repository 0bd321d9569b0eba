/*
 * Adds, resolves, unresolves and deletes comments on a vibe's diff. Adding goes through
 * add_comment, which takes the place of the comment from one of two sources: answer_to copies it
 * from an existing thread, new_thread reads it from the arguments. Both fill the same NewComment,
 * and only a reply carries a parent id. The other actions work on one comment by its id, and the
 * answers describe the comment the forge sent back.
 */
#include "plugins/kilnor_vibes/checks.hpp"
#include "plugins/kilnor_vibes/change/change_verbs.hpp"

#include "plugins/kilnor_vibes/ids.hpp"

#include "plugins/kilnor/vibes/calls.hpp"
// The record tables: a unity batch may hold the reader's body, which then needs them.
#include "plugins/kilnor/vibes/records_json.hpp"
#include "plugins/kilnor/vibes/request.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tallowin::plugins::kilnor_vibes {
namespace {

using util::one_line;

constexpr std::size_t kMostBodyChars = 20'000;
// The bound also keeps the later casts from unsigned to std::int64_t exact.
constexpr std::uint64_t kMostLine = 10'000'000;
constexpr std::array<std::string_view, 4> kCommentActions{"add", "resolve", "unresolve", "delete"};
constexpr std::array<std::string_view, 2> kDiffSides{"NEW", "OLD"};

// A path inside the repository: relative, no "." or ".." step, no empty step.
// The comment an answer sends: on the thread's first comment, at its place.
std::expected<NewComment, std::string> answer_to(const VerbCall& call, const std::string& vibe,
                                                 const std::string& reply_to, std::string body) {
    // A reply costs an extra read, because the place of the thread is known only to the forge.
    auto detail = kilnor_get<VibeDetail>(call.api, "/vibes/" + id_path(vibe));
    if (!detail) return failed_call(vibe_subject(vibe), std::move(detail).error());
    // `root` is used as a pointer beside `detail`, so `detail` must stay alive until the fields
    // are copied out.
    const kilnor_code::Comment* root = comment_thread_root(detail->inline_comments, reply_to);
    if (root == nullptr)
        return std::unexpected(fmt::format(
            "comment {} is not on vibe {} — kilnor.vibe lists its unresolved comments with their ids", reply_to, vibe));
    NewComment comment;
    comment.file_path = root->file_path;
    // A root without a side is answered on NEW, the same side new_thread takes by default.
    comment.side_of_diff = base::trim(root->side_of_diff).empty() ? "NEW" : root->side_of_diff;
    // The range is put in order before it is sent: a start of -1 with an end of -1 becomes 0 to 0,
    // and a start of 12 with an end of 0 becomes 12 to 12.
    comment.line_start = std::max<std::int64_t>(root->line_start, 0);
    comment.line_end = std::max(root->line_end, comment.line_start);
    comment.body = std::move(body);
    // The parent is the thread's first comment even when `reply_to` names a later one.
    comment.parent_comment_id = root->id;
    return comment;
}

std::expected<NewComment, std::string> new_thread(const Json& args, std::string body) {
    auto file = util::args::req_str(args, "file");
    if (!file) return refused(file.error());
    auto path = check_repo_path(*file);
    if (!path) return std::unexpected(std::move(path).error());
    // Zero stands for an absent `line`, so a passed 0 gets the same refusal as none.
    auto line = util::args::opt_u64(args, "line", 0, kMostLine);
    if (!line) return refused(line.error());
    if (*line == 0)
        return std::unexpected(std::string("`line` is required for a new comment — the line of the diff it is about "
                                           "(1 or more); to answer a comment, pass `reply_to` instead"));
    // Without `line_end` the comment covers one line: `line` 40 alone gives 40 to 40, while `line`
    // 40 with `line_end` 38 is refused below.
    auto line_end = util::args::opt_u64(args, "line_end", *line, kMostLine);
    if (!line_end) return refused(line_end.error());
    if (*line_end < *line)
        return std::unexpected(fmt::format("`line_end` ({}) is before `line` ({})", *line_end, *line));
    auto side = util::args::opt_choice(args, "side", kDiffSides);
    if (!side) return refused(side.error());
    NewComment comment;
    comment.file_path = std::move(*path);
    comment.side_of_diff = side->value_or("NEW");
    comment.line_start = static_cast<std::int64_t>(*line);
    comment.line_end = static_cast<std::int64_t>(*line_end);
    comment.body = std::move(body);
    return comment;
}

Answer add_comment(const VerbCall& call, const Json& args, const std::string& vibe) {
    auto body = util::args::req_raw_str(args, "body");
    if (!body) return refused(body.error());
    if (util::char_count(*body) > kMostBodyChars)
        return std::unexpected(std::string("`body` is longer than 20,000 characters"));
    auto reply_to = util::args::opt_uuid(args, "reply_to");
    if (!reply_to) return refused(reply_to.error());
    // Only one side of the choice runs, so the body is moved once. For a reply, `file`, `line`,
    // `line_end` and `side` are not looked at.
    auto comment = *reply_to ? answer_to(call, vibe, **reply_to, std::move(*body)) : new_thread(args, std::move(*body));
    if (!comment) return std::unexpected(std::move(comment).error());
    auto posted = comment_post(call.api, vibe, *comment);
    if (!posted) return failed_call(vibe_subject(vibe), std::move(posted).error());
    const std::string what =
        comment->parent_comment_id ? "replied to comment " + *comment->parent_comment_id : std::string("commented");
    // The place and the id come from the posted comment, not from what was sent.
    return fmt::format("{} on vibe {} at {}:{} — comment {}", what, vibe, one_line(posted->file_path, 120),
                       line_range(posted->line_start, posted->line_end), posted->id);
}

} // namespace

Answer vibe_comment(const VerbCall& call, const Json& args) {
    auto vibe = vibe_argument(args);
    if (!vibe) return refused(vibe.error());
    auto action = util::args::req_choice(args, "action", kCommentActions);
    if (!action) return refused(action.error());
    // Must come before `comment` is read, since a new comment has no id to give.
    if (*action == "add") return add_comment(call, args, *vibe);
    auto id = util::args::req_uuid(args, "comment");
    if (!id) return refused(id.error());
    const std::string subject = fmt::format("comment {} on vibe {}", *id, *vibe);
    const std::string path = "/vibes/" + id_path(*vibe) + "/comments/" + id_path(*id);
    if (*action == "delete") {
        auto gone = read_written<kilnor_code::Comment>(
            util::build_delete(call.api.base_url + path, call.api.token, call.api.timeout).send());
        if (!gone) return failed_call(subject, std::move(gone).error());
        return fmt::format("deleted comment {} on vibe {}", gone->id, *vibe);
    }
    Json body = Json::object();
    // One route serves both directions: "resolve" sends true and "unresolve" sends false.
    body.set("resolved", *action == "resolve");
    auto changed = kilnor_send_json<kilnor_code::Comment>(call.api, path + "/resolve", body, call.api.timeout);
    if (!changed) return failed_call(subject, std::move(changed).error());
    // The word follows the state in the reply, so it tells what the forge holds rather than what
    // was asked.
    return fmt::format("comment {} on vibe {} is {}", changed->id, *vibe, changed->resolved ? "resolved" : "unresolved");
}

} // namespace tallowin::plugins::kilnor_vibes
