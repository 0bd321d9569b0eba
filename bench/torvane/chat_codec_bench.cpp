// The chat stream's answer messages read by this client's codec beside
// libprotobuf's generated class: 100,000 ClientChatResponse messages of a
// turn's usual mix (aim: at most 1.5 times the yardstick).

#include "torvane-sdk/chat.hpp"

#include "torvane/api/v1/chat.pb.h"

#include "../support/ratio.hpp"

#include <string>
#include <vector>

namespace {

namespace pb = torvane::api::v1;

// Compares two readers of the same serialized chat messages, the SDK's decoder and libprotobuf's
// parser. turn_messages() encodes the messages once with libprotobuf, both benchmarks walk that
// shared vector, and main prints the ratio of their times. One benchmark iteration is a pass over
// all the messages, so a reported time is for 100,000 of them, not for one.
constexpr int kMessages = 100'000;

// Built on the first call and kept for the process. Both benchmarks call it ahead of their timing
// loop, so encoding is never timed.
const std::vector<std::string>& turn_messages() {
    static const std::vector<std::string> messages = [] {
        std::vector<std::string> out;
        out.reserve(kMessages);
        for (int i = 0; i < kMessages; ++i) {
            pb::ClientChatResponse m;
            // Out of every ten messages one is a tool call, one a tool result, one a status update
            // and seven are text: 70,000 text chunks in all.
            switch (i % 10) {
            case 0: {
                auto* call = m.mutable_tool_call_chunk();
                call->mutable_run_id()->set_value("5a1e0c2b-7d3f-4e9a-8b6c-1f2e3d4c5b6a");
                call->set_tool_call_id("call-" + std::to_string(i));
                call->set_tool_name("grep");
                call->set_arguments_json(R"({"pattern":"TODO","path":"src/"})");
                break;
            }
            case 1: {
                auto* result = m.mutable_tool_result_chunk();
                result->mutable_run_id()->set_value("5a1e0c2b-7d3f-4e9a-8b6c-1f2e3d4c5b6a");
                result->set_tool_name("grep");
                result->set_result("src/a.cpp:12: TODO read the group's end\nsrc/b.cpp:40: TODO");
                result->set_success(true);
                result->set_execution_time_ms(41);
                break;
            }
            case 2:
                m.mutable_status_update()->set_status("thinking");
                break;
            default: {
                auto* text = m.mutable_text_chunk();
                text->mutable_run_id()->set_value("5a1e0c2b-7d3f-4e9a-8b6c-1f2e3d4c5b6a");
                text->set_content("The parser reads a group past its end when ");
                break;
            }
            }
            out.push_back(m.SerializeAsString());
        }
        return out;
    }();
    return messages;
}

void BM_DecodeChatResponses(benchmark::State& state) {
    const auto& messages = turn_messages();
    for (auto _ : state) {
        for (const std::string& bytes : messages) {
            auto decoded = torvane_sdk::decode_chat_response(bytes);
            // A run marked with an error is skipped by the ratio reporter, so a refused message
            // leaves no ratio line instead of a misleading one.
            if (!decoded) state.SkipWithError(decoded.error().c_str());
            benchmark::DoNotOptimize(decoded);
        }
    }
}
BENCHMARK(BM_DecodeChatResponses)->Unit(benchmark::kMillisecond);

void BM_ProtobufParseChatResponses(benchmark::State& state) {
    const auto& messages = turn_messages();
    for (auto _ : state) {
        for (const std::string& bytes : messages) {
            // A new message for each parse keeps construction and destruction in the yardstick's
            // time, as the decoder's fresh result does on the other side.
            pb::ClientChatResponse m;
            if (!m.ParseFromString(bytes)) state.SkipWithError("libprotobuf refused a message");
            benchmark::DoNotOptimize(m);
        }
    }
}
BENCHMARK(BM_ProtobufParseChatResponses)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The names must match the benchmark functions exactly, or the pair is passed over silently.
    // The aim is only printed: 30 ms against 20 ms shows 1.50x, and a higher ratio does not change
    // the exit code.
    return bench_support::run_with_ratios(argc, argv,
                                          {{"BM_DecodeChatResponses", "BM_ProtobufParseChatResponses", 1.5}});
}
