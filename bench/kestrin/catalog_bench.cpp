// Installing a 32 MiB kestrin from a registry on this computer (the call, the
// digest checks and the writes; aim: under 2 s) beside a bare grpc++ unary
// call carrying the same reply in the same run, and decoding a 500-entry
// catalog list beside libprotobuf parsing it.

#include "kestrin/catalog/catalog.hpp"
#include "kestrin/catalog/messages.hpp"
#include "kestrin/catalog/registry.hpp"

#include "grpc-channel/unary.hpp"
#include "kestrin-runtime/bundle.hpp"
#include "testing/grpc_server.hpp"
#include "testing/temp_dir.hpp"

#include "sh/halvane/common/kestrin/v1/kestrin_registry.pb.h"

#include "../support/ratio.hpp"

#include <fmt/format.h>

namespace {

namespace catalog = tallowin::kestrin::catalog;
namespace wire = sh::halvane::common::kestrin::v1;
using testing_support::GrpcReply;
using testing_support::GrpcServer;

// Sets both the number of scripted replies and the fixed iteration count of the two pull
// benchmarks, so the server has one reply for each timed call. Change the count here and not in
// one of the places that use it.
constexpr int kPullRuns = 5;

// Views the characters as bytes without copying them, which matters for a module of this size.
std::string catalog_bench_digest(std::string_view bytes) {
    return kestrin_runtime::bundle::sha256_digest(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Built once, on the first call, and shared by reference afterwards. Both pull benchmarks reach it
// while setting up their server, before their timed loops, so neither pays for the hashing or
// serialising.
const std::string& catalog_bench_pull_reply() {
    static const std::string bytes = [] {
        // The length is given because the text starts with a zero byte; without it the string
        // would come out empty. These eight bytes are the wasm magic number and version 1, and the
        // resize below fills the rest with 0x01 up to the size limit.
        std::string module("\0asm\x01\0\0\0", 8);
        module.resize(kestrin_runtime::kMaxModuleBytes, '\x01');
        const std::string manifest = R"({"slug":"big","version":"1.0.0","title":"Big"})";
        wire::PullKestrinResponse reply;
        reply.set_repository("acme/big");
        // The reference and the manifest digest are only well-formed text, 64 repeated digits. The
        // config and wasm digests further down are computed from the very bytes sent, so the
        // digest checks of an install find them matching.
        reply.set_reference("sha256:" + std::string(64, '1'));
        reply.set_manifest_digest("sha256:" + std::string(64, '2'));
        reply.set_config(manifest);
        reply.set_config_digest(catalog_bench_digest(manifest));
        reply.set_wasm(module);
        reply.set_wasm_digest(catalog_bench_digest(module));
        return reply.SerializeAsString();
    }();
    return bytes;
}

std::vector<GrpcReply> catalog_bench_pull_script() {
    return std::vector<GrpcReply>(kPullRuns, GrpcReply{catalog_bench_pull_reply()});
}

void BM_PullAndInstall32MiB(benchmark::State& state) {
    GrpcServer server(catalog_bench_pull_script());
    testing_support::TempDir dir("kestrin-catalog-bench");
    // Points the catalog at the server in this process, so the traffic stays on this computer.
    const tallowin::kestrin::CatalogAccess access =
        tallowin::kestrin::Ready{{.endpoint = server.address(), .token = "t", .meridel_id = "m"}};
    for (auto _ : state) {
        auto done =
            catalog::pull(access, dir.path() / "installed", tallowin::kestrin::CatalogScope::Public, "acme/big");
        if (!done) state.SkipWithError(done.error().c_str());
        // Each run writes the module afresh, as a first install does.
        state.PauseTiming();
        std::filesystem::remove_all(dir.path() / "installed");
        state.ResumeTiming();
    }
}
// The count is fixed because the benchmark library would otherwise choose its own and could ask
// for more replies than were scripted.
BENCHMARK(BM_PullAndInstall32MiB)->Iterations(kPullRuns)->Unit(benchmark::kMillisecond);

void BM_BareUnary32MiB(benchmark::State& state) {
    GrpcServer server(catalog_bench_pull_script());
    rpc_channel::ChannelOptions options;
    // gRPC refuses received messages over 4 MiB by default, so the channel needs the catalog's
    // larger limit to take this reply.
    options.max_reply_bytes = catalog::kMaxReplyBytes;
    auto channel = rpc_channel::make_channel(server.address(), options);
    if (!channel) {
        state.SkipWithError("no channel");
        return;
    }
    // Encoded once before the loop, so the yardstick's time is the call alone. It asks for the
    // same scope and repository as the install does.
    const std::string request = catalog::encode_pull_request(tallowin::kestrin::CatalogScope::Public, "acme/big");
    for (auto _ : state) {
        auto reply = rpc_channel::unary_call(
            *channel,
            {.method = catalog::kPullMethod, .message = request, .deadline = catalog::kPullDeadline, .metadata = {}});
        if (!reply) state.SkipWithError("the bare call failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_BareUnary32MiB)->Iterations(kPullRuns)->Unit(benchmark::kMillisecond);

const std::string& catalog_bench_list_reply() {
    static const std::string bytes = [] {
        wire::ListKestrinsResponse reply;
        reply.set_catalog_label("Public");
        reply.set_configured(true);
        // Entries differ only by their number, with three versions and a manifest each, so the
        // list has the shape of a real one while staying the same from run to run.
        for (int i = 0; i < 500; ++i) {
            auto* k = reply.add_kestrins();
            k->set_repository(fmt::format("acme/kestrin-{}", i));
            k->set_name(fmt::format("Kestrin {}", i));
            k->set_registry_slug(fmt::format("kestrin-{}", i));
            k->set_version("1.2.3");
            for (const char* v : {"1.0.0", "1.1.0", "1.2.3"})
                k->add_versions(v);
            // Doubled braces are fmt's way to write one, so entry 7 gets a manifest starting
            // {"slug":"kestrin-7". It travels as a string field inside the message, not as a
            // nested message.
            k->set_manifest_json(fmt::format(R"({{"slug":"kestrin-{}","version":"1.2.3","title":"Kestrin {}",)"
                                             R"("capabilities":["STORAGE_KV"]}})",
                                             i, i));
            k->set_published_at("2026-01-02T03:04:05Z");
        }
        return reply.SerializeAsString();
    }();
    return bytes;
}

void BM_DecodeList500(benchmark::State& state) {
    for (auto _ : state) {
        auto list = catalog::decode_list(catalog_bench_list_reply());
        if (!list) state.SkipWithError(list.error().c_str());
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_DecodeList500)->Unit(benchmark::kMicrosecond);

// Parses the same bytes that the catalog's decoder gets, into a new message each time, so no
// iteration reuses memory that an earlier parse allocated.
void BM_ProtobufParseList500(benchmark::State& state) {
    for (auto _ : state) {
        wire::ListKestrinsResponse reply;
        if (!reply.ParseFromString(catalog_bench_list_reply())) state.SkipWithError("libprotobuf refused the list");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_ProtobufParseList500)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // The strings repeat the benchmark functions' names, ours before its yardstick. Renaming a
    // function means changing its string here too, as the compiler doesn't connect them.
    return bench_support::run_with_ratios(
        argc, argv,
        {{"BM_PullAndInstall32MiB", "BM_BareUnary32MiB", 3.0}, {"BM_DecodeList500", "BM_ProtobufParseList500", 2.0}});
}
