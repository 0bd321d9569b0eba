/*
 * Creates or edits one wiki page from a tool call's arguments, and routes the plug-in's verbs to
 * their handlers in dispatch(). page_write() has read_args() check the arguments; a given `page`
 * then leads to edit(), its absence to create(). Both refuse incomplete arguments before any
 * request, send one JSON object in a single write, and turn the reply or error into a text answer.
 * create() may have to read from the wiki first, because a new page needs a space id even when
 * just a space name or a parent was given.
 */
#include "plugins/scrivet/helpers.hpp"
#include "plugins/scrivet/verbs.hpp"

#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::scrivet {
namespace {

constexpr std::size_t kMostTitleChars = 240;
constexpr std::size_t kMostSummaryChars = 500;
constexpr std::size_t kMostBodyChars = 200'000;

struct WriteArgs {
    std::optional<std::string> page, parent, title, body, summary;
    std::optional<SpaceRef> space;
};

// Stops at the first argument that fails, so the caller hears of one problem at a time. Rules that
// span several arguments are left to edit() and create().
base::Result<WriteArgs> read_args(const base::json::Value& args) {
    WriteArgs w;
    w.page = TALLOWIN_TRY(page_ref(args, "page"));
    w.space = TALLOWIN_TRY(space_arg(args));
    w.parent = TALLOWIN_TRY(page_ref(args, "parent"));
    w.title = TALLOWIN_TRY(util::args::opt_str_max(args, "title", kMostTitleChars));
    // A null `body` counts as not given, so an edit can carry it and still leave the text alone.
    if (const base::json::Value* body = args.is_object() ? args.find("body") : nullptr; body && !body->is_null()) {
        w.body = TALLOWIN_TRY(util::args::req_raw_str(args, "body"));
        // Counted in characters, not bytes: 200,000 pass and 200,001 are refused, whatever their
        // size in UTF-8.
        if (const std::size_t n = util::char_count(*w.body); n > kMostBodyChars)
            return base::fail(fmt::format("`body` is too long ({} characters; at most {})", n, kMostBodyChars));
    }
    w.summary = TALLOWIN_TRY(util::args::opt_str_max(args, "summary", kMostSummaryChars));
    return w;
}

Answer edit(const ScrivetConnection& c, const WriteArgs& w) {
    const std::string& id = *w.page;
    if (w.space)
        return std::unexpected(std::string("`space` is only for a new page — page_write does not move a page to another "
                                           "space; leave `space` out to edit it"));
    if (w.parent && *w.parent == id) return std::unexpected(std::string("`parent` cannot be the page itself"));
    // `summary` does not count as a change: `page` with just `summary` ends here.
    if (!w.parent && !w.title && !w.body)
        return std::unexpected(std::string("nothing to change — pass `body`, `title` or `parent` along with `page`"));
    // Keys in ascending byte order.
    base::json::Value change = base::json::Value::object();
    if (w.body) change.set("bodyMarkdown", *w.body);
    if (w.parent) change.set("parentPageId", *w.parent);
    if (w.title) change.set("title", *w.title);
    // The note travels only with a new body; without one it is dropped here and the answer says so
    // at the end.
    if (w.summary && w.body) change.set("versionSummary", *w.summary);
    auto updated = update_page(c, id, change);
    if (!updated) {
        SurfaceError error = std::move(updated).error();
        // A 403 stands for a missing page as well as a missing role, so the message has to name
        // both.
        if (error.kind == SurfaceError::Kind::Http && error.status == 403)
            return std::unexpected(util::one_line(
                fmt::format("page {} does not exist, or you cannot write to it — that takes MEMBER or above on its "
                            "space ({})",
                            id, error.display()),
                600));
        // Must come before the general case: with a `parent` in the request, a 404 is put down to
        // the parent, not to the page being edited.
        if (error.kind == SurfaceError::Kind::Http && error.status == 404 && w.parent)
            return std::unexpected(util::explain_failure(fmt::format("parent page {}", *w.parent), std::move(error)));
        return std::unexpected(util::explain_failure(fmt::format("page {}", id), std::move(error)));
    }
    std::string out =
        w.body ? fmt::format("Updated page {} — {}; it is at version {} (earlier versions stay in its history)\n",
                             util::clip_name(updated->id), util::display_title(updated->title),
                             updated->current_version)
               : fmt::format("Updated page {} — {}; still version {} (scrivet makes a new version only when the body "
                             "changes)\n",
                             util::clip_name(updated->id), util::display_title(updated->title),
                             updated->current_version);
    out += page_link(c, id) + "\n";
    if (w.summary && !w.body) out += "(`summary` was not sent — scrivet keeps a version note only with a new body)\n";
    return util::cap_answer(std::move(out));
}

// Settles the space id in one of three ways: looked up from a name, taken as given from an id, or
// read off the parent page. `label` is the matching text for messages, and falls back to the id
// where no name is at hand.
Answer create(const ScrivetConnection& c, const WriteArgs& w) {
    if (!w.title)
        return std::unexpected(
            std::string("missing `title` — a new page needs one (pass `page` to edit an existing page)"));
    if (!w.body) return std::unexpected(std::string("missing `body` — the new page's Markdown"));
    std::string space_id, label;
    // `space` wins when `parent` is given too. The parent is then sent without a lookup, and a
    // mismatch is left for scrivet to refuse.
    if (w.space) {
        if (const auto* name = std::get_if<SpaceName>(&*w.space)) {
            auto resolved = resolve_space(c, name->text);
            if (!resolved) return std::unexpected(std::move(resolved).error());
            space_id = resolved->id;
            label = space_label(*resolved);
        } else {
            space_id = label = std::get<SpaceId>(*w.space).id;
        }
    } else if (!w.parent) {
        return std::unexpected(
            std::string("missing `space` (a space key or id) — or pass `parent` to write under an existing page"));
    } else {
        const std::string about = fmt::format("parent page {}", *w.parent);
        // Only the parent is known, so its summary is fetched to learn which space it lies in.
        auto found = pages_by_ids(c, {*w.parent});
        if (!found) return std::unexpected(failure_about(about, std::move(found).error()));
        // The reply's id is trimmed and put in lower case before the comparison, so a difference
        // in case or padding does not look like a missing parent.
        const auto parent = std::ranges::find_if(
            *found, [&](const PageSummary& p) { return platform::text::ascii_lower(base::trim(p.id)) == *w.parent; });
        if (parent == found->end())
            return std::unexpected(fmt::format("parent page {} was not found, or you have no access to it", *w.parent));
        space_id = label = parent->space_id;
    }
    // The id may have come from a reply, so it is trimmed and checked before it goes into the new
    // page.
    space_id = std::string(base::trim(space_id));
    const std::string shown_label = util::one_line(label, kQuotedChars);
    if (!util::is_uuid(space_id))
        return std::unexpected(fmt::format("scrivet gave space `{}` an id that is not a UUID", shown_label));

    // Keys go in ascending byte order here too; a new key belongs at its sorted place.
    base::json::Value page = base::json::Value::object();
    page.set("bodyMarkdown", *w.body);
    if (w.parent) page.set("parentPageId", *w.parent);
    page.set("spaceId", space_id);
    page.set("title", *w.title);
    auto created = create_page(c, page);
    if (!created) {
        SurfaceError error = std::move(created).error();
        if (error.kind == SurfaceError::Kind::Http && error.status == 403)
            return std::unexpected(util::one_line(
                fmt::format("scrivet will not let you write in space `{}` — that takes MEMBER or above there ({})",
                            shown_label, error.display()),
                600));
        // With a parent in the request the failure may concern either one, so both are named.
        const std::string about = w.parent ? fmt::format("space `{}` or parent page {}", shown_label, *w.parent)
                                           : fmt::format("space `{}`", shown_label);
        return std::unexpected(util::explain_failure(about, std::move(error)));
    }
    std::string out = fmt::format("Created page {} — {} in {} (version {})\n", util::clip_name(created->id),
                                  util::display_title(created->title), shown_label, created->current_version);
    // Links by the id in the reply, since a new page has none before that.
    out += page_link(c, created->id) + "\n";
    if (w.summary) out += "(`summary` was not sent — scrivet records a version note only on an edit)\n";
    return util::cap_answer(std::move(out));
}

} // namespace

Answer page_write(const ScrivetConnection& c, const base::json::Value& args) {
    auto w = read_args(args);
    if (!w) return std::unexpected(w.error().message);
    return w->page ? edit(c, *w) : create(c, *w);
}

// These names must match the ones ScrivetPlugin::verbs() lists; a verb listed there but not here
// ends as an unknown tool.
Answer dispatch(const ScrivetConnection& c, std::string_view verb, const base::json::Value& args) {
    if (verb == "scrivet.page") return page(c, args);
    if (verb == "scrivet.page_write") return page_write(c, args);
    if (verb == "scrivet.search") return search(c, args);
    if (verb == "scrivet.spaces") return spaces(c, args);
    return std::unexpected(fmt::format("unknown tool `{}`", verb));
}

} // namespace tallowin::plugins::scrivet
