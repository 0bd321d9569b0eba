#pragma once
// The agent bridge's Protocol Buffers encoding. A decoding error names each
// message and field on the way to the fault:
// "Snapshot.reports → AgentReport.sessions → AgentSession.status: invalid UTF-8".

#include "hub/bridge/messages.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tallowin::hub::bridge {

// A status-only report leaves the private texts of every session out.
[[nodiscard]] std::string encode(const AgentReport& report);
[[nodiscard]] std::string encode(const WatchRequest& request);

[[nodiscard]] std::expected<ReportAck, std::string> decode_report_ack(std::string_view bytes);
[[nodiscard]] std::expected<WatchFrame, std::string> decode_watch_frame(std::string_view bytes);
[[nodiscard]] std::expected<Uuid, std::string> decode_uuid(std::string_view bytes);

} // namespace tallowin::hub::bridge
