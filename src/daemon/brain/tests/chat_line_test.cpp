#include "daemon/brain/chat_line.hpp"
#include "daemon/brain/schedule_kind.hpp"

#include <gtest/gtest.h>

using namespace tallowin::daemon;
using namespace std::chrono;

namespace {

// 2025-03-14T09:30:05Z
const sys_time<nanoseconds> kAt{seconds(1'741'944'605)};

ChatMessage operator_message() {
    ChatMessage m;
    m.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    m.at = kAt;
    m.speaker = Speaker::User;
    m.body = "line one\nzweite Zeile — ok";
    return m;
}

std::string kind_answer(std::string_view json) {
    auto value = base::json::parse(json);
    if (!value) return value.error().message;
    auto kind = ScheduleKind::from_json(*value);
    return kind ? kind->serialize() : kind.error().message;
}

} // namespace

TEST(ChatLine, WritesSixMembersThenConsentThenUntrusted) {
    ChatMessage m = operator_message();
    EXPECT_EQ(*chat_line(m), R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","at":"2025-03-14T09:30:05Z",)"
                             R"("speaker":"User","body":"line one\nzweite Zeile — ok","trigger":null,"resolved":false})");
    m.speaker = Speaker::Daemon;
    m.trigger = "tick";
    m.resolved = true;
    m.consent = "run make";
    m.untrusted = true;
    EXPECT_EQ(*chat_line(m), R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","at":"2025-03-14T09:30:05Z",)"
                             R"("speaker":"Daemon","body":"line one\nzweite Zeile — ok","trigger":"tick",)"
                             R"("resolved":true,"consent":"run make","untrusted":true})");
}

TEST(ChatLine, WritesAFractionOnlyWhenThereIsOne) {
    const struct {
        nanoseconds past;
        const char* at;
    } cases[] = {
        {0ns, "2025-03-14T09:30:05Z"},
        {120ms, "2025-03-14T09:30:05.120Z"},
        {5us, "2025-03-14T09:30:05.000005Z"},
        {100ns, "2025-03-14T09:30:05.000000100Z"},
        {999'999'999ns, "2025-03-14T09:30:05.999999999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(utc_timestamp(kAt + c.past), c.at);
    EXPECT_EQ(utc_timestamp(sys_time<nanoseconds>(-1ns)), "1969-12-31T23:59:59.999999999Z");
}

TEST(ScheduleKind, ReadsTheTagAnywhereAndByPosition) {
    const struct {
        const char* json;
        const char* expected;
    } cases[] = {
        {R"({"body":"stretch","kind":"reminder"})", R"({"kind":"reminder","body":"stretch"})"},
        {R"({"kind":1,"body":"look at CI"})", R"({"kind":"prompt","body":"look at CI"})"},
        {R"({"kind":"reminder","body":"b","label":"dropped"})", R"({"kind":"reminder","body":"b"})"},
        {R"({"kind":2,"tool":{"kind":0,"path":"a"},"label":"read a"})",
         R"({"kind":"tool","tool":{"kind":"read_file","path":"a","paths":null},"label":"read a"})"},
        {R"({"kind":"Reminder","body":"b"})", "unknown variant `Reminder`, expected one of `reminder`, `prompt`, `tool` in `kind`"},
        {R"({"kind":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3 in `kind`"},
        {R"({"kind":null})", "invalid type: null, expected a variant tag in `kind`"},
        {R"({"kind":"tool","tool":{"kind":"now"}})", "missing field `label`"},
        {R"({"kind":"prompt","body":"a","body":"b"})", "duplicate field `body`"},
        {R"({"body":"b"})", "missing field `kind`"},
        {R"({"kind":"tool","tool":{"kind":"terminal"},"label":"x"})", "missing field `command`"},
    };
    for (const auto& c : cases) EXPECT_EQ(kind_answer(c.json), c.expected) << c.json;
}
