/*
 * Finding the one conversation a caller means is tested here, by id, plain name, #channel,
 * space/channel or @person, along with the lookups it rests on. ChatStandIn serves spaces,
 * channels, the caller's own conversations and a people directory, and records the requests, so
 * tests check what was read as well as what was answered. The last argument of the resolver
 * selects strict mode: a lone match from an incomplete search is then refused, while otherwise it
 * comes back with a note naming the gaps. Several matches are refused in either mode.
 */
#include "plugins/parlen/lookups.hpp"
#include "plugins/parlen/resolve.hpp"
#include "plugins/parlen/tests/chat_stand_in.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pp = tallowin::plugins::parlen;
using namespace parlen_test;

namespace {

// The same id in two spellings: braces and capitals here, the plain lower-case form below. Lookups
// are expected to request the plain form.
constexpr const char* kUpper = "{6F1C2B7A-11AA-4A2B-9C3D-0123456789AB}";
constexpr const char* kLower = "6f1c2b7a-11aa-4a2b-9c3d-0123456789ab";

// `n` own conversations named "c{i}", each a group with its own id.
std::vector<std::string> groups(int n, int first = 0) {
    std::vector<std::string> out;
    // `first` moves the numbers so that filler ids and names stay clear of others in a test:
    // groups(1000, 200) runs from 200 to 1199 and misses the channels 101 and 102.
    for (int i = first; i < first + n; ++i)
        out.push_back(conversation(uuid(1, i), "GROUP", "c" + std::to_string(i)));
    return out;
}

} // namespace

TEST(ParlenResolve, AnIdIsFetchedAloneAndNeverSearchedByName) {
    ChatStandIn chat;
    // The answer is stored under the lower-case path alone, so the braced capital form is found
    // only if the id is normalised before the request.
    chat.by_id[std::string("/conversations/") + kLower] = conversation(kLower, "CHANNEL", "design");
    const auto found = pp::resolve_conversation(chat.api, kUpper, true);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->conversation.name, "design");
    // No space is known because none was read: the single request below is the whole lookup.
    EXPECT_FALSE(found->space);
    EXPECT_EQ(chat.targets(), (std::vector<std::string>{std::string("/api/conversations/") + kLower}));

    ChatStandIn missing;
    const auto urn = std::string("urn:uuid:") + kLower;
    // The urn:uuid: form counts as an id too. The refusal quotes it as typed, minus the outer
    // blanks, so the caller recognises it.
    const auto not_found = pp::resolve_conversation(missing.api, " " + urn + " ", false);
    ASSERT_FALSE(not_found);
    EXPECT_TRUE(
        not_found.error().starts_with("conversation " + urn + " was not found, or you have no access to it (HTTP 404"))
        << not_found.error();
    // A 404 for an id ends the lookup; there is no second attempt by name.
    EXPECT_EQ(missing.targets().size(), 1u);
}

TEST(ParlenResolve, FortyOfFortyFiveSpacesAreReadEightAtATimeAndALoneMatchSaysSo) {
    ChatStandIn chat;
    chat.space_count = 45;
    chat.batch_of = 8;
    // Two channels share the slug, but the second sits in space 43, past the first 40 that are
    // read. The search sees one match and cannot know that it is not unique.
    chat.channels[3] = {conversation(uuid(1, 101), "CHANNEL", "Design", R"(,"slug":"design")")};
    chat.channels[43] = {conversation(uuid(1, 102), "CHANNEL", "Design", R"(,"slug":"design")")};
    chat.own = groups(3);

    // Strict mode turns that lone match into a refusal which still gives its id, so the caller can
    // repeat the call with it.
    const auto strict = pp::resolve_conversation(chat.api, "design", true);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), "`design` matched one conversation — " + uuid(1, 101) +
                                  " # Design (channel in s3) — but the channels of only the first 40 of your 45 spaces "
                                  "were searched, so another with that name may lie past them and nothing was done. "
                                  "Call again with its id, or name it as space/channel");
    // The two checks belong together: a full batch of eight did form, and no more than eight
    // requests were open at a time. Reading one by one would pass the second check alone.
    EXPECT_FALSE(chat.batch_never_filled);
    EXPECT_LE(chat.most_in_flight, 8);
    EXPECT_EQ(chat.count_of("/channels"), 40u);
    // uuid(0, i) is the id of space i, so none of the last five spaces may appear in a request.
    for (int i = 41; i <= 45; ++i)
        EXPECT_EQ(chat.count_of(uuid(0, i)), 0u) << i;

    const auto lenient = pp::resolve_conversation(chat.api, "design", false);
    ASSERT_TRUE(lenient) << lenient.error();
    EXPECT_EQ(lenient->conversation.id, uuid(1, 101));
    EXPECT_EQ(lenient->space, "s3");
    EXPECT_EQ(lenient->note, "the channels of only the first 40 of your 45 spaces");

    // Every gap at once, in a fixed order.
    chat.failing_spaces = {7};
    // A thousand conversations reach the cap of the own list, which adds the third gap to the
    // note. With space 7 failing, 39 of the 40 spaces were read.
    chat.own = groups(1000, 200);
    const auto gaps = pp::resolve_conversation(chat.api, "design", false);
    ASSERT_TRUE(gaps) << gaps.error();
    EXPECT_EQ(gaps->note, "the channels of only the first 40 of your 45 spaces and the channels of 39 of 40 spaces "
                          "(1 could not be read) and only your newest 1000 conversations");
    // The # restricts the search to channels, so the cap on the own list no longer matters and
    // drops out of the note.
    const auto marked = pp::resolve_conversation(chat.api, "#design", false);
    ASSERT_TRUE(marked) << marked.error();
    EXPECT_EQ(marked->note, "the channels of only the first 40 of your 45 spaces and the channels of 39 of 40 spaces "
                            "(1 could not be read)");
}

TEST(ParlenResolve, WhatFindsNothingSaysWhatWasSearched) {
    ChatStandIn chat;
    chat.space_count = 1;
    chat.failing_spaces = {1};
    chat.own = {conversation(uuid(1, 1), "GROUP", "name"), conversation(uuid(1, 2), "DM", "name")};
    // The only space cannot be read, so the refusal adds that 0 of 1 spaces were searched; "not
    // found" alone would claim too much.
    const auto none = pp::resolve_conversation(chat.api, "design", true);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(),
              "no conversation called `design` that you can see — parlen.conversations {query: \"design\"} "
              "searches names; a DM is `@username` (the channels of 0 of 1 spaces (1 could not be read) "
              "were searched — name it as space/channel or by id)");

    ChatStandIn marked;
    marked.own = chat.own;
    // A group and a DM carry this name, but # accepts neither. The plain name below matches both
    // and is refused as ambiguous.
    const auto channel_only = pp::resolve_conversation(marked.api, "#name", false);
    ASSERT_FALSE(channel_only);
    EXPECT_EQ(channel_only.error(),
              "no channel called `name` that you can see — parlen.conversations {query: \"name\"} "
              "searches names; a DM is `@username`");
    const auto plain = pp::resolve_conversation(marked.api, "name", false);
    ASSERT_FALSE(plain);
    EXPECT_TRUE(plain.error().starts_with("`name` matches 2 conversations, so nothing was done")) << plain.error();
}

TEST(ParlenResolve, AChannelSeenTwiceIsOneCandidateWithTheListsCountsAndTheSpaceReadsJoined) {
    ChatStandIn chat;
    chat.space_count = 2;
    // The same channel id is served twice, by its space with joined false and 1 unread, and by the
    // own list with 5 unread.
    chat.channels[2] = {conversation(uuid(1, 7), "CHANNEL", "Design", R"(,"joined":false,"myUnreadCount":1)")};
    chat.own = {conversation(uuid(1, 9), "GROUP", "other"),
                conversation(uuid(1, 7), "channel", "Design", R"(,"myUnreadCount":5)")};
    const auto found = pp::resolve_conversation(chat.api, "  design ", true);
    // Strict mode accepts this because the two sightings merge into one candidate and nothing was
    // left unread. Without merging by id, the channel would compete with itself.
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->conversation.my_unread_count, 5);
    EXPECT_EQ(found->conversation.joined, false);
    EXPECT_EQ(found->space, "s2");
    EXPECT_FALSE(found->note);
}

TEST(ParlenResolve, SpaceAndChannelReadOnlyThatSpace) {
    ChatStandIn chat;
    chat.space_count = 3;
    chat.channels[2] = {conversation(uuid(1, 1), "CHANNEL", "Design"),
                        conversation(uuid(1, 2), "CHANNEL", "x", R"(,"slug":"design")")};
    chat.own = groups(1);
    // The space may be given by its full name and blanks around the slash are ignored; the result
    // still reports the short name s2.
    const auto found = pp::resolve_conversation(chat.api, "#Space 2 / design", true);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->conversation.id, uuid(1, 2)); // the slug over an earlier name
    EXPECT_EQ(found->space, "s2");
    // Two requests are enough: the list of spaces and the channels of the chosen one. Neither the
    // other spaces nor the own list is read.
    EXPECT_EQ(chat.targets(), (std::vector<std::string>{"/api/spaces", "/api/spaces/" + uuid(0, 2) + "/channels"}));

    EXPECT_EQ(pp::resolve_conversation(chat.api, "eng/design", true).error(),
              "you are not in a space called `eng` — your spaces: s1, s2, s3");
    EXPECT_EQ(pp::resolve_conversation(chat.api, "s1/design", true).error(),
              "no channel `design` in s1 that you can see — parlen.conversations {space: \"s1\"} lists them");
}

TEST(ParlenResolve, APersonsDm) {
    ChatStandIn chat;
    const auto ann = uuid(2, 1);
    chat.directory = R"({"content":[)" + user(ann, "Ann@acme", "Ann Lee") + R"(],"totalElements":1})";
    chat.own = groups(2);
    // The directory resolves "ann@acme" to the username "Ann@acme", and messages show it without
    // the @ part. Two groups are a short list, so the search was complete and the answer can state
    // plainly that there is no DM.
    EXPECT_EQ(pp::resolve_conversation(chat.api, "@ann@acme", true).error(),
              "you have no DM with @Ann yet — parlen.open_dm {person: \"@Ann\"} opens one");

    // At the cap of 1000 the DM may lie beyond what was read, so the wording changes from "you
    // have no DM" to "not among the newest".
    chat.own = groups(1000);
    EXPECT_EQ(pp::resolve_conversation(chat.api, "@ann@acme", true).error(),
              "no DM with @Ann among your newest 1000 conversations — it may be older than that; parlen.open_dm "
              "{person: \"@Ann\"} finds it (or opens one) and answers with its id");

    const auto dm = [&](int n) {
        return conversation(uuid(1, n), "DM", "", R"(,"counterpartIdentityId":")" + ann + "\"");
    };
    // The group names the same counterpart but is not a DM, so it does not count as a second
    // match.
    chat.own = {dm(1), conversation(uuid(1, 5), "GROUP", "g", R"(,"counterpartIdentityId":")" + ann + "\"")};
    // On a refusal, value_or supplies a blank conversation, so the check fails on the id and does
    // not touch a value that is absent.
    EXPECT_EQ(
        pp::resolve_conversation(chat.api, "@ann@acme", true).value_or(pp::ResolvedConversation{}).conversation.id,
        uuid(1, 1));
    // Two DMs with one person are ambiguous as well; the refusal lists both ids and does not
    // choose the first.
    chat.own.push_back(dm(2));
    const auto two = pp::resolve_conversation(chat.api, "@ann@acme", true);
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(),
              "`ann@acme` matches 2 conversations, so nothing was done — call again with the id of the one "
              "meant:\n- " +
                  uuid(1, 1) + " dm (DM)\n- " + uuid(1, 2) + " dm (DM)");
}

TEST(ParlenResolve, OwnListDmsMatchByTheirCounterpartAndManyCandidatesAreCut) {
    ChatStandIn chat;
    // The counterpart's display name stands in for a name on DMs alone: the group with "Ana" is
    // passed over, and " ANA " matches after trimming and ignoring case.
    chat.own = {conversation(uuid(1, 1), "GROUP", "", R"(,"counterpartDisplayName":"Ana")"),
                conversation(uuid(1, 2), "DM", "", R"(,"counterpartDisplayName":" ANA ")")};
    EXPECT_EQ(pp::resolve_conversation(chat.api, "ana", true).value_or(pp::ResolvedConversation{}).conversation.id,
              uuid(1, 2));

    chat.own.clear();
    // Thirteen equal names exceed the 12 lines a refusal shows by one. Number 4 is the one marked
    // as not joined and falls within the shown part.
    for (int i = 0; i < 13; ++i)
        chat.own.push_back(conversation(uuid(1, i), "GROUP", "same", i == 4 ? R"(,"joined":false)" : ""));
    const auto many = pp::resolve_conversation(chat.api, "same", false);
    ASSERT_FALSE(many);
    const auto& text = many.error();
    EXPECT_EQ(std::ranges::count(text, '\n'), 13);
    EXPECT_TRUE(text.ends_with("\n(+1 more)")) << text;
    EXPECT_NE(text.find("- " + uuid(1, 4) + " same (group) · not joined\n"), std::string::npos) << text;
    // First and last position being equal means the separator occurs once, so joined conversations
    // carry no such mark.
    EXPECT_EQ(text.find(" · "), text.rfind(" · ")) << text;
}

TEST(ParlenResolve, TheOwnListReadsPagesUntilOneIsShortAndKeepsEachIdOnce) {
    struct Case {
        int conversations;
        std::size_t requests;
        bool capped;
    };
    // Pages hold 100. A full page does not prove the end, so 100 conversations take a second
    // request while 99 take one. With 1050, reading stops after ten pages and the result is marked
    // as capped at 1000.
    for (const auto& [n, requests, capped] : {Case{100, 2, false}, Case{1050, 10, true}, Case{99, 1, false}}) {
        ChatStandIn chat;
        chat.own = groups(n);
        const auto own = pp::list_all_conversations(chat.api);
        ASSERT_TRUE(own) << own.error();
        EXPECT_EQ(chat.targets().size(), requests) << n;
        EXPECT_EQ(own->capped, capped) << n;
        EXPECT_EQ(own->list.size(), std::min(n, 1000)) << n;
    }

    ChatStandIn chat;
    chat.own = groups(100);
    chat.own.push_back(conversation("ABC", "GROUP", "again"));
    chat.own.push_back(conversation("abc", "GROUP", "again"));
    chat.own.push_back(conversation("", "GROUP", "blank"));
    chat.own.push_back(conversation("", "GROUP", "blank"));
    // Of the 104 entries, "ABC" and "abc" are one id and collapse into one, while the two blank
    // ids are both kept because a blank cannot identify a duplicate: 100 + 1 + 2 = 103.
    EXPECT_EQ(pp::list_all_conversations(chat.api).value().list.size(), 103u);

    ChatStandIn failing;
    EXPECT_FALSE(failing.targets().size());
    // The handler replaces the usual answers, so the very first page fails and the error names the
    // conversation list.
    failing.server.set_handler([](const auto&) { return Response::json(404, R"({"message":"gone"})"); });
    EXPECT_TRUE(
        pp::list_all_conversations(failing.api).error().starts_with("your conversation list was not found, or you have no access"));
}

TEST(ParlenLookups, SpacesChannelsAndNames) {
    const std::vector<pp::Space> spaces{{"i1", "eng", "Design"}, {"i2", "design", "Other"}, {"i3", " ", "Ops Team"}};
    // "Design" is the full name of i1 and the short name of i2. The short name wins, although i1
    // comes first. Ids match without regard to case too, as "I3" shows.
    EXPECT_EQ(pp::pick_space(spaces, " Design ").value().id, "i2");
    EXPECT_EQ(pp::pick_space(spaces, "I3").value().id, "i3");
    EXPECT_EQ(pp::pick_space(spaces, "ops team").value().id, "i3");
    // The list of spaces shows the short name, or the full name where the short one is blank, as
    // for i3.
    EXPECT_EQ(pp::pick_space(spaces, "x").error(),
              "you are not in a space called `x` — your spaces: eng, design, Ops Team");
    EXPECT_EQ(pp::pick_space({}, "x").error(), "you are not in a space called `x` — your spaces: none");
    EXPECT_EQ(pp::space_name_of(" i3", spaces), "Ops Team");
    // A blank id yields no name.
    EXPECT_FALSE(pp::space_name_of("", spaces));

    pp::Conversation named, slugged, group;
    named.kind = "CHANNEL";
    named.name = "design";
    slugged.kind = "channel";
    slugged.slug = "Design";
    slugged.id = "slug";
    group.kind = "GROUP";
    group.name = "design";
    // The slug beats the name even though the channel with the matching name comes earlier.
    // Leading # signs and blanks are stripped, the kind is compared ignoring case, and the group
    // is no candidate, as the next check confirms.
    EXPECT_EQ(pp::pick_channel({group, named, slugged}, "##  design ").value().id, "slug");
    EXPECT_FALSE(pp::pick_channel({group}, "design"));

    struct Names {
        const char* candidate;
        const char* wanted;
        bool match;
    };
    // Case is ignored beyond ASCII as well: "İ" equals an i followed by a combining dot. Blank or
    // empty names match nothing, not even each other, so unnamed conversations cannot be picked by
    // an empty text.
    for (const auto& [candidate, wanted, match] :
         {Names{" Ana ", "ana", true}, Names{"ÄRGER", "ärger", true}, Names{"İstanbul", "i̇stanbul", true},
          Names{" ", " ", false}, Names{"", "", false}, Names{"Ana", "Anna", false}})
        EXPECT_EQ(pp::names_match(candidate, wanted), match) << candidate << " / " << wanted;
}
