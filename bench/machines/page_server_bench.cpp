// The owner's keyed page request to a machine's page server with 200 idle
// loopback connections open before it (connections that never send a byte,
// as any local process may open), and with 64 and 200 that have begun a head
// they never finish, beside the same request with none open, all on a page
// server in this process that answers at once.
// Aim: the owner answered within a second behind the idle and the dribbling ones.

#include "machines/pages/page_server.hpp"

#include "zemlar-workload/machine_http/serve.hpp"

#include "../support/ratio.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace mh = zemlar_workload::machine_http;
namespace pages = tallowin::machines::machine_pages;
using asio::ip::tcp;

constexpr int kIdle = 200;

class AnsweringMachine final : public mh::PageMachine {
  public:
    void ask(mh::Request, std::function<void(mh::Answer)> done) override {
        done(mh::Response{200, {}, std::vector<std::uint8_t>{'o', 'k'}});
    }
};

std::optional<pages::PageServer> started(benchmark::State& state) {
    auto server = pages::start(std::make_shared<AnsweringMachine>());
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return std::nullopt;
    }
    return std::move(*server);
}

tcp::endpoint where(const pages::PageServer& server) {
    return {asio::ip::make_address("127.0.0.1"), server.port()};
}

// The owner's request, read to the server's close; false when it was not served.
bool owner_served(asio::io_context& io, const pages::PageServer& server) {
    tcp::socket socket(io);
    socket.connect(where(server));
    const std::string request = fmt::format("GET / HTTP/1.1\r\nhost: 127.0.0.1:{}\r\ncookie: tallowin_page_{}={}\r\n\r\n",
                                            server.port(), server.port(), server.key());
    asio::write(socket, asio::buffer(request));
    std::string answer;
    std::error_code ended;
    asio::read(socket, asio::dynamic_buffer(answer), ended);
    return answer.starts_with("HTTP/1.1 200");
}

void OwnerAlone(benchmark::State& state) {
    auto server = started(state);
    if (!server) return;
    asio::io_context io;
    for (auto _ : state)
        if (!owner_served(io, *server)) return state.SkipWithError("the owner was not served");
}

// The owner behind `strangers` connections that each sent `begun` (idle ones nothing);
// strangers who sent a request line and one byte of a header are what those
// sending a byte a second look like to the server between two of their bytes.
void owner_behind(benchmark::State& state, int strangers, std::string_view begun) {
    auto server = started(state);
    if (!server) return;
    asio::io_context io;
    std::vector<tcp::socket> others;
    for (auto _ : state) {
        state.PauseTiming();
        others.clear();
        for (int i = 0; i < strangers; ++i) {
            others.emplace_back(io);
            others.back().connect(where(*server));
            std::error_code closed_already;
            if (!begun.empty()) asio::write(others.back(), asio::buffer(begun), closed_already);
        }
        state.ResumeTiming();
        if (!owner_served(io, *server)) return state.SkipWithError("the owner was not served");
    }
}

constexpr std::string_view kBegun = "GET / HTTP/1.1\r\nh";

void OwnerBehind200Idle(benchmark::State& state) { owner_behind(state, kIdle, {}); }
void OwnerBehind64Dribbling(benchmark::State& state) { owner_behind(state, 64, kBegun); }
void OwnerBehind200Dribbling(benchmark::State& state) { owner_behind(state, kIdle, kBegun); }

} // namespace

BENCHMARK(OwnerBehind64Dribbling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(OwnerBehind200Dribbling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(OwnerAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(OwnerBehind200Idle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv,
                                          {{"OwnerBehind200Idle", "OwnerAlone", 1000},
                                           {"OwnerBehind64Dribbling", "OwnerAlone", 1000},
                                           {"OwnerBehind200Dribbling", "OwnerAlone", 1000}});
}
