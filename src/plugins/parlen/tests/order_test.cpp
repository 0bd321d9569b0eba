/*
 * These tests pin how timestamps become comparable sort times and how conversations and messages
 * are put in order by them. The two small builders fill just the id and the time fields, so an
 * expected order depends on nothing else. Each sorting test sorts a list in place, collects the
 * ids and compares the whole sequence. Unreadable times go last among conversations but first
 * among messages.
 */
#include "plugins/parlen/order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pp = tallowin::plugins::parlen;

namespace {

pp::Conversation at(std::string id, std::optional<std::string> last, std::optional<std::string> updated = {},
                    std::optional<std::string> created = {}) {
    pp::Conversation c;
    c.id = std::move(id);
    c.last_message_at = std::move(last);
    c.updated_at = std::move(updated);
    c.created_at = std::move(created);
    return c;
}

pp::Message posted(std::string id, std::string created) {
    pp::Message m;
    m.id = std::move(id);
    m.created_at = std::move(created);
    return m;
}

} // namespace

TEST(ParlenOrder, SortTimesReadThreeFormsToTheMicrosecond) {
    EXPECT_EQ(pp::sort_time("2026-03-01T09:15:00+02:00"), pp::sort_time("2026-03-01T07:15:00Z"));
    EXPECT_EQ(pp::sort_time(" 2026-03-01T07:15:00Z "), pp::sort_time("2026-03-01T07:15:00Z"));
    // Digits past the sixth decimal are cut, not rounded: .0000019 s on the next check still
    // counts as 1 microsecond.
    EXPECT_EQ(*pp::sort_time("2026-03-01T07:15:00.000001Z") - *pp::sort_time("2026-03-01 07:15:00"), 1);
    EXPECT_EQ(*pp::sort_time("2026-03-01T07:15:00.0000019Z") - *pp::sort_time("2026-03-01T07:15:00"), 1);
    for (const char* unread : {"2026-03-01T07:15", "2026-03-01", "1772349300", "", "yesterday"})
        EXPECT_FALSE(pp::sort_time(unread)) << unread;
}

TEST(ParlenOrder, ConversationsNewestFirstByTheirFirstReadableTime) {
    std::vector<pp::Conversation> list{
        at("none-1", std::nullopt),
        at("old", "2026-03-01T07:00:00Z"),
        at("by-update", "2026-03-01T07:15", "2026-03-01T08:00:00Z"),
        at("none-2", " ", "bad", ""),
        at("by-creation", std::nullopt, std::nullopt, "2026-03-01T07:30:00Z"),
        at("tie", "2026-03-01T09:00:00+02:00"),
    };
    pp::sort_newest_first(list);
    std::vector<std::string> ids;
    for (const auto& c : list)
        ids.push_back(c.id);
    // "by-update" sorts at 08:00 because its last-message time has no seconds and is passed over.
    // "old" and "tie" are both 07:00 UTC and keep their input order, as do the two entries without
    // a readable time.
    EXPECT_EQ(ids, (std::vector<std::string>{"by-update", "by-creation", "old", "tie", "none-1", "none-2"}));
}

TEST(ParlenOrder, MessagesOldestFirstThenByIdBytes) {
    std::vector<pp::Message> list{posted("b", "2026-03-01T07:00:00Z"), posted("ab", "2026-03-01T07:00:00Z"),
                                  posted("a", "2026-03-01T07:00:00Z"), posted("z", "yesterday"),
                                  posted("early", "2026-02-28 07:00:00")};
    pp::sort_oldest_first(list);
    std::vector<std::string> ids;
    for (const auto& m : list)
        ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"z", "early", "a", "ab", "b"}));
}
