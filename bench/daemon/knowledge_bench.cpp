// Every memory goes up as a text document and comes back from the store's
// previews and search hits: writing and reading back 10,000 memory documents
// should cost no more than twice the same records written and read as JSON
// lines with the program's own JSON writer and reader, run beside it.
#include "daemon/brain/chat_line.hpp"
#include "daemon/memory/legacy.hpp"
#include "daemon/memory/records.hpp"

#include "base/json.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

using namespace tallowin::daemon;

constexpr std::size_t kRecords = 10'000;

const std::vector<MemoryRecord>& records() {
    static const std::vector<MemoryRecord> all = [] {
        std::vector<MemoryRecord> out;
        out.reserve(kRecords);
        for (std::size_t i = 0; i < kRecords; ++i) {
            MemoryRecord m;
            m.id = fmt::format("0f3c2a9e-5b7d-4c1e-9a2b-{:012x}", i);
            m.at = std::chrono::sys_seconds(std::chrono::seconds(1'750'000'000 + i)) + std::chrono::milliseconds(i % 1000);
            m.kind = static_cast<MemoryKind>(i % 5);
            m.tags = {"project", fmt::format("tag{}", i % 17)};
            m.body = fmt::format("The operator prefers {} over the default; noted while fixing build {} of the "
                                 "release branch.",
                                 i % 2 ? "tabs" : "spaces", i);
            m.salience = static_cast<float>(i % 100) / 100.0f;
            out.push_back(std::move(m));
        }
        return out;
    }();
    return all;
}

std::string json_line(const MemoryRecord& m) {
    base::json::Writer w;
    w.begin_object();
    w.key("id").string(m.id);
    w.key("at").string(utc_timestamp(m.at));
    w.key("kind").string(kind_text(m.kind));
    w.key("tags").begin_array();
    for (const auto& t : m.tags) w.string(t);
    w.end_array();
    w.key("body").string(m.body);
    w.key("trigger").null();
    w.key("salience").number(m.salience);
    w.key("salience_reason").string(m.salience_reason);
    w.end_object();
    return w.take();
}

// Each record written and read back, as the store and the yardstick do it.
template <class Write, class Read>
void round_trip(benchmark::State& state, Write write, Read read, const char* failure) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& m : records()) {
            const std::string text = write(m);
            bytes += text.size();
            auto back = read(text);
            if (!back || back->id != m.id) {
                state.SkipWithError(failure);
                return;
            }
            benchmark::DoNotOptimize(back);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

void MemoryDocumentsWriteRead(benchmark::State& state) {
    round_trip(
        state, [](const MemoryRecord& m) { return m.to_document(); },
        [](const std::string& doc) { return MemoryRecord::from_document(doc); }, "a memory document did not read back");
}
BENCHMARK(MemoryDocumentsWriteRead)->Unit(benchmark::kMillisecond);

void JsonLinesYardstick(benchmark::State& state) {
    round_trip(
        state, [](const MemoryRecord& m) { return json_line(m); },
        [](const std::string& line) { return read_legacy_memory_line(line); }, "a JSON line did not read back");
}
BENCHMARK(JsonLinesYardstick)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
