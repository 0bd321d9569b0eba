#include "hub/bridge/codec.hpp"

#include "grpc-channel/wire.hpp"

#include <utility>

namespace tallowin::hub::bridge {

namespace {

using grpc_wire::each_field;
using grpc_wire::fail;
using grpc_wire::Field;
using grpc_wire::read_text;
using grpc_wire::read_varint;
using grpc_wire::Step;
using grpc_wire::WireType;
using grpc_wire::Writer;

// A nested message merged into `into`; its faults come back behind
// "message.name → ".
template <class T, class Merge>
Step read_child(const Field& field, std::string_view message, std::string_view name, int depth, T& into,
                Merge merge) {
    if (auto wrong = grpc_wire::expect_type(field, WireType::Len)) return fail(message, name, *wrong);
    auto step = merge(field.bytes, depth + 1, into);
    if (!step) {
        std::string text(message);
        text += '.';
        text += name;
        text += " → ";
        text += step.error();
        return std::unexpected(std::move(text));
    }
    return {};
}

Step merge_instance(std::string_view bytes, int depth, Instance& into) {
    constexpr std::string_view m = "Instance";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1: return read_text(f, m, "instance_id", into.instance_id);
        case 2: return read_text(f, m, "host", into.host);
        case 3: return read_text(f, m, "platform", into.platform);
        case 4: return read_text(f, m, "app_version", into.app_version);
        case 5: return read_varint(f, m, "started_at_ms", into.started_at_ms);
        default: return {};
        }
    });
}

Step merge_action(std::string_view bytes, int depth, ToolAction& into) {
    constexpr std::string_view m = "ToolAction";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1: return read_text(f, m, "tool", into.tool);
        case 2: return read_text(f, m, "summary", into.summary);
        case 3: return read_varint(f, m, "at_ms", into.at_ms);
        default: return {};
        }
    });
}

Step merge_helper(std::string_view bytes, int depth, Helper& into) {
    constexpr std::string_view m = "Helper";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1: return read_text(f, m, "description", into.description);
        case 2: return read_text(f, m, "agent_type", into.agent_type);
        case 3: return read_varint(f, m, "active", into.active);
        default: return {};
        }
    });
}

template <class T>
T& optional_slot(std::optional<T>& slot) {
    if (!slot) slot.emplace();
    return *slot;
}

Step merge_session(std::string_view bytes, int depth, AgentSession& into) {
    constexpr std::string_view m = "AgentSession";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1: return read_text(f, m, "session_id", into.session_id);
        case 2: return read_text(f, m, "name", into.name);
        case 3: return read_text(f, m, "cwd", into.cwd);
        case 4: return read_text(f, m, "status", into.status);
        case 5: return read_varint(f, m, "status_since_ms", into.status_since_ms);
        case 6: return read_varint(f, m, "started_at_ms", into.started_at_ms);
        case 7: return read_text(f, m, "title", into.title);
        case 8: return read_text(f, m, "last_prompt", into.last_prompt);
        case 9: return read_child(f, m, "action", depth, optional_slot(into.action), merge_action);
        case 10: return read_varint(f, m, "asking", into.asking);
        case 11: return read_text(f, m, "narration", into.narration);
        case 12: return read_text(f, m, "last_text", into.last_text);
        case 13: return read_text(f, m, "model", into.model);
        case 14: return read_varint(f, m, "output_tokens", into.output_tokens);
        case 15: return read_varint(f, m, "commits", into.commits);
        case 16: return read_child(f, m, "helpers", depth, into.helpers.emplace_back(), merge_helper);
        case 17: return read_varint(f, m, "last_event_at_ms", into.last_event_at_ms);
        default: return {};
        }
    });
}

Step merge_report(std::string_view bytes, int depth, AgentReport& into) {
    constexpr std::string_view m = "AgentReport";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1: return read_child(f, m, "instance", depth, optional_slot(into.instance), merge_instance);
        case 2: return read_varint(f, m, "seq", into.seq);
        case 3: return read_varint(f, m, "sent_at_ms", into.sent_at_ms);
        case 4: return read_varint(f, m, "received_at_ms", into.received_at_ms);
        case 5: return read_varint(f, m, "leaving", into.leaving);
        case 6: return read_varint(f, m, "heartbeat_s", into.heartbeat_s);
        case 7: return read_child(f, m, "sessions", depth, into.sessions.emplace_back(), merge_session);
        case 8: return read_varint(f, m, "detail", into.detail);
        default: return {};
        }
    });
}

Step merge_snapshot(std::string_view bytes, int depth, Snapshot& into) {
    constexpr std::string_view m = "Snapshot";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        switch (f.number) {
        case 1: return read_child(f, m, "reports", depth, into.reports.emplace_back(), merge_report);
        case 2: return read_varint(f, m, "server_time_ms", into.server_time_ms);
        default: return {};
        }
    });
}

Step merge_keepalive(std::string_view bytes, int depth, Keepalive& into) {
    constexpr std::string_view m = "Keepalive";
    return each_field(bytes, depth, m, [&](const Field& f) -> Step {
        if (f.number == 1) return read_varint(f, m, "server_time_ms", into.server_time_ms);
        return {};
    });
}

// A member of the oneof replaces another member before it, and merges with
// an earlier occurrence of itself.
template <class T>
T& frame_member(WatchFrame& frame) {
    if (!std::holds_alternative<T>(frame.frame)) frame.frame.template emplace<T>();
    return std::get<T>(frame.frame);
}

void put_instance(Writer& w, const Instance& instance) {
    const auto mark = w.open(1);
    w.string_field(1, instance.instance_id);
    w.string_field(2, instance.host);
    w.string_field(3, instance.platform);
    w.string_field(4, instance.app_version);
    w.int64_field(5, instance.started_at_ms);
    w.close(mark);
}

void put_session(Writer& w, const AgentSession& s, bool status_only) {
    const auto text = [&](std::uint32_t field, const std::string& value) {
        if (!status_only) w.string_field(field, value);
    };
    const auto mark = w.open(7);
    w.string_field(1, s.session_id);
    w.string_field(2, s.name);
    w.string_field(3, s.cwd);
    w.string_field(4, s.status);
    w.int64_field(5, s.status_since_ms);
    w.int64_field(6, s.started_at_ms);
    text(7, s.title);
    text(8, s.last_prompt);
    if (s.action) {
        const auto action = w.open(9);
        w.string_field(1, s.action->tool);
        text(2, s.action->summary);
        w.int64_field(3, s.action->at_ms);
        w.close(action);
    }
    w.bool_field(10, s.asking);
    text(11, s.narration);
    text(12, s.last_text);
    w.string_field(13, s.model);
    w.uint64_field(14, s.output_tokens);
    w.uint32_field(15, s.commits);
    for (const Helper& helper : s.helpers) {
        const auto h = w.open(16);
        text(1, helper.description);
        w.string_field(2, helper.agent_type);
        w.bool_field(3, helper.active);
        w.close(h);
    }
    w.int64_field(17, s.last_event_at_ms);
    w.close(mark);
}

template <class T, class Merge>
std::expected<T, std::string> decode_whole(std::string_view bytes, Merge merge) {
    T value;
    if (auto step = merge(bytes, 1, value); !step) return std::unexpected(std::move(step.error()));
    return value;
}

} // namespace

std::string encode(const AgentReport& report) {
    std::string out;
    out.reserve(64 + report.sessions.size() * 256);
    Writer w(out);
    if (report.instance) put_instance(w, *report.instance);
    w.uint64_field(2, report.seq);
    w.int64_field(3, report.sent_at_ms);
    w.int64_field(4, report.received_at_ms);
    w.bool_field(5, report.leaving);
    w.uint32_field(6, report.heartbeat_s);
    const bool status_only = report.detail == Detail::StatusOnly;
    for (const AgentSession& session : report.sessions) put_session(w, session, status_only);
    w.int32_field(8, static_cast<std::int32_t>(report.detail));
    return out;
}

std::string encode(const WatchRequest& request) {
    std::string out;
    Writer(out).string_field(1, request.instance_id);
    return out;
}

std::expected<ReportAck, std::string> decode_report_ack(std::string_view bytes) {
    return decode_whole<ReportAck>(bytes, [](std::string_view b, int depth, ReportAck& into) {
        constexpr std::string_view m = "ReportAck";
        return each_field(b, depth, m, [&](const Field& f) -> Step {
            if (f.number == 1) return read_varint(f, m, "received_at_ms", into.received_at_ms);
            return {};
        });
    });
}

std::expected<WatchFrame, std::string> decode_watch_frame(std::string_view bytes) {
    return decode_whole<WatchFrame>(bytes, [](std::string_view b, int depth, WatchFrame& into) {
        constexpr std::string_view m = "WatchFrame";
        return each_field(b, depth, m, [&](const Field& f) -> Step {
            switch (f.number) {
            case 1: return read_child(f, m, "snapshot", depth, frame_member<Snapshot>(into), merge_snapshot);
            case 2: return read_child(f, m, "report", depth, frame_member<AgentReport>(into), merge_report);
            case 3: return read_child(f, m, "keepalive", depth, frame_member<Keepalive>(into), merge_keepalive);
            default: return {};
            }
        });
    });
}

std::expected<Uuid, std::string> decode_uuid(std::string_view bytes) {
    return decode_whole<Uuid>(bytes, [](std::string_view b, int depth, Uuid& into) {
        constexpr std::string_view m = "Uuid";
        return each_field(b, depth, m, [&](const Field& f) -> Step {
            if (f.number == 1) return read_text(f, m, "value", into.value);
            return {};
        });
    });
}

} // namespace tallowin::hub::bridge
