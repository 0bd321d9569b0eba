/*
 * Turns a tool's name and JSON arguments into requests to the feed and a short text answer.
 * `tools` picks the verb, which checks its arguments, sends its requests and formats the reply.
 * The listing verbs pass replies through `list_of` and add rows under one byte budget; the writing
 * verbs share `body_arg` for the text and `publish` for the request and its confirmation. Errors
 * come back as the unexpected side of `Answer`, through `refused` for arguments and `failed` for
 * requests. Rows are pointers into the parsed reply, so the reply has to stay alive until the text
 * is built.
 */
#include "plugins/epistra/verbs.hpp"

#include "plugins/epistra/posts.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tallowin::plugins::epistra {
namespace {

using base::json::Value;

// Bounds how much of a caller's own text an error sentence repeats.
constexpr std::size_t kQuotedChars = 60;
constexpr std::size_t kNameChars = 60;
// Lines of a list stop at this many bytes: the model reads a short answer.
constexpr std::size_t kListBytes = 3'999;
constexpr std::uint64_t kDefaultPosts = 20;
constexpr std::uint64_t kMostPosts = 200;
// The feed's own limit on a post.
constexpr std::size_t kMostBodyChars = 65'536;
constexpr std::string_view kFeedContext = "your epistra feed";
constexpr std::string_view kCleanedNote = " (control or invisible characters were removed)";

std::unexpected<std::string> refused(const base::Error& error) { return std::unexpected(error.message); }

// `context` names what was being reached, such as "enclave " and its id, so the sentence makes
// sense without the request.
std::unexpected<std::string> failed(std::string_view context, SurfaceError error) {
    return std::unexpected(util::explain_failure(context, std::move(error)));
}

// A record is one only with its own id.
bool has_id(const Value& item) {
    // The object test comes first because list items and replies can be any JSON value. An `id` of
    // 7 or "" does not count.
    const Value* id = item.is_object() ? item.find("id") : nullptr;
    return id && id->as_string() && !id->as_string()->empty();
}

// The items of a list answer, or the sentence why it is none.
std::expected<const base::json::Array*, std::string> list_of(const Value& answer, std::string_view what) {
    // An empty body arrives as null and gets its own sentence; an empty list is a good answer,
    // which the callers turn into "(no enclaves)" or "(no posts)". The pointer returned points
    // into `answer`, which must outlive it.
    if (answer.is_null()) return std::unexpected(fmt::format("epistra answered the {} with an empty body", what));
    const base::json::Array* items = answer.as_array();
    if (!items) return std::unexpected(fmt::format("epistra answered the {} with something that is not a list", what));
    // A list with no record in it is no list of records: read, it would make rows up.
    if (!items->empty() && std::ranges::none_of(*items, [](const Value& item) { return item.is_object(); }))
        return std::unexpected(
            fmt::format("epistra answered the {} with a list of something other than records", what));
    // One item without an id fails the whole list. `[{"id":"a"},7]` gets past the check above, as
    // one item is a record, and stops here, so callers can treat each item as an object with an
    // id.
    if (!std::ranges::all_of(*items, has_id)) return std::unexpected(util::not_understood("an item has no `id`").display());
    return items;
}

// Adds `line` after a newline while the text stays within the budget; the
// first line of a list always goes in.
bool add_within_budget(std::string& text, const std::string& line, bool first) {
    // `first` is passed in and not read from an empty `text`, because a read starts with a heading
    // and its first post must still go in. On false the text is unchanged and the callers stop, so
    // the rows shown are an unbroken run from the top, which the "more" counts and the read-on
    // time rely on.
    if (!first && text.size() + line.size() > kListBytes) return false;
    if (!text.empty()) text += '\n';
    text += line;
    return true;
}

std::string member_count(const Value& enclave) {
    const Value* count = enclave.is_object() ? enclave.find("memberCount") : nullptr;
    // Whole numbers are kept as integers; 2.0 or 2e0 is a fraction or exponent form.
    if (count) {
        if (auto n = count->as_u64()) return std::to_string(*n);
        if (auto n = count->as_i64(); n && *n >= 0) return std::to_string(*n);
    }
    // A count that is missing, negative or not a whole number is shown as 0 and does not cost the
    // enclave its line.
    return "0";
}

std::string enclave_line(const Value& enclave) {
    const Value* dm = enclave.is_object() ? enclave.find("isDm") : nullptr;
    const Value* unread = enclave.is_object() ? enclave.find("hasUnread") : nullptr;
    // `isDm` has to be the boolean true to give "dm"; a missing member or another type gives
    // "room". `hasUnread` is read the same way.
    std::string line = fmt::format("{} — {} ({}, {}, {} members)", field_text(enclave, "slug", kNameChars),
                                   field_text(enclave, "displayName", kNameChars), field_text(enclave, "id", kIdChars),
                                   dm && dm->as_bool() == true ? "dm" : "room", member_count(enclave));
    if (unread && unread->as_bool() == true) line += " · new posts";
    return line;
}

Answer enclaves(const FeedCall& call) {
    auto answer = get_json(call, "/api/enclaves");
    if (!answer) return failed("epistra's enclave list", std::move(answer).error());
    auto items = list_of(*answer, "enclave list");
    if (!items) return std::unexpected(std::move(items).error());
    if ((*items)->empty()) return "(no enclaves)";
    std::string text;
    std::size_t shown = 0;
    for (const Value& enclave : **items) {
        if (!add_within_budget(text, enclave_line(enclave), shown == 0)) break;
        ++shown;
    }
    // Added outside the budget, so a cut list does say how much it left out. With 50 enclaves and
    // 32 shown it reads "(+18 more)".
    if (shown < (*items)->size()) text += fmt::format("\n(+{} more)", (*items)->size() - shown);
    return text;
}

// `before`, made one of the feed's cursors: the instant in UTC, its ':' escaped.
std::expected<std::optional<std::string>, std::string> before_arg(const Value& args) {
    // Three outcomes: an error for a bad value, no value when the argument is absent, or the
    // cursor. An instant at 18:00 with offset +02:00 becomes 16:00 in UTC, its time written
    // 16%3A00%3A00. Going to UTC also keeps an offset's "+" out of the query, where it can be read
    // as a space.
    auto text = util::args::opt_str(args, "before");
    if (!text) return refused(text.error());
    if (!*text) return std::nullopt;
    auto at = base::parse_rfc3339(**text);
    if (!at)
        return std::unexpected(fmt::format(
            "`before` must be an instant like 2026-10-06T16:00:00Z (a post's time from epistra.read), got `{}`",
            util::one_line(**text, kQuotedChars)));
    std::string cursor;
    for (char c : base::utc_timestamp(*at)) {
        if (c == ':')
            cursor += "%3A";
        else
            cursor += c;
    }
    return cursor;
}

// Where a read that stopped after `shown` posts goes on: the last shown time,
// moved past any hidden post that a read before it would skip.
std::optional<std::string> read_on_from(const std::vector<const Value*>& posts, std::size_t shown) {
    std::optional<Instant> last;
    // Walks back from the last shown post to the nearest one with a readable time. `i` is lowered
    // before the body runs, so `shown` of 3 starts at index 2, and 0 skips the loop.
    for (std::size_t i = shown; i-- > 0 && !last;)
        last = created_at(*posts[i]);
    if (!last) return std::nullopt;
    Instant cursor = *last;
    // Say posts at 12:00 and 11:00 are shown and another at 11:00 is hidden. Reading before 11:00
    // would miss the hidden one, so the cursor becomes one microsecond after 11:00; the shown
    // 11:00 post then comes up again, which is the price of losing none.
    for (std::size_t i = shown; i < posts.size(); ++i)
        if (auto at = created_at(*posts[i]); at && *at >= *last)
            cursor = std::max(cursor, *at + std::chrono::microseconds(1));
    return base::utc_timestamp(cursor);
}

Answer read(const FeedCall& call, const Value& args) {
    auto enclave = util::args::req_uuid(args, "enclave_id");
    if (!enclave) return refused(enclave.error());
    auto limit = util::args::opt_u64(args, "limit", kDefaultPosts, kMostPosts);
    if (!limit) return refused(limit.error());
    auto before = before_arg(args);
    if (!before) return std::unexpected(std::move(before).error());
    // A limit of 0 asks for one post. The same number later tells whether the page came back full.
    const std::uint64_t wanted = std::max<std::uint64_t>(*limit, 1);

    std::string path = fmt::format("/api/enclaves/{}/posts?limit={}", *enclave, wanted);
    if (*before) path += "&before=" + **before;
    const std::string context = "enclave " + *enclave;
    auto answer = get_json(call, path);
    if (!answer) return failed(context, std::move(answer).error());
    auto items = list_of(*answer, "posts");
    if (!items) return std::unexpected(std::move(items).error());
    if ((*items)->empty()) return "(no posts)";

    std::vector<const Value*> posts;
    posts.reserve((*items)->size());
    for (const Value& post : **items)
        posts.push_back(&post);
    // Sorting moves the pointers and leaves the reply as it was. It has to come before the rows
    // are cut, because the heading promises newest first and the cursor is taken from the last row
    // shown.
    sort_newest_first(posts);

    std::string text =
        fmt::format("{} post{} in enclave {}, newest first:", posts.size(), posts.size() == 1 ? "" : "s", *enclave);
    std::size_t shown = 0;
    for (const Value* post : posts) {
        if (!add_within_budget(text, post_line(*post), shown == 0)) break;
        ++shown;
    }
    const auto cursor = read_on_from(posts, shown);
    // Two reasons to read on: the budget hid posts of this page, or the page is full and older
    // ones may follow. Asked for 20, a page of 20 gets the second note and a page of 12 gets none.
    // The cursor is shown with plain colons, as `before_arg` takes it and escapes it.
    if (shown < posts.size()) {
        const std::size_t left = posts.size() - shown;
        text +=
            cursor
                ? fmt::format("\n(+{} more not shown — epistra.read with before: {} reads on from here)", left, *cursor)
                : fmt::format("\n(+{} more not shown — their times are unreadable, so `before` can't reach them)",
                              left);
    } else if (posts.size() >= wanted && cursor) {
        text += fmt::format("\n(older posts: epistra.read with before: {})", *cursor);
    }
    return text;
}

// A post's text as it will be sent: its length checked as the caller wrote
// it, then cleaned of what would hide words from the people reading it.
struct Body {
    std::string text;
    // True when cleaning changed the text; the confirmation then tells the caller that the post
    // differs from what was written.
    bool cleaned = false;
};

std::expected<Body, std::string> body_arg(const Value& args) {
    auto raw = util::args::req_raw_str(args, "body");
    if (!raw) return refused(raw.error());
    // Counts characters, not bytes, and looks at the text before cleaning: an overlong body is
    // refused even if cleaning would have brought it under the limit.
    if (util::char_count(*raw) > kMostBodyChars)
        return std::unexpected(
            fmt::format("`body` is longer than {} characters — epistra will not take it", kMostBodyChars));
    Body body{util::sanitize_untrusted(*raw)};
    body.cleaned = body.text != *raw;
    // Trimmed for this test alone. The text that is sent keeps its leading spaces and its line
    // breaks.
    if (base::trim(body.text).empty())
        return std::unexpected("`body` is empty once its control and invisible characters are removed");
    return body;
}

// The last step of the three writing verbs. `context` names the target in errors and `verb_word`
// opens the confirmation.
Answer publish(const FeedCall& call, std::string_view enclave, std::string_view context, Value post, const Body& body,
               std::string_view verb_word) {
    auto written = post_json(call, fmt::format("/api/enclaves/{}/posts", enclave), post);
    // A post is written only when the feed names it.
    if (written && written->is_null()) written = std::unexpected(util::empty_reply());
    else if (written && !has_id(*written)) written = std::unexpected(util::not_understood("it has no `id`"));
    // Goes through `unsure_write` because the request may have taken effect although its reply was
    // lost, empty or without an id. A caller that simply tried again could post twice.
    if (!written) return failed(context, util::unsure_write(std::move(written).error()));
    std::string line = written_line(*written, verb_word);
    if (body.cleaned) line += kCleanedNote;
    return line;
}

Value post_body(const Body& body) {
    Value post = Value::object();
    post.set("body", body.text);
    return post;
}

Answer post(const FeedCall& call, const Value& args) {
    auto enclave = util::args::req_uuid(args, "enclave_id");
    if (!enclave) return refused(enclave.error());
    auto body = body_arg(args);
    if (!body) return std::unexpected(std::move(body).error());
    return publish(call, *enclave, "enclave " + *enclave, post_body(*body), *body, "posted");
}

// Differs from a plain post in the `parentPostId` it adds. Both ids and the body are checked
// before anything is sent.
Answer reply(const FeedCall& call, const Value& args) {
    auto enclave = util::args::req_uuid(args, "enclave_id");
    if (!enclave) return refused(enclave.error());
    auto parent = util::args::req_uuid(args, "parent_post_id");
    if (!parent) return refused(parent.error());
    auto body = body_arg(args);
    if (!body) return std::unexpected(std::move(body).error());
    Value post = post_body(*body);
    post.set("parentPostId", *parent);
    return publish(call, *enclave, "enclave " + *enclave, std::move(post), *body, "replied");
}

Answer post_feed(const FeedCall& call, const Value& args) {
    // Checked before the lookup, so a bad body costs no request at all.
    auto body = body_arg(args);
    if (!body) return std::unexpected(std::move(body).error());
    auto feed = get_json(call, "/api/enclaves/my-feed");
    if (!feed) return failed(kFeedContext, std::move(feed).error());
    const Value* id = feed->is_object() ? feed->find("id") : nullptr;
    const std::string* id_text = id ? id->as_string() : nullptr;
    // The id becomes part of a request path, so text of any other shape stops here, before the
    // post.
    if (!id_text || !util::is_uuid(*id_text)) return std::unexpected("epistra's my-feed answer carries no enclave id");
    return publish(call, platform::text::ascii_lower(*id_text), kFeedContext, post_body(*body), *body,
                   "posted to feed");
}

} // namespace

// Reads the feed's reply and not the request, so it shows the enclave the feed says it wrote to.
std::string written_line(const Value& answer, std::string_view verb_word) {
    return fmt::format("{} post {} in enclave {} @ {}", verb_word, field_text(answer, "id", kIdChars),
                       field_text(answer, "enclaveId", kIdChars), field_text(answer, "createdAt", kIdChars));
}

Answer tools(const FeedCall& call, std::string_view verb, const Value& args) {
    if (verb == "epistra.enclaves") return enclaves(call);
    if (verb == "epistra.read") return read(call, args);
    if (verb == "epistra.post") return post(call, args);
    if (verb == "epistra.post_feed") return post_feed(call, args);
    if (verb == "epistra.reply") return reply(call, args);
    // The name comes from the caller, so it is put on one line and cut before it is repeated.
    return std::unexpected(fmt::format("unknown tool `{}`", util::one_line(verb, kQuotedChars)));
}

} // namespace tallowin::plugins::epistra
