/*
 * Checks the text that lists and titles show for conversations: query strings, kind and name
 * labels, list lines, cutting to a budget and the `query` argument. Expected strings are compared
 * whole, so separators, order and ellipses are part of what is fixed here. Ages and mutes are
 * measured against a clock stopped at one instant.
 */
#include "plugins/parlen/labels.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace pp = tallowin::plugins::parlen;
using namespace std::chrono_literals;

namespace {

// 2026-03-01T12:00:00Z.
const auto kLabelsNow = std::chrono::sys_days(std::chrono::year{2026} / 3 / 1) + 12h;
const tallowin::plugins::util::Clock kLabelsClock = [] { return std::chrono::system_clock::time_point(kLabelsNow); };

pp::Conversation named(std::string kind, std::optional<std::string> name) {
    pp::Conversation c;
    c.id = "c1";
    c.kind = std::move(kind);
    c.name = std::move(name);
    return c;
}

// Line `i` repeats the letter `a` + `i`, so the output shows which lines were kept; `n` must stay
// within 26 to remain in letters.
std::vector<std::string> numbered_lines(std::size_t n, std::size_t width) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < n; ++i)
        lines.push_back(std::string(width, static_cast<char>('a' + i)));
    return lines;
}

} // namespace

TEST(ParlenLabels, QueryStringsKindsAndNames) {
    // A pair without a value is dropped, but an empty value is kept as `?q=`. The `?` appears just
    // when some pair remains.
    EXPECT_EQ(pp::query_string({{"q", "a b&c"}}), "?q=a%20b%26c");
    EXPECT_EQ(pp::query_string({{"q", std::nullopt}, {"in", std::nullopt}}), "");
    EXPECT_EQ(pp::query_string({}), "");
    EXPECT_EQ(pp::query_string({{"q", ""}}), "?q=");
    EXPECT_EQ(pp::query_string({{"since", "t"}, {"cursor", std::nullopt}, {"limit", "25"}}), "?since=t&limit=25");

    struct Kind {
        const char* kind;
        std::string label;
    };
    // Kinds are trimmed, matched without regard to case, and unknown ones lowercased with
    // underscores as spaces. The last row is 39 characters and is cut to 30 plus the ellipsis.
    for (const auto& [kind, label] :
         {Kind{" Dm ", "DM"}, Kind{"dm", "DM"}, Kind{"email_thread", "email thread"}, Kind{"LIVE", "live room"},
          Kind{"", "conversation"}, Kind{"  ", "conversation"}, Kind{"WEEKLY_SYNC", "weekly sync"},
          Kind{"ABCDEFGHIJ_ABCDEFGHIJ_ABCDEFGHIJ_ABCDEF", "abcdefghij abcdefghij abcdefgh…"}})
        EXPECT_EQ(pp::kind_label(kind), label) << kind;

    struct Named {
        const char* kind;
        const char* name;
        std::string shown;
    };
    // The channel mark ignores case and is not doubled on `#general`. Unlike `kind_label`, this
    // does not trim the kind, so ` channel` gets no mark.
    for (const auto& [kind, name, shown] :
         {Named{"CHANNEL", "general", "# general"}, Named{"channel", "#general", "#general"},
          Named{" channel", "general", "general"}, Named{"GROUP", "general", "general"},
          Named{"CHANNEL", "", "# conversation"}})
        EXPECT_EQ(pp::decorated_name(kind, name), shown) << kind << "/" << name;

    EXPECT_EQ(pp::short_label("DM", std::nullopt), "DM");
    EXPECT_EQ(pp::short_label("DM", " "), "DM");
    EXPECT_EQ(pp::short_label("CHANNEL", "general"), "# general");
    EXPECT_EQ(pp::short_label("GROUP", std::string(100, 'n')), std::string(80, 'n') + "…");
}

// Without a usable name the label falls back to the counterpart's name, the slug or the kind. A
// blank name counts as none, and the channel mark is added to a slug too.
TEST(ParlenLabels, DisplayNamesLabelsAndTitles) {
    auto dm = named("DM", std::nullopt);
    dm.counterpart_display_name = " Ana ";
    EXPECT_EQ(pp::display_name(dm), "Ana");
    EXPECT_EQ(pp::display_name(named("GROUP", " ")), "group");
    EXPECT_EQ(pp::display_name(named(" ", std::nullopt)), "conversation");
    auto channel = named("CHANNEL", std::nullopt);
    channel.slug = "design";
    EXPECT_EQ(pp::display_name(channel), "# design");

    pp::ResolvedConversation r{channel, std::nullopt, std::nullopt};
    EXPECT_EQ(pp::conversation_label(r), "# design (channel)");
    r.space = "Design";
    EXPECT_EQ(pp::conversation_label(r), "# design (channel in Design)");
    EXPECT_EQ(pp::conversation_title(channel), "conversation # design (c1)");
    // The warning appears just when a note tells that the name search was limited; it then quotes
    // the id as the sure way to name the conversation.
    EXPECT_FALSE(pp::search_note(r));
    r.note = "only your newest 1000 conversations";
    EXPECT_EQ(pp::search_note(r),
              "(Found by name, but only your newest 1000 conversations were searched — another "
              "with that name may lie past them. Name it as space/channel or by id (c1) to be sure.)");
}

TEST(ParlenLabels, AListLineCarriesItsMarksInOrderAndItsLastMessage) {
    auto c = named("CHANNEL", "eng");
    c.my_unread_count = 2;
    c.my_notification_preference = " NONE ";
    c.joined = false;
    c.archived = true;
    c.last_message_at = "2026-03-01T11:55:00Z";
    c.last_message_sender_name = "Ana";
    c.last_message_preview = " ship\nit ";
    // 11:55 is five minutes before the fixed noon. The line feed in the preview becomes a space,
    // which keeps the entry on one line.
    EXPECT_EQ(pp::conversation_line(c, "Eng", kLabelsClock),
              "- c1 # eng (channel in Eng) · 2 unread · muted · not joined · archived — Ana, 5m ago: ship it");

    auto plain = named("DM", "Bo");
    plain.joined = std::nullopt;
    plain.my_unread_count = -1;
    struct Muted {
        std::optional<std::string> until;
        bool muted;
    };
    // A mute counts while its end lies after the fixed noon, so 12:01 mutes and 11:59 does not.
    // Unreadable or empty times count as not muted. The unread count of -1 and the unknown
    // `joined` leave no mark either.
    for (const auto& [until, muted] :
         {Muted{"2026-03-01T12:01:00Z", true}, Muted{"2026-03-01 12:01:00", true}, Muted{"2026-03-01T11:59:00Z", false},
          Muted{"soon", false}, Muted{"", false}, Muted{std::nullopt, false}}) {
        plain.my_muted_until = until;
        EXPECT_EQ(pp::conversation_line(plain, std::nullopt, kLabelsClock), muted ? "- c1 Bo (DM) · muted" : "- c1 Bo (DM)")
            << until.value_or("absent");
    }

    plain.my_muted_until.reset();
    plain.last_message_at = "2026-03-01T10:00:00Z";
    plain.last_message_sender_name = "Ana";
    // Each missing piece shortens the tail: no preview gives `(no text)`, a blank sender drops the
    // name, and a blank time drops the tail altogether.
    EXPECT_EQ(pp::conversation_line(plain, std::nullopt, kLabelsClock), "- c1 Bo (DM) — Ana, 2h ago: (no text)");
    plain.last_message_sender_name = " ";
    EXPECT_EQ(pp::conversation_line(plain, std::nullopt, kLabelsClock), "- c1 Bo (DM) — last message 2h ago");
    plain.last_message_at = " ";
    EXPECT_EQ(pp::conversation_line(plain, std::nullopt, kLabelsClock), "- c1 Bo (DM)");
}

TEST(ParlenLabels, ListsAreCutToTheirBudgetWithAMoreLine) {
    // Each line of 9 characters costs 10 with its line feed.
    std::string reply = "head";
    // The budget includes the text already there: 4 for `head` plus four lines of 10 is exactly
    // 44. The closing line comes on top of it and counts from the total given, 25 - 4 = 21, not
    // from the ten lines passed in.
    pp::append_within_budget(reply, numbered_lines(10, 9), 25, 4 + 40, "  raise limit ");
    EXPECT_EQ(reply, "head\naaaaaaaaa\nbbbbbbbbb\nccccccccc\nddddddddd\n(+21 more — raise limit)");

    reply = "head";
    pp::append_within_budget(reply, numbered_lines(10, 9), 10, 1000, "raise limit");
    EXPECT_EQ(reply.size(), 4u + 100u);
    EXPECT_FALSE(reply.ends_with(")"));

    reply = "";
    // The first line goes in whole even when it alone is over the budget, so a list is not left
    // with just its closing line. A blank hint drops the dash.
    pp::push_more_line(reply, {std::string(5000, 'x'), "short"}, 2, " ");
    EXPECT_EQ(reply, "\n" + std::string(5000, 'x') + "\n(+1 more)");

    reply = std::string(3790, 'r');
    // 3790 plus one line of 21 is 3811; a second would make 3832 and is held back.
    pp::push_more_line(reply, numbered_lines(3, 20), 3, "");
    EXPECT_EQ(reply, std::string(3790, 'r') + "\n" + std::string(20, 'a') + "\n(+2 more)");

    reply = "x";
    // With no lines, a total of 0 adds nothing, while a total of 5 still reports all five as left
    // out.
    pp::push_more_line(reply, {}, 0, "raise limit");
    EXPECT_EQ(reply, "x");
    pp::push_more_line(reply, {}, 5, "raise limit");
    EXPECT_EQ(reply, "x\n(+5 more — raise limit)");
}

TEST(ParlenLabels, TheQueryArgument) {
    struct Case {
        std::string args;
        std::string error; // empty: accepted
    };
    const std::string q300(300, 'q');
    // The length is in characters, so `é` and 300 `q` make 301. A null counts as missing, but a
    // number is refused, not converted.
    for (const auto& [args, error] :
         {Case{R"({"query":")" + q300 + R"("})", ""},
          Case{R"({"query":"é)" + q300 + R"("})", "`query` is 301 characters — keep a query under 300"},
          Case{R"({"query":7})", "`query` must be a string, got a number"},
          Case{R"({"query":null})", "missing `query`"}, Case{"{}", "missing `query`"},
          Case{R"({"query":"  "})", "`query` is empty"}}) {
        const auto got = pp::query_arg(base::json::parse(args).value());
        // Every accepted row is compared with `q300`, so a row accepting another query would need
        // its own expected value.
        if (error.empty())
            EXPECT_EQ(got.value_or("refused"), q300);
        else
            EXPECT_EQ(got ? "accepted" : got.error().message, error) << args;
    }
    EXPECT_EQ(pp::query_arg(base::json::parse(R"({"query":"  a b "})").value()).value(), "a b");
}
