/*
 * Maps a verb name and its JSON arguments to a typed ParlenCommand. The constant table kVerbs ties
 * each name to its listing text, its write flag and the function that reads its arguments;
 * read_command finds the row and calls that function, while verb_table copies the listing part
 * out. Each reader fills one struct of the variant key by key, and TALLOWIN_TRY leaves at the
 * first refusal, so the order of lines in a reader decides which error is reported. Nothing here
 * touches the network.
 */
#include "plugins/parlen/dispatch.hpp"

#include "plugins/parlen/labels.hpp"
#include "plugins/parlen/slash.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <array>

namespace tallowin::plugins::parlen {
namespace {

namespace args = util::args;
using Json = base::json::Value;
using ArgsReader = base::Result<ParlenCommand> (*)(const Json&, const CheckClock&);

constexpr std::size_t kVerbShownChars = 60;
// These words are repeated by hand in the schema texts of kVerbs; a change here needs the same
// change there.
constexpr std::array<std::string_view, 6> kKinds{"CHANNEL", "DM", "GROUP", "EMAIL_THREAD", "VIDEO", "LIVE"};
constexpr std::array<std::string_view, 2> kHas{"attachment", "link"};
constexpr std::array<std::string_view, 2> kScopes{"mine", "all"};

// The fallback covers only an absent flag. A value that opt_bool refuses is passed on as an error
// and does not turn into the fallback.
base::Result<bool> opt_flag(const Json& a, std::string_view key, bool fallback) {
    return TALLOWIN_TRY(args::opt_bool(a, key)).value_or(fallback);
}

// All readers share this signature, with or without a use for the clock, so that a plain function
// pointer in kVerbs can hold any of them.
base::Result<ParlenCommand> check_conversations(const Json& a, const CheckClock&) {
    verb::Conversations c;
    // The query is optional here, so check_query runs only on one that was given; the search and
    // people verbs go through query_arg instead.
    if (auto query = TALLOWIN_TRY(args::opt_str(a, "query"))) c.query = TALLOWIN_TRY(check_query(std::move(*query)));
    c.kind = TALLOWIN_TRY(args::opt_choice(a, "kind", kKinds));
    c.unread = TALLOWIN_TRY(opt_flag(a, "unread", false));
    c.space = TALLOWIN_TRY(opt_name_arg(a, "space"));
    c.limit = TALLOWIN_TRY(limit_arg(a, 25, 100));
    return c;
}

base::Result<ParlenCommand> check_read(const Json& a, const CheckClock& clock) {
    verb::Read c;
    c.conversation = TALLOWIN_TRY(name_arg(a, "conversation"));
    // The assignment replaces the initial value in verb::Read, so a change to the default or the
    // maximum has to be made in this call. The same goes for the other limits.
    c.limit = TALLOWIN_TRY(limit_arg(a, 20, 100));
    c.before = TALLOWIN_TRY(time_arg(a, "before", clock));
    return c;
}

base::Result<ParlenCommand> check_thread(const Json& a, const CheckClock&) {
    return verb::Thread{TALLOWIN_TRY(args::req_uuid(a, "message"))};
}

base::Result<ParlenCommand> check_search(const Json& a, const CheckClock& clock) {
    verb::Search c;
    c.query = TALLOWIN_TRY(query_arg(a));
    c.conversation = TALLOWIN_TRY(opt_name_arg(a, "conversation"));
    c.from = TALLOWIN_TRY(opt_name_arg(a, "from"));
    c.kind = TALLOWIN_TRY(args::opt_choice(a, "kind", kKinds));
    c.has = TALLOWIN_TRY(args::opt_choice(a, "has", kHas));
    // Both bounds are read against the same clock, so two spans count back from one moment: after
    // 7d with before 24h covers exactly six days.
    c.after = TALLOWIN_TRY(time_arg(a, "after", clock));
    c.before = TALLOWIN_TRY(time_arg(a, "before", clock));
    c.cursor = TALLOWIN_TRY(cursor_arg(a));
    return c;
}

base::Result<ParlenCommand> check_inbox(const Json& a, const CheckClock&) {
    return verb::Inbox{TALLOWIN_TRY(limit_arg(a, 10, 30))};
}

base::Result<ParlenCommand> check_activity(const Json& a, const CheckClock& clock) {
    verb::Activity c;
    c.since = TALLOWIN_TRY(time_arg(a, "since", clock));
    c.limit = TALLOWIN_TRY(limit_arg(a, 25, 100));
    return c;
}

base::Result<ParlenCommand> check_threads(const Json& a, const CheckClock&) {
    verb::Threads c;
    // An absent scope becomes "mine" here, so later code sees one of the two words of kScopes and
    // needs no case for none.
    c.scope = TALLOWIN_TRY(args::opt_choice(a, "scope", kScopes)).value_or("mine");
    c.unread = TALLOWIN_TRY(opt_flag(a, "unread", false));
    c.limit = TALLOWIN_TRY(limit_arg(a, 20, 50));
    return c;
}

base::Result<ParlenCommand> check_summary(const Json& a, const CheckClock&) {
    return verb::Summary{TALLOWIN_TRY(name_arg(a, "conversation"))};
}

base::Result<ParlenCommand> check_people(const Json& a, const CheckClock&) {
    verb::People c;
    c.query = TALLOWIN_TRY(query_arg(a));
    c.presence = TALLOWIN_TRY(opt_flag(a, "presence", false));
    return c;
}

base::Result<ParlenCommand> check_send(const Json& a, const CheckClock&) {
    verb::Send c;
    c.conversation = TALLOWIN_TRY(name_arg(a, "conversation"));
    // The body is checked and cleaned before anything looks for slash commands, and the cleaned
    // text is what gets stored. The flag `cleaned` is a plain bool, so it can still be read after
    // the text has been moved out.
    auto body = TALLOWIN_TRY(body_arg(a));
    c.body = std::move(body.text);
    c.cleaned = body.cleaned;
    c.reply_to = TALLOWIN_TRY(args::opt_uuid(a, "reply_to"));
    const bool allow_command = TALLOWIN_TRY(opt_flag(a, "allow_command", false));
    // Works on c.body, not on the raw argument: a "/" that comes to the front only once invisible
    // characters are gone is still seen. A refusal ends the whole command; otherwise the decision
    // is stored beside the text.
    c.command = TALLOWIN_TRY(slash_decision(slash_commands(c.body), allow_command));
    return c;
}

base::Result<ParlenCommand> check_react(const Json& a, const CheckClock&) {
    verb::React c;
    c.message = TALLOWIN_TRY(args::req_uuid(a, "message"));
    c.emoji = TALLOWIN_TRY(check_emoji(a));
    c.remove = TALLOWIN_TRY(opt_flag(a, "remove", false));
    return c;
}

base::Result<ParlenCommand> check_mark_read(const Json& a, const CheckClock&) {
    verb::MarkRead c;
    c.conversation = TALLOWIN_TRY(name_arg(a, "conversation"));
    // On unless switched off, unlike the other flags, so leaving the key out covers the mentions
    // as well.
    c.mentions = TALLOWIN_TRY(opt_flag(a, "mentions", true));
    return c;
}

base::Result<ParlenCommand> check_open_dm(const Json& a, const CheckClock&) {
    return verb::OpenDm{TALLOWIN_TRY(name_arg(a, "person"))};
}

base::Result<ParlenCommand> check_summarize(const Json& a, const CheckClock&) {
    return verb::Summarize{TALLOWIN_TRY(name_arg(a, "conversation"))};
}

// The views point at string literals, which live as long as the program, so the table can be built
// at compile time.
struct VerbRow {
    std::string_view name;
    std::string_view description;
    std::string_view schema;
    bool writes;
    ArgsReader read;
};

// Order matters to verb_table, which lists the rows as they stand. The schema is text for the
// listing and drives no check, so a new argument has to be added both there and in the reader. The
// size must follow the number of rows: one too many does not compile, but one too few leaves a row
// with an empty name and a null reader.
constexpr std::array<VerbRow, 14> kVerbs{{
    {"parlen.conversations",
     "The operator's conversations, newest first, with unread counts; `space`: that space's channels.",
     "{query?, kind?: CHANNEL|DM|GROUP|EMAIL_THREAD|VIDEO|LIVE, unread?, space?, limit?}", false, check_conversations},
    {"parlen.read", "Recent messages of a conversation, with their ids. Marks nothing read.",
     "{conversation, limit?, before?: ISO instant}", false, check_read},
    {"parlen.thread", "A thread: its root message and every reply", "{message: id of the root or any reply}", false,
     check_thread},
    {"parlen.search", "Full-text search of the operator's messages.",
     "{query, conversation?, from?, kind?, has?: attachment|link, after?, before?, cursor?}", false, check_search},
    {"parlen.inbox", "What needs the operator: unread mentions, conversations, threads, mail. Clears nothing.",
     "{limit?}", false, check_inbox},
    {"parlen.activity", "What landed in the operator's rooms, newest first.",
     "{since?: instant, date or span (24h, 7d), limit?}", false, check_activity},
    {"parlen.threads", "Threads the operator is in (or all in their rooms), with unread counts.",
     "{scope?: mine|all, unread?, limit?}", false, check_threads},
    {"parlen.summary", "A conversation's latest stored summary (generates nothing).", "{conversation}", false,
     check_summary},
    {"parlen.people", "Find people by name: ids, @handles, presence.", "{query, presence?}", false, check_people},
    {"parlen.send",
     "Post in a conversation or thread (@handles notify). No mail, live rooms or `/` commands; allow_command admits "
     "/me /shrug /roll /flip /ask /summarize /gif.",
     "{conversation, body, reply_to?: message id, allow_command?}", true, check_send},
    {"parlen.react", "Add (or remove) an emoji reaction on a message.", "{message, emoji, remove?}", true, check_react},
    {"parlen.mark_read", "Mark a conversation read, and its @-mentions unless mentions:false.",
     "{conversation, mentions?: true}", true, check_mark_read},
    {"parlen.open_dm", "Find or create the operator's DM with a person.", "{person: @username, name or id}", true,
     check_open_dm},
    {"parlen.summarize", "Generate a fresh summary of a conversation (runs parlen's model).", "{conversation}", true,
     check_summarize},
}};

} // namespace

std::vector<VerbSpec> verb_table() {
    std::vector<VerbSpec> out;
    out.reserve(kVerbs.size());
    // Copies the views into strings the caller owns; the reader pointer stays behind, so
    // read_command remains the way to reach it.
    for (const auto& row : kVerbs)
        out.push_back({std::string(row.name), std::string(row.description), std::string(row.schema), row.writes});
    return out;
}

base::Result<ParlenCommand> read_command(std::string_view verb, const Json& args, const CheckClock& clock) {
    // Null is let through to the reader like an object, so a verb can be called without arguments.
    // The parameter hides the namespace alias of the same name, but a name before "::" is looked
    // up among namespaces and types only, so args::kind_name(args) uses both. The doubled braces
    // are fmt's escape for single ones.
    if (!args.is_object() && !args.is_null())
        return base::fail(
            fmt::format(R"(the arguments must be a JSON object like {{"conversation": "#general"}}, got {})",
                        args::kind_name(args)));
    // Compares the full name, case included: "parlen.read" matches, "read" and "Parlen.Read" end
    // in the refusal below, which shows a shortened copy of the name.
    for (const auto& row : kVerbs)
        if (row.name == verb) return row.read(args, clock);
    return base::fail(fmt::format("unknown parlen tool `{}`", util::one_line(verb, kVerbShownChars)));
}

} // namespace tallowin::plugins::parlen
