// A 4 MiB vibe detail fetched from a loopback forge and read into its
// records, beside a bare GET of the same reply parsed by nlohmann::json
// (aim: at most 1.2×).

#include "plugins/kilnor/vibes/calls.hpp"
#include "rest/rest.hpp"
#include "testing/http_server.hpp"

#include <nlohmann/json.hpp>

#include "../support/ratio.hpp"

#include <string>

namespace {

namespace vibes = tallowin::plugins::kilnor_vibes;

// Grows the files, comments and builds until the whole text passes 1.5, 3.0 and 4.1 million bytes,
// so the first two arrays take about 1.5 million each and the builds about 1.1 million. Ids
// restart at 0 in each array, but the prefixes f, c and b keep them distinct.
std::string detail_reply() {
    std::string out = R"({"vibe":{"id":"0b6f3c1e","title":"Check lengths","status":"OPEN","riskScore":40},"files":[)";
    for (int i = 0; out.size() < 1'500'000; ++i) {
        // The separator goes before an entry, except the first, so the array never ends in a
        // comma.
        if (i) out += ',';
        out +=
            R"({"id":"f)" + std::to_string(i) + R"(","filePath":"src/module_)" + std::to_string(i) +
            R"(/lib.rs","classification":"logic","oneLineSummary":"Adds a bounds check before the copy","riskScore":3})";
    }
    out += R"(],"inlineComments":[)";
    for (int i = 0; out.size() < 3'000'000; ++i) {
        if (i) out += ',';
        out +=
            R"({"id":"c)" + std::to_string(i) +
            R"(","authorRefUrn":"urn:user:ann","filePath":"src/a.rs",)"
            R"("sideOfDiff":"NEW","lineStart":10,"lineEnd":12,"body":"Why not a slice here?","resolved":false,"createdAt":"2026-12-29T08:00:00Z"})";
    }
    out += R"(],"builds":[)";
    for (int i = 0; out.size() < 4'100'000; ++i) {
        if (i) out += ',';
        out += R"({"id":"b)" + std::to_string(i) +
               R"(","status":"PASSED","createdAt":"2026-12-29T08:00:00Z","startedAt":null,"mergeCommitSha":"9f1c2e"})";
    }
    // Closes the builds and then the root object. The brackets must balance with the opening text,
    // or neither side could parse the reply.
    out +=
        R"(],"mergeability":{"mergeable":true,"checks":[{"id":"ci","label":"CI","status":"pass","required":true}]}})";
    return out;
}

// Holds the server, the reply and the client settings together. The handler captures this, so the
// object must stay at one address; fixture() ensures that by keeping it as a function static.
struct Fixture {
    testing_support::HttpServer server;
    // Member initializers run before the constructor body, so the reply is complete when the
    // handler is installed.
    std::string body = detail_reply();
    tallowin::plugins::kilnor::KilnorApi api;
    Fixture() {
        // Any path gets the same reply, so the id in the requests does not select anything.
        server.set_handler(
            [this](const testing_support::RecordedRequest&) { return testing_support::Response::json(200, body); });
        // Set in the constructor body because the address comes from the running server.
        api = {server.base_url() + "/kilnor/api", "forge-token"};
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_VibeDetail(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto detail = vibes::vibe_detail(f.api, "0b6f3c1e");
        if (!detail) state.SkipWithError(detail.error().display().c_str());
        benchmark::DoNotOptimize(detail);
    }
}
BENCHMARK(BM_VibeDetail)->Unit(benchmark::kMillisecond);

void BM_BareGetAndParse(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Uses the same base address and token as the measured call, so both sides fetch from the
        // same server and differ in what they do around the transfer and with the body.
        auto answer = tallowin::plugins::util::build_get(f.api.base_url + "/vibes/0b6f3c1e", f.api.token,
                                                         std::chrono::seconds(25))
                          .send();
        // The body may be read only when the request succeeded, so parsing sits in the else
        // branch.
        if (!answer)
            state.SkipWithError(answer.error().text.c_str());
        else
            benchmark::DoNotOptimize(nlohmann::json::parse(answer->body));
    }
}
BENCHMARK(BM_BareGetAndParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Both times include the loopback transfer, so 1.2 limits the cost of the whole call, not of
    // reading the records alone.
    return bench_support::run_with_ratios(argc, argv, {{"BM_VibeDetail", "BM_BareGetAndParse", 1.2}});
}
