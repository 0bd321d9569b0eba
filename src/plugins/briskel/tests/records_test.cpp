/*
 * Tests the reply readers directly on JSON text, with no server or plug-in. A result has two
 * layers above the record: the outer one fails when the text is refused, and the optional inside
 * is empty when the text is `null`. That is why checks read `x && *x` and records are reached
 * through a double `*` or through `->value()`.
 */
#include "plugins/briskel/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pb = tallowin::plugins::briskel;

// Shows which gaps a reader fills and which faults it refuses.
TEST(BriskelRecords, MissingFieldsDefaultAndBadOnesFailTheReply) {
    const auto bare = pb::read_artifact(R"({"key":"AB-1"})");
    ASSERT_TRUE(bare && *bare) << bare.error().message;
    EXPECT_EQ((*bare)->title, "");
    // The star opens the outer result, so this says that reading succeeded and found no record.
    EXPECT_FALSE(*pb::read_artifact(" null "));

    // An empty object still makes an assignee, with blank names, while null makes none. An empty
    // date stays a value. Unknown members are skipped whatever their kind, and `Title` is unknown
    // because names match by case.
    const auto person = pb::read_artifact(R"({"key":"AB-2","assignee":{},"reporter":null,"estimate":3,"dueDate":"",
        "id":7,"Title":"no","capabilityKeys":[]})");
    ASSERT_TRUE(person && *person) << person.error().message;
    ASSERT_TRUE((*person)->assignee);
    EXPECT_EQ((*person)->assignee->username, "");
    EXPECT_FALSE((*person)->reporter);
    EXPECT_EQ((*person)->estimate, 3.0);
    EXPECT_EQ((*person)->due_date, std::optional<std::string>(""));
    EXPECT_EQ((*person)->title, "");

    // Null is refused for members that are not optional, and `"3"` is not taken as a number.
    for (const char* bad : {R"({"key":"A","description":null})", R"({"key":"A","capabilityKeys":null})",
                            R"({"key":"A","estimate":"3"})", R"({"key":"A","type":"Bug"})", R"({"key":"A","key":"B"})",
                            "3"})
        EXPECT_FALSE(pb::read_artifact(bad)) << bad;

    // Here `type` and `assignee` are plain texts, the reverse of the full issue, where a text for
    // `type` is refused.
    const auto rows = pb::read_tool_artifacts(R"([{"key":"AB-1","type":"Bug","assignee":"ann"}])");
    ASSERT_TRUE(rows && *rows);
    EXPECT_EQ((**rows)[0].type, "Bug");
    EXPECT_FALSE(pb::read_tool_artifacts(R"([{"key":"AB-1","assignee":{}}])"));
    EXPECT_FALSE(pb::read_tool_artifacts("{}"));
}

TEST(BriskelRecords, PagesDashboardsAndProjects) {
    EXPECT_EQ(pb::read_page(R"({"content":[],"extra":{"a":[1]}})")->value().total_elements, 0);
    // Counts are not checked for sign; -3 is kept as read.
    EXPECT_EQ(pb::read_page(R"({"content":[],"totalElements":-3})")->value().total_elements, -3);
    // A page without its list is no empty page.
    EXPECT_FALSE(pb::read_page(R"({"totalElements":3})"));
    EXPECT_FALSE(pb::read_page(R"({"totalElements":1.5})"));
    EXPECT_FALSE(pb::read_page(R"({"content":null})"));

    const auto d = pb::read_dashboard(R"({"projects":[],"myArtifacts":[]})");
    ASSERT_TRUE(d && *d);
    EXPECT_EQ(**d, pb::Dashboard{});
    EXPECT_FALSE(pb::read_dashboard(R"({"projects":null,"myArtifacts":[]})"));
    // A count must be written as an integer: `3.0` and `1e2` are refused although their values are
    // whole.
    for (const char* bad : {R"({"projects":[],"myArtifacts":[],"activeSurges":[{"key":"S","artifactCount":3.0}]})",
                            R"({"projects":[],"myArtifacts":[],"activeSurges":[{"key":"S","artifactCount":1e2}]})",
                            R"({"projects":[],"myArtifacts":[7]})", R"({"projects":[],"myArtifacts":[]} x)"})
        EXPECT_FALSE(pb::read_dashboard(bad)) << bad;
    // The unknown `u` may appear twice; a repeated known key fails the reply.
    const auto surge = pb::read_dashboard(
        R"({"projects":[],"myArtifacts":[],"activeSurges":[{"key":"S","lead":null,"artifactCount":-2,"u":{},"u":[]}]})");
    ASSERT_TRUE(surge && *surge) << surge.error().message;
    EXPECT_EQ((*surge)->active_surges[0].artifact_count, -2);
    EXPECT_FALSE((*surge)->active_surges[0].lead);

    EXPECT_TRUE(pb::read_tool_projects("[]")->value().empty());
    EXPECT_FALSE(*pb::read_tool_projects("null"));
    EXPECT_FALSE(pb::read_tool_projects("{}"));
    // Texts are kept as sent, outer white space included.
    EXPECT_EQ(pb::read_tool_projects(R"([{"key":" K ","name":" n "}])")->value()[0].name, " n ");
}

// A reply without the fields that make it the record is no record: read as
// one, `{}` was an issue "(untitled)" and a dashboard with nothing assigned.
TEST(BriskelRecords, ARecordWithoutItsOwnFieldsIsRefused) {
    struct Case {
        const char* reply;
        const char* missing;
    };
    for (const Case c : {Case{"{}", "`key`"}, Case{R"({"error":"no such project"})", "`key`"},
                         Case{R"({"title":"x","status":"OPEN"})", "`key`"}, Case{"[]", ""}}) {
        const auto read = pb::read_artifact(c.reply);
        ASSERT_FALSE(read) << c.reply;
        EXPECT_NE(read.error().message.find(c.missing), std::string::npos) << c.reply << ": " << read.error().message;
    }
    // The two half-filled replies show that both lists are required, not just one of them.
    for (const char* reply : {"{}", R"({"projects":[]})", R"({"myArtifacts":[]})", R"({"error":"down"})"})
        EXPECT_FALSE(pb::read_dashboard(reply)) << reply;
    for (const char* reply : {R"([{}])", R"([{"name":"n"}])"}) {
        EXPECT_FALSE(pb::read_tool_projects(reply)) << reply;
        EXPECT_FALSE(pb::read_tool_artifacts(reply)) << reply;
    }
}
