#include "plugins/briskel/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pb = tallowin::plugins::briskel;

TEST(BriskelRecords, MissingFieldsDefaultAndBadOnesFailTheReply) {
    const auto empty = pb::read_artifact("{}");
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ(**empty, pb::Artifact{});
    EXPECT_FALSE(*pb::read_artifact(" null "));

    const auto person = pb::read_artifact(R"({"assignee":{},"reporter":null,"estimate":3,"dueDate":"",
        "id":7,"Title":"no","capabilityKeys":[]})");
    ASSERT_TRUE(person && *person) << person.error().message;
    ASSERT_TRUE((*person)->assignee);
    EXPECT_EQ((*person)->assignee->username, "");
    EXPECT_FALSE((*person)->reporter);
    EXPECT_EQ((*person)->estimate, 3.0);
    EXPECT_EQ((*person)->due_date, std::optional<std::string>(""));
    EXPECT_EQ((*person)->title, "");

    for (const char* bad : {R"({"description":null})", R"({"capabilityKeys":null})", R"({"estimate":"3"})",
                            R"({"type":"Bug"})", R"({"key":"A","key":"B"})", "3"})
        EXPECT_FALSE(pb::read_artifact(bad)) << bad;

    const auto rows = pb::read_tool_artifacts(R"([{"type":"Bug","assignee":"ann"}])");
    ASSERT_TRUE(rows && *rows);
    EXPECT_EQ((**rows)[0].type, "Bug");
    EXPECT_FALSE(pb::read_tool_artifacts(R"([{"assignee":{}}])"));
    EXPECT_FALSE(pb::read_tool_artifacts("{}"));
}

TEST(BriskelRecords, PagesDashboardsAndProjects) {
    EXPECT_EQ(pb::read_page(R"({"content":[],"extra":{"a":[1]}})")->value().total_elements, 0);
    EXPECT_EQ(pb::read_page(R"({"content":[],"totalElements":-3})")->value().total_elements, -3);
    // A page without its list is no empty page.
    EXPECT_FALSE(pb::read_page(R"({"totalElements":3})"));
    EXPECT_FALSE(pb::read_page(R"({"totalElements":1.5})"));
    EXPECT_FALSE(pb::read_page(R"({"content":null})"));

    const auto d = pb::read_dashboard("{}");
    ASSERT_TRUE(d && *d);
    EXPECT_EQ(**d, pb::Dashboard{});
    EXPECT_FALSE(pb::read_dashboard(R"({"projects":null})"));
    for (const char* bad : {R"({"activeSurges":[{"artifactCount":3.0}]})", R"({"activeSurges":[{"artifactCount":1e2}]})",
                            R"({"myArtifacts":[7]})", R"({} x)"})
        EXPECT_FALSE(pb::read_dashboard(bad)) << bad;
    const auto surge = pb::read_dashboard(R"({"activeSurges":[{"lead":null,"artifactCount":-2,"u":{},"u":[]}]})");
    ASSERT_TRUE(surge && *surge) << surge.error().message;
    EXPECT_EQ((*surge)->active_surges[0].artifact_count, -2);
    EXPECT_FALSE((*surge)->active_surges[0].lead);

    EXPECT_TRUE(pb::read_tool_projects("[]")->value().empty());
    EXPECT_FALSE(*pb::read_tool_projects("null"));
    EXPECT_FALSE(pb::read_tool_projects("{}"));
    EXPECT_EQ(pb::read_tool_projects(R"([{"key":" K ","name":" n "}])")->value()[0].name, " n ");
}
