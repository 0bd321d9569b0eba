// The plug-in framework's hot paths against yardsticks run in the same
// process; compare each pair, not absolute times:
//   BM_Dispatch        vs BM_MapFind        (one hash probe of the full name)
//   BM_ToolsPrompt     vs BM_JoinLines      (the same lines joined into a buffer)
//   BM_GetJsonLoopback vs BM_BareCurlGet    (one fresh curl handle, same server)

#include "plugins/registry.hpp"
#include "plugins/tools_prompt.hpp"
#include "rest/rest.hpp"
#include "testing/http_server.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace plugins = tallowin::plugins;

// Times three paths of the plug-in framework, each next to a plain yardstick that does comparable
// work. Stub plug-ins with fixed answers fill a PluginSet, which the dispatch and prompt
// benchmarks use directly and the yardsticks read for the same verb names and texts. The two HTTP
// benchmarks share one loopback server that gives a fixed JSON list. Sets, arguments and URLs are
// built before the timed loops, so the loops hold just the work being compared.
class Stub final : public plugins::Plugin {
public:
    Stub(std::string name, std::vector<plugins::VerbSpec> verbs) : name_(std::move(name)), verbs_(std::move(verbs)) {}
    std::string_view name() const override { return name_; }
    bool enabled() const override { return true; }
    std::vector<plugins::VerbSpec> verbs() const override { return verbs_; }
    // Ignores its arguments and does no work, so the dispatch benchmark measures the way to the
    // plug-in and not the verb.
    std::expected<std::string, std::string> call(std::string_view, const base::json::Value&,
                                                 std::optional<std::string>) const override {
        return std::string("ok");
    }
    std::optional<std::string> surface_check() const override { return std::nullopt; }
    std::optional<std::string> preface() const override { return "Use the " + name_ + " verbs with care."; }

private:
    std::string name_;
    std::vector<plugins::VerbSpec> verbs_;
};

// Nine plug-ins with 100 verbs between them, like the real set.
std::shared_ptr<plugins::PluginSet> nine_plugins() {
    // "kilnor" stands here twice, so two plug-ins share a name and only the full verb name tells
    // their verbs apart.
    const char* names[] = {"epistra", "torvane", "kilnor", "kilnor", "parlen", "briskel", "scrivet", "orvalle",
                           "machines"};
    std::vector<std::unique_ptr<plugins::Plugin>> list;
    // Runs on across plug-ins, which keeps the verb names unique: the first gets 0 to 11, the next
    // 12 to 22, then 23 to 33, and the second "kilnor" 34 to 44.
    int verb = 0;
    for (int p = 0; p < 9; ++p) {
        std::vector<plugins::VerbSpec> verbs;
        const int count = p < 1 ? 12 : 11; // 12 + 8 × 11 = 100
        for (int i = 0; i < count; ++i, ++verb)
            verbs.push_back({fmt::format("{}.verb_{}", names[p], verb), "does one thing to one object of the service",
                             "{id, limit?=20}", verb % 3 == 0});
        list.push_back(std::make_unique<Stub>(names[p], std::move(verbs)));
    }
    return std::make_shared<plugins::PluginSet>(std::move(list));
}

void BM_Dispatch(benchmark::State& state) {
    const auto registry = nine_plugins();
    const base::json::Value args = base::json::Value::object();
    const std::optional<std::string> folder;
    for (auto _ : state) {
        // verb_40 belongs to the second of the two plug-ins named "kilnor", whose verbs are 34 to
        // 44. Renumbering the verbs in nine_plugins means choosing a new name here and in
        // BM_MapFind.
        auto outcome = plugins::dispatch(registry.get(), "kilnor.verb_40", args, folder);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_Dispatch);

void BM_MapFind(benchmark::State& state) {
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& verb : nine_plugins()->verbs()) index.emplace(verb.spec.name, index.size());
    const std::string_view name = "kilnor.verb_40";
    for (auto _ : state) {
        // The map's find takes a std::string, so building the key is part of each timed probe.
        auto found = index.find(std::string(name));
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_MapFind);

void BM_ToolsPrompt(benchmark::State& state) {
    const auto registry = nine_plugins();
    for (auto _ : state) {
        auto text = plugins::tools_prompt(registry.get());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ToolsPrompt);

void BM_JoinLines(benchmark::State& state) {
    const auto registry = nine_plugins();
    for (auto _ : state) {
        // A fresh buffer each pass, so its growth is timed as well, just as the prompt's text is
        // made anew each time.
        fmt::memory_buffer out;
        for (const auto& verb : registry->verbs())
            fmt::format_to(std::back_inserter(out), "- {} {} — {}\n", verb.spec.name, verb.spec.args_schema,
                           verb.spec.description);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_JoinLines);

testing_support::HttpServer& server() {
    static testing_support::HttpServer the_server;
    // A static initialised by a lambda installs the handler once, on the first call and before any
    // caller gets the address. Later calls just return the running server.
    static const bool handled = [] {
        the_server.set_handler([](const testing_support::RecordedRequest&) {
            return testing_support::Response::json(200, R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])");
        });
        return true;
    }();
    (void)handled;
    return the_server;
}

void BM_GetJsonLoopback(benchmark::State& state) {
    const plugins::Endpoint endpoint{server().base_url(), "token", std::chrono::seconds(30)};
    for (auto _ : state) {
        auto list = plugins::get_json<base::json::Value>(endpoint, "/api/items");
        if (!list) state.SkipWithError(list.error().display().c_str());
        benchmark::DoNotOptimize(list);
    }
}
// Real time, because most of a request is spent waiting for the server, and the CPU time of this
// thread would leave that out.
BENCHMARK(BM_GetJsonLoopback)->UseRealTime();

std::size_t keep(char* data, std::size_t size, std::size_t n, void* out) {
    // One body may arrive in several calls, so each call appends.
    static_cast<std::string*>(out)->append(data, size * n);
    // curl takes any other count as a write error and ends the transfer.
    return size * n;
}

void BM_BareCurlGet(benchmark::State& state) {
    const std::string url = server().base_url() + "/api/items";
    for (auto _ : state) {
        std::string body;
        // Connections are kept with the handle, so a new handle makes each pass open its own
        // connection.
        CURL* easy = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "authorization: Bearer token");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("curl failed");
        // curl does not copy the header list, so it may be freed only once the transfer is over.
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_BareCurlGet)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
