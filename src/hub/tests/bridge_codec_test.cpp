/*
 * Checks the codec for the bridge's protobuf messages in three ways: against exact bytes, against
 * the generated libprotobuf classes, and with malformed input. A filled sample report is the
 * common starting point, and bridge_to_generated copies it into the generated classes, so that the
 * encoder can be compared byte for byte and the decoder fed with frames libprotobuf wrote.
 * Decoding gives a value or a text naming where it failed. A new message field must be added to
 * the sample and to that copy, or these comparisons do not cover it.
 */
#include "hub/bridge/codec.hpp"

#include "sh/halvane/rig/v1/agent_bridge.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bridge = tallowin::hub::bridge;
namespace pb = sh::halvane::rig::v1;

namespace {

bridge::AgentSession bridge_full_session() {
    // The fields that bridge_to_generated copies all get a value other than their default.
    // Defaults are left off the wire, so a field the encoder forgot would otherwise go unnoticed.
    bridge::AgentSession s;
    s.session_id = "s-1";
    s.name = "fix the parser";
    s.cwd = "/home/ann/src";
    s.status = "busy";
    s.status_since_ms = 1'700'000'000'000;
    s.started_at_ms = 1'699'999'000'000;
    s.title = "Parser fix";
    s.last_prompt = "make the tests green";
    s.action = bridge::ToolAction{"Bash", "cargo test", 1'700'000'000'500};
    s.asking = true;
    s.narration = "running the tests";
    // The dash and the tick take three bytes each in UTF-8, so a length counted in characters
    // would come out wrong.
    s.last_text = "two failures left — ✓";
    s.model = "opus";
    s.output_tokens = 123'456;
    // The largest 32-bit value takes five bytes as a varint. Treated as signed it would be -1 and
    // take ten.
    s.commits = 0xFFFF'FFFFU;
    // The second helper has an empty description and is not active, so the encoder must leave both
    // fields out and still write the helper.
    s.helpers = {{"look for callers", "explore", true}, {"", "plan", false}};
    s.last_event_at_ms = 1'700'000'000'900;
    return s;
}

bridge::AgentReport bridge_full_report() {
    bridge::AgentReport r;
    r.instance = bridge::Instance{"6f0c…-uuid", "ann-laptop", "windows", "0.15.0", 1'699'000'000'000};
    r.seq = 3;
    r.sent_at_ms = 1'700'000'001'000;
    r.heartbeat_s = 60;
    // The second session has just an id and a status, which covers a session without an action or
    // helpers next to a full one.
    r.sessions = {bridge_full_session(), bridge::AgentSession{.session_id = "s-2", .status = "idle"}};
    r.detail = bridge::Detail::Everything;
    return r;
}

// The same report through the generated classes, for the cross-check.
pb::AgentReport bridge_to_generated(const bridge::AgentReport& r) {
    pb::AgentReport out;
    // mutable_instance() makes the message present even if nothing is set in it, so it may be
    // called only when the report has an instance; otherwise an empty one would appear in the
    // bytes.
    if (r.instance) {
        auto* i = out.mutable_instance();
        i->set_instance_id(r.instance->instance_id);
        i->set_host(r.instance->host);
        i->set_platform(r.instance->platform);
        i->set_app_version(r.instance->app_version);
        i->set_started_at_ms(r.instance->started_at_ms);
    }
    out.set_seq(r.seq);
    out.set_sent_at_ms(r.sent_at_ms);
    out.set_received_at_ms(r.received_at_ms);
    out.set_leaving(r.leaving);
    out.set_heartbeat_s(r.heartbeat_s);
    // Under StatusOnly six texts are skipped: title, last prompt, action summary, narration, last
    // text and helper description. The encoder must skip the same ones, or the byte comparison
    // fails.
    const bool status_only = r.detail == bridge::Detail::StatusOnly;
    for (const auto& s : r.sessions) {
        auto* o = out.add_sessions();
        o->set_session_id(s.session_id);
        o->set_name(s.name);
        o->set_cwd(s.cwd);
        o->set_status(s.status);
        o->set_status_since_ms(s.status_since_ms);
        o->set_started_at_ms(s.started_at_ms);
        if (!status_only) o->set_title(s.title);
        if (!status_only) o->set_last_prompt(s.last_prompt);
        // The action is written under StatusOnly too, with its tool and time; its summary alone is
        // held back.
        if (s.action) {
            auto* a = o->mutable_action();
            a->set_tool(s.action->tool);
            if (!status_only) a->set_summary(s.action->summary);
            a->set_at_ms(s.action->at_ms);
        }
        o->set_asking(s.asking);
        if (!status_only) o->set_narration(s.narration);
        if (!status_only) o->set_last_text(s.last_text);
        o->set_model(s.model);
        o->set_output_tokens(s.output_tokens);
        o->set_commits(s.commits);
        for (const auto& h : s.helpers) {
            auto* oh = o->add_helpers();
            if (!status_only) oh->set_description(h.description);
            oh->set_agent_type(h.agent_type);
            oh->set_active(h.active);
        }
        o->set_last_event_at_ms(s.last_event_at_ms);
    }
    // Copied as a plain number, so a value with no name in the enum, such as the -1 used below, is
    // carried as it is.
    out.set_detail(static_cast<int>(r.detail));
    return out;
}

// Takes ints so that bytes above 0x7F can be listed without a narrowing error. Appending one by
// one keeps zero bytes, at which a C string would end.
std::string bridge_bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) out.push_back(static_cast<char>(v));
    return out;
}

} // namespace

TEST(BridgeCodec, SmallFieldsTakeTheirExactBytes) {
    bridge::AgentReport heartbeat;
    heartbeat.heartbeat_s = 300;
    // 0x30 is field 6 as a varint (6 << 3 | 0). 300 is 2 * 128 + 44: the low part 0x2C with the
    // continuation bit is 0xAC, then comes 0x02. The other fields hold their defaults and take no
    // bytes.
    EXPECT_EQ(bridge::encode(heartbeat), bridge_bytes({0x30, 0xAC, 0x02}));

    bridge::AgentReport empty_instance;
    empty_instance.instance = bridge::Instance{};
    // For a message field presence counts, not content: an empty instance still takes its key 0x0A
    // (1 << 3 | 2) and a length of 0.
    EXPECT_EQ(bridge::encode(empty_instance), bridge_bytes({0x0A, 0x00}));

    bridge::AgentReport late;
    // From field 16 on a key needs two bytes: 16 << 3 | 2 is 130, written 0x82 0x01, and 17 << 3
    // is 136, written 0x88 0x01.
    late.sessions.push_back({.helpers = {{"", "", true}}, .last_event_at_ms = 1});
    // the session, then helper 16 (0x82 0x01, a helper of one bool) and field 17 (0x88 0x01)
    EXPECT_EQ(bridge::encode(late), bridge_bytes({0x3A, 0x08, 0x82, 0x01, 0x02, 0x18, 0x01, 0x88, 0x01, 0x01}));

    bridge::AgentReport most_commits;
    // Field 15 is the last with a one-byte key (15 << 3 is 0x78). The 32 one-bits fill four groups
    // of seven and leave four bits, the final 0x0F.
    most_commits.sessions.push_back({.commits = 0xFFFF'FFFFU});
    const std::string encoded = bridge::encode(most_commits);
    // report key, length, then key 15 and five value bytes
    EXPECT_EQ(encoded, bridge_bytes({0x3A, 0x06, 0x78, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
}

TEST(BridgeCodec, ReportsWithoutSessionsHaveNoField7) {
    bridge::AgentReport none = bridge_full_report();
    none.sessions.clear();
    bridge::AgentReport leaving = none;
    leaving.leaving = true;
    for (const auto& report : {none, leaving}) {
        pb::AgentReport parsed;
        ASSERT_TRUE(parsed.ParseFromString(bridge::encode(report)));
        EXPECT_EQ(parsed.sessions_size(), 0);
        // 0x3A is the key of field 7 (7 << 3 | 2), but also the character ':'. The search looks at
        // raw bytes, so the sample's instance texts must stay free of colons.
        EXPECT_EQ(bridge::encode(report).find('\x3A'), std::string::npos);
    }
}

TEST(BridgeCodec, StatusOnlyLeavesThePrivateTextsOut) {
    bridge::AgentReport report = bridge_full_report();
    report.detail = bridge::Detail::StatusOnly;
    pb::AgentReport parsed;
    ASSERT_TRUE(parsed.ParseFromString(bridge::encode(report)));
    const pb::AgentSession& s = parsed.sessions(0);
    EXPECT_EQ(s.title(), "");
    EXPECT_EQ(s.last_prompt(), "");
    EXPECT_EQ(s.action().summary(), "");
    EXPECT_EQ(s.narration(), "");
    EXPECT_EQ(s.last_text(), "");
    EXPECT_EQ(s.helpers(0).description(), "");
    // What tells the status still has to arrive: the tool and time of the action, the counts, the
    // model and the helper's type.
    EXPECT_EQ(s.action().tool(), "Bash");
    EXPECT_EQ(s.action().at_ms(), 1'700'000'000'500);
    EXPECT_EQ(s.status_since_ms(), 1'700'000'000'000);
    EXPECT_EQ(s.output_tokens(), 123'456U);
    EXPECT_EQ(s.commits(), 0xFFFF'FFFFU);
    EXPECT_TRUE(s.asking());
    EXPECT_EQ(s.helpers(0).agent_type(), "explore");
    EXPECT_EQ(s.model(), "opus");
}

TEST(BridgeCodec, EveryReportMatchesLibprotobuf) {
    std::vector<bridge::AgentReport> reports;
    // A report of nothing but defaults, which encodes to no bytes at all.
    reports.emplace_back();
    reports.push_back(bridge_full_report());
    auto status_only = bridge_full_report();
    status_only.detail = bridge::Detail::StatusOnly;
    reports.push_back(status_only);
    auto leaving = bridge_full_report();
    leaving.leaving = true;
    leaving.sessions.clear();
    reports.push_back(leaving);
    auto negative = bridge_full_report();
    // A negative number is extended to 64 bits on the wire and takes ten bytes as a varint. As it
    // is not StatusOnly, the private texts stay in.
    negative.detail = static_cast<bridge::Detail>(-1);
    reports.push_back(negative);
    auto big = bridge_full_report();
    // a session longer than 127 bytes takes a two-byte length
    big.sessions[0].last_text = std::string(300, 'x');
    // Brings the report to 102 sessions, so the repeated field is checked well beyond the sample's
    // two.
    for (int i = 0; i < 100; ++i) big.sessions.push_back(bridge_full_session());
    reports.push_back(big);
    for (std::size_t i = 0; i < reports.size(); ++i)
        EXPECT_EQ(bridge::encode(reports[i]), bridge_to_generated(reports[i]).SerializeAsString()) << "report " << i;
}

TEST(BridgeCodec, WatchFramesFollowTheOneofRules) {
    pb::WatchFrame report_then_keepalive;
    report_then_keepalive.mutable_report()->set_seq(4);
    std::string bytes = report_then_keepalive.SerializeAsString();
    pb::WatchFrame keepalive;
    keepalive.mutable_keepalive()->set_server_time_ms(77);
    // Protobuf messages joined end to end parse as one merged message. In a oneof the last member
    // wins, so the keepalive must replace the report that came before it.
    bytes += keepalive.SerializeAsString();
    auto frame = bridge::decode_watch_frame(bytes);
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_TRUE(std::holds_alternative<bridge::Keepalive>(frame->frame));
    EXPECT_EQ(std::get<bridge::Keepalive>(frame->frame).server_time_ms, 77);

    pb::WatchFrame first;
    first.mutable_snapshot()->add_reports()->set_seq(1);
    pb::WatchFrame second;
    second.mutable_snapshot()->add_reports()->set_seq(2);
    second.mutable_snapshot()->set_server_time_ms(9);
    // The same member twice is merged, not replaced: the reports of both parts add up in order,
    // and the server time comes from the second.
    frame = bridge::decode_watch_frame(first.SerializeAsString() + second.SerializeAsString());
    ASSERT_TRUE(frame) << frame.error();
    const auto& snapshot = std::get<bridge::Snapshot>(frame->frame);
    ASSERT_EQ(snapshot.reports.size(), 2U);
    EXPECT_EQ(snapshot.reports[0].seq, 1U);
    EXPECT_EQ(snapshot.reports[1].seq, 2U);
    EXPECT_EQ(snapshot.server_time_ms, 9);

    // An empty frame and one holding just field 4 (0x22 is 4 << 3 | 2), which the decoder treats
    // as unknown, both leave the frame unset. Neither is an error, so a caller must handle
    // monostate.
    for (const std::string& empty : {std::string(), bridge_bytes({0x22, 0x02, 0x08, 0x01})}) {
        frame = bridge::decode_watch_frame(empty);
        ASSERT_TRUE(frame) << frame.error();
        EXPECT_TRUE(std::holds_alternative<std::monostate>(frame->frame));
    }
}

TEST(BridgeCodec, SnapshotReportsDecodeAsTheyWereSent) {
    pb::WatchFrame sent;
    // Must be the report with Detail::Everything: texts left out under StatusOnly could not come
    // back, and the equality below would fail.
    const auto full = bridge_full_report();
    *sent.mutable_snapshot()->add_reports() = bridge_to_generated(full);
    *sent.mutable_snapshot()->add_reports() = pb::AgentReport{};
    auto frame = bridge::decode_watch_frame(sent.SerializeAsString());
    ASSERT_TRUE(frame) << frame.error();
    const auto& snapshot = std::get<bridge::Snapshot>(frame->frame);
    ASSERT_EQ(snapshot.reports.size(), 2U);
    EXPECT_EQ(snapshot.reports[0], full);
    // An instance that was not on the wire stays absent rather than turning into an empty one.
    EXPECT_FALSE(snapshot.reports[1].instance.has_value());
}

TEST(BridgeCodec, BadUtf8IsNamedOnTheWayDown) {
    pb::WatchFrame sent;
    sent.mutable_snapshot()->add_reports()->add_sessions()->set_status("idle");
    sent.mutable_snapshot()->add_reports()->add_sessions()->set_status("BUSY");
    std::string bytes = sent.SerializeAsString();
    // The upper-case status occurs once, so this finds the value in the second report. Changing a
    // byte in place keeps all lengths right, and the UTF-8 check is what fails.
    const auto at = bytes.rfind("BUSY");
    bytes[at] = static_cast<char>(0xC3); // a lead byte followed by an ASCII byte
    const auto frame = bridge::decode_watch_frame(bytes);
    ASSERT_FALSE(frame);
    // The path runs from the outermost message inwards and carries no index, so it names the field
    // but not which report held it.
    EXPECT_EQ(frame.error(), "WatchFrame.snapshot → Snapshot.reports → AgentReport.sessions → "
                             "AgentSession.status: invalid UTF-8");
}

TEST(BridgeCodec, MalformedMessagesAreRejected) {
    std::string deep_groups;
    // 0xA3 0x06 is the varint 803, which is 100 << 3 | 3; 0xA4 0x06 is 804, the matching end of
    // the group. All 101 groups are closed again, so the depth is the one thing wrong.
    for (int i = 0; i < 101; ++i) deep_groups += bridge_bytes({0xA3, 0x06}); // start group 100
    for (int i = 0; i < 101; ++i) deep_groups += bridge_bytes({0xA4, 0x06});
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    // 0x0E and 0x0F are field 1 with wire types 6 and 7, which protobuf does not define. 0x12 0x05
    // announces five bytes where one follows. The key 0x80 0x80 0x80 0x80 0x10 is 16 << 28, or
    // 2^32, the first value that needs more than 32 bits.
    const std::vector<Case> cases = {
        {"field 0", bridge_bytes({0x00, 0x01}), "ReportAck: a field has number 0"},
        {"wire type 6", bridge_bytes({0x0E}), "ReportAck: a field has wire type 6"},
        {"wire type 7", bridge_bytes({0x0F}), "ReportAck: a field has wire type 7"},
        {"11-byte varint", bridge_bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
         "ReportAck: a varint is longer than ten bytes"},
        {"length past the end", bridge_bytes({0x12, 0x05, 0x01}), "ReportAck: a length runs past the end of the message"},
        {"wrong wire type", bridge_bytes({0x0A, 0x00}), "ReportAck.received_at_ms: wrong wire type 2"},
        {"key over 32 bits", bridge_bytes({0x80, 0x80, 0x80, 0x80, 0x10}), "ReportAck: a field key does not fit in 32 bits"},
        {"groups 101 deep", deep_groups, "ReportAck: messages are nested more than 100 deep"},
    };
    for (const Case& c : cases) {
        const auto ack = bridge::decode_report_ack(c.bytes);
        ASSERT_FALSE(ack) << c.what;
        EXPECT_EQ(ack.error(), c.error) << c.what;
    }
    // Unknown groups are no error in themselves: 99 levels, within the limit, are skipped and the
    // ack is accepted.
    std::string shallow_groups;
    for (int i = 0; i < 99; ++i) shallow_groups += bridge_bytes({0xA3, 0x06});
    for (int i = 0; i < 99; ++i) shallow_groups += bridge_bytes({0xA4, 0x06});
    EXPECT_TRUE(bridge::decode_report_ack(shallow_groups));
}

TEST(BridgeCodec, ReportAckKeepsItsTimeBesideUnknownFields) {
    // An empty message is valid, and the missing time reads as 0.
    EXPECT_EQ(bridge::decode_report_ack(""), bridge::ReportAck{0});
    pb::ReportAck ack;
    // The unknown fields lie before and after the time and use four different wire types. Skipping
    // one by the wrong number of bytes would misread what follows, and the time would be lost or
    // the message refused.
    ack.set_received_at_ms(1'700'000'123'456);
    // unknown varint, string, fixed32 and fixed64 fields around the known one
    const std::string bytes = bridge_bytes({0x10, 0x05, 0x1A, 0x01, 0x41}) + ack.SerializeAsString() +
                              bridge_bytes({0x25, 1, 2, 3, 4, 0x29, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(bridge::decode_report_ack(bytes), bridge::ReportAck{1'700'000'123'456});
}

TEST(BridgeCodec, WatchRequestAndUuid) {
    pb::WatchRequest request;
    request.set_instance_id("c0ffee");
    EXPECT_EQ(bridge::encode(bridge::WatchRequest{"c0ffee"}), request.SerializeAsString());
    pb::Uuid uuid;
    // The ellipsis shows that the value is taken as any UTF-8 text; the form of a UUID is not
    // checked when decoding.
    uuid.set_value("0b7e…");
    const auto decoded = bridge::decode_uuid(uuid.SerializeAsString());
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->value, "0b7e…");
}
