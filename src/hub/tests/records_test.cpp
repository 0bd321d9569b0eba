#include "hub/records.hpp"

#include <gtest/gtest.h>

using namespace tallowin::hub;
namespace json = base::json;

TEST(HubRecords, EmptyObjectsTakeTheirDefaults) {
    // A device is one only with its id, a machine with its label, a contribution with its totals.
    EXPECT_EQ(json::from_text<EligibleDevice>(R"({"id":"d"})"), EligibleDevice{.id = "d"});
    EXPECT_FALSE(json::from_text<EligibleDevice>("{}"));
    EXPECT_FALSE(json::from_text<EligibleDevice>(R"({"name":"desk","online":true})"));
    EXPECT_EQ(json::from_text<Machine>(R"({"label":"m"})"), Machine{.label = "m"});
    EXPECT_FALSE(json::from_text<Machine>("{}"));
    EXPECT_FALSE(json::from_text<Machine>(R"({"status":"up","url":"https://m"})"));
    EXPECT_EQ(json::from_text<Contribution>(R"({"totals":{}})"), Contribution{});
    EXPECT_FALSE(json::from_text<Contribution>("{}"));
    EXPECT_FALSE(json::from_text<Contribution>(R"({"windowDays":7,"machines":[]})"));

    const auto machine = json::from_text<Machine>(
        R"({"label":"box","url":"https://m/x","status":"up","kind":"vm","requestsToday":0,"createdAt":"2026-01-02",
            "device":{"id":"d1","name":"desk","online":true,"extra":[1,{"deep":null}]},"future":{"a":[{}]}})");
    ASSERT_TRUE(machine) << machine.error().message;
    EXPECT_EQ(machine->device, (MachineDevice{"d1", "desk", true}));
    EXPECT_EQ(machine->requests_today, std::optional<std::int64_t>(0));
    EXPECT_EQ(machine->created_at, std::optional<std::string>("2026-01-02"));
    EXPECT_EQ(json::from_text<Machine>(R"({"label":"m","requestsToday":null,"createdAt":null})"), Machine{.label = "m"});

    const auto device = json::from_text<EligibleDevice>(R"({"id":"d","maxServices":-1,"pinnedServices":9223372036854775807})");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->max_services, -1);
    EXPECT_EQ(device->pinned_services, INT64_MAX);

    const auto share = json::from_text<Contribution>(
        R"({"windowDays":7,"since":"s","totals":{"machines":2,"diskUsedBytes":5,"new":1},"machines":[{"deviceId":"d"}]})");
    ASSERT_TRUE(share);
    EXPECT_EQ(share->totals.machines, 2);
    EXPECT_EQ(share->totals.disk_used_bytes, 5);
    ASSERT_EQ(share->machines.size(), 1u);
    EXPECT_EQ(share->machines[0], (NetDevice{"d"}));
    EXPECT_TRUE(json::from_text<Contribution>(R"({"totals":{},"machines":[]})")->machines.empty());
}

TEST(HubRecords, MalformedValuesFailTheWholeReply) {
    const char* machines[] = {
        R"({"label":"a","label":"b"})",
        R"({"device":null})",
        R"({"label":null})",
        R"({"device":{"online":"yes"}})",
        R"({"requestsToday":1.0})",
    };
    for (const char* text : machines) EXPECT_FALSE(json::from_text<Machine>(text)) << text;
    const char* devices[] = {R"({"maxServices":2.0})", R"({"maxServices":1e3})", R"({"maxServices":9223372036854775808})"};
    for (const char* text : devices) EXPECT_FALSE(json::from_text<EligibleDevice>(text)) << text;
    const char* shares[] = {
        R"({"totals":null})", R"({"machines":null})", R"({"machines":{}})", R"({"windowDays":12.5})",
        R"({"machines":[{"jobsRun":12.5}]})", R"({"totals":{"jobsRun":12.5}})",
    };
    for (const char* text : shares) EXPECT_FALSE(json::from_text<Contribution>(text)) << text;
}

TEST(HubRecords, CreationBodyKeepsItsOrder) {
    EXPECT_EQ(json::write(machine_creation_body("d1", "box")), R"({"deviceId":"d1","label":"box"})");
    EXPECT_EQ(json::write(machine_creation_body("", "a \"q\"")), R"({"deviceId":"","label":"a \"q\""})");
}
