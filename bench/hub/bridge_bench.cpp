// The agent bridge's codec beside libprotobuf on the same messages: encoding a
// report of 100 sessions (aim: under 1 ms) and decoding a snapshot of 100
// reports.

#include "hub/bridge/codec.hpp"

#include "sh/halvane/rig/v1/agent_bridge.pb.h"

#include "../support/ratio.hpp"

namespace {

namespace bridge = tallowin::hub::bridge;
namespace pb = sh::halvane::rig::v1;

// Builds the same report for the same count: no clock or random source is read, so both codecs can
// be measured on identical data. Session id, status, status_since_ms and output_tokens vary with
// i; the other session fields repeat. The count sets the size, 100 sessions for the report
// benchmarks and 5 per report for the snapshot.
bridge::AgentReport bench_report(int sessions) {
    bridge::AgentReport report;
    report.instance = bridge::Instance{"3f2a9c1e-8d4b-4e0f-9a7c-1b2d3e4f5a6b", "ann-laptop", "windows", "0.15.0", 1'700'000'000'000};
    report.seq = 42;
    report.sent_at_ms = 1'700'000'100'000;
    report.heartbeat_s = 60;
    report.detail = bridge::Detail::Everything;
    for (int i = 0; i < sessions; ++i) {
        bridge::AgentSession s;
        s.session_id = "session-" + std::to_string(i);
        s.name = "work on the parser";
        s.cwd = "/home/ann/src/project";
        // Even indexes are busy and odd ones idle, so 100 sessions split into 50 and 50.
        s.status = i % 2 == 0 ? "busy" : "idle";
        s.status_since_ms = 1'700'000'000'000 + i;
        s.started_at_ms = 1'699'999'000'000;
        s.title = "Parser: handle nested groups";
        s.last_prompt = "make the failing tests pass and explain why they failed";
        s.action = bridge::ToolAction{"Bash", "cmake --build --preset ci", 1'700'000'050'000};
        s.narration = "Running the tests again after the fix.";
        s.last_text = "Two tests still fail; both read a group past its end.";
        s.model = "opus";
        // The cast keeps the sum unsigned; for 100 sessions the values run from 120000 to 120099.
        s.output_tokens = 120'000U + static_cast<unsigned>(i);
        s.commits = 3;
        s.helpers = {{"find the callers", "explore", true}, {"write the plan", "plan", false}};
        s.last_event_at_ms = 1'700'000'090'000;
        // Moving is fine here because s is declared anew in the next pass, so its moved-from state
        // is not read.
        report.sessions.push_back(std::move(s));
    }
    return report;
}

// Built on the first call and kept until the program ends. Callers share it by reference, so a
// loop that encodes it does not build 100 sessions in each pass.
const bridge::AgentReport& report_100() {
    static const bridge::AgentReport report = bench_report(100);
    return report;
}

// Makes one input for both snapshot decoders. A report of 5 sessions goes through the bridge's
// encoder, is parsed into the generated message, copied 100 times and serialized by libprotobuf,
// which gives 500 sessions in all. The bridge's decoder is thus measured on bytes that libprotobuf
// wrote.
const std::string& snapshot_bytes() {
    static const std::string bytes = [] {
        pb::WatchFrame frame;
        pb::AgentReport one;
        one.ParseFromString(bridge::encode(bench_report(5)));
        // mutable_snapshot creates the snapshot on its first call and returns the same one
        // afterwards, so the reports accumulate. The assignment is a deep copy, which leaves one
        // intact for the next pass.
        for (int i = 0; i < 100; ++i) *frame.mutable_snapshot()->add_reports() = one;
        return frame.SerializeAsString();
    }();
    return bytes;
}

void BM_EncodeReport(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(bridge::encode(report_100()));
}
BENCHMARK(BM_EncodeReport)->Unit(benchmark::kMicrosecond);

void BM_ProtobufSerializeReport(benchmark::State& state) {
    pb::AgentReport message;
    // The message is filled from the bridge's own encoding before the loop, so parsing stays out
    // of the timing and both sides serialize the same report.
    message.ParseFromString(bridge::encode(report_100()));
    for (auto _ : state) {
        // A new string in each pass keeps the allocation of the output in the measured time; one
        // declared outside would reuse its buffer.
        std::string out;
        message.SerializeToString(&out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ProtobufSerializeReport)->Unit(benchmark::kMicrosecond);

void BM_DecodeSnapshot(benchmark::State& state) {
    for (auto _ : state) {
        auto frame = bridge::decode_watch_frame(snapshot_bytes());
        // A failed decode is reported as an error of this benchmark, so its time is not taken for
        // a valid result.
        if (!frame) state.SkipWithError(frame.error().c_str());
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_DecodeSnapshot)->Unit(benchmark::kMicrosecond);

void BM_ProtobufParseSnapshot(benchmark::State& state) {
    for (auto _ : state) {
        // A new frame in each pass means that no memory from the previous parse is reused, and
        // that destroying the frame is timed too.
        pb::WatchFrame frame;
        if (!frame.ParseFromString(snapshot_bytes())) state.SkipWithError("libprotobuf refused the snapshot");
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_ProtobufParseSnapshot)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // The strings repeat the function names given to BENCHMARK. The compiler does not compare
    // them, so renaming a benchmark means changing it here as well.
    return bench_support::run_with_ratios(argc, argv, {{"BM_EncodeReport", "BM_ProtobufSerializeReport", 2.0},
                                                       {"BM_DecodeSnapshot", "BM_ProtobufParseSnapshot", 2.0}});
}
