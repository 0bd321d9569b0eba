#pragma once
// What a loopback agent bridge tells of the other computer "studio" in the
// fleet's tests: one session, busy with three commits, or done with its turn
// after a fourth.

#include "sh/halvane/rig/v1/agent_bridge.pb.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallowin::gui_test {

inline constexpr std::string_view kStudioSession = "remote-s1";

inline std::string studio_snapshot(bool turn_done) {
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    sh::halvane::rig::v1::WatchFrame frame;
    auto* snapshot = frame.mutable_snapshot();
    snapshot->set_server_time_ms(now_ms);
    auto* report = snapshot->add_reports();
    report->mutable_instance()->set_instance_id("5d5d5d5d-0000-4000-8000-00000000cafe");
    report->mutable_instance()->set_host("studio");
    report->mutable_instance()->set_platform("linux");
    report->mutable_instance()->set_started_at_ms(7);
    report->set_seq(turn_done ? 2 : 1);
    report->set_received_at_ms(now_ms - 1'000);
    report->set_heartbeat_s(60);
    report->set_detail(1);
    auto* session = report->add_sessions();
    session->set_session_id(std::string(kStudioSession));
    session->set_name("web build");
    session->set_cwd("~/web");
    session->set_status(turn_done ? "idle" : "busy");
    session->set_status_since_ms(now_ms - 500);
    session->set_commits(turn_done ? 4 : 3);
    if (turn_done) session->set_last_text("the build is green");
    return frame.SerializeAsString();
}

} // namespace tallowin::gui_test
