// A real machine behind its page server on a real loopback socket.

#include "zemlar-workload/held_machine.hpp"

#include "answering_machine.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/rt.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// The test thread plays the blocking client while `runner` drives `io`, so the accept and the
// serving coroutine go on while the client waits in its read. The work guard keeps `io.run()` from
// returning when no handler is pending between connections.
class HeldMachineTest : public testing::AnsweringMachineTest {
  protected:
    void SetUp() override {
        AnsweringMachineTest::SetUp();
        held = std::make_shared<HeldMachine>(boot());
        runner = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        // `stop()` makes `run()` return even if handlers are still pending. The join must come
        // before the members go: destroying a joinable thread ends the whole program. The
        // `joinable` test covers a SetUp that threw before the thread was started.
        work.reset();
        io.stop();
        if (runner.joinable()) runner.join();
    }

    // One connection served; what the client read back.
    std::string served(const std::string& head_extra, std::string_view body) {
        const uint16_t port = acceptor.local_endpoint().port();
        auto server = std::make_shared<const machine_pages::PageServer>(machine_pages::PageServer{port, "tok", "⌘K"});
        std::promise<void> done;
        acceptor.async_accept([&, server](std::error_code ec, tcp::socket socket) {
            ASSERT_FALSE(ec) << ec.message();
            asio::co_spawn(
                io, machine_http::MachineHttp::serve(std::move(socket), held, server),
                [&done](std::exception_ptr, std::expected<void, machine_http::ServeError>) { done.set_value(); });
        });
        // The cookie's name carries the port and its value repeats the page server's token `tok`.
        // `head_extra` goes in just before the blank line, so when it is not empty it must end
        // with its own line break.
        const std::string request =
            fmt::format("POST /a HTTP/1.1\r\nhost: 127.0.0.1:{}\r\ncookie: tallowin_page_{}=tok\r\n"
                        "sec-fetch-site: same-origin\r\ncontent-length: {}\r\n{}\r\n{}",
                        port, port, body.size(), head_extra, body);
        tcp::socket client(io);
        client.connect(acceptor.local_endpoint());
        asio::write(client, asio::buffer(request));
        std::string into;
        std::error_code ec;
        // Reads until the connection ends. The end of the stream arrives in `ec`, which keeps it
        // from being thrown, and the bytes read by then stay in `into`.
        asio::read(client, asio::dynamic_buffer(into), ec);
        EXPECT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
        return into;
    }

    std::shared_ptr<HeldMachine> held;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    // Port 0 lets the system choose a free port; `served` asks the acceptor which one it got.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread runner;
};

TEST_F(HeldMachineTest, APageRequestReachesTheMachineAndABrowserNeverItsConsole) {
    for (const std::string extra : {"", "x-obrixnet-console: 1\r\n"}) {
        const std::string got = served(extra, "hello");
        // POST (4) and "/a" (2): the machine answers 402 with the body it got.
        EXPECT_TRUE(got.starts_with("HTTP/1.1 402")) << got;
        EXPECT_TRUE(got.ends_with("\r\n\r\nhello")) << got;
    }
    held->with([](MachineInstance& m) {
        const ExportTable& stats = m.host().machine->stats.reported;
        // Both requests were booked as Handle, the one carrying the console header too, and none
        // as an Exchange.
        EXPECT_EQ(stats.cell(ExportKind::Handle).count, 2u);
        EXPECT_EQ(stats.cell(ExportKind::Exchange).count, 0u);
        return 0;
    });
}

TEST_F(HeldMachineTest, AFailedCallIsAnsweredWithItsText) {
    // Sending `t` leaves the machine dead, as the text expected below says. Its own result is
    // handed back but not looked at.
    held->with([](MachineInstance& m) { return m.exchange(std::vector<uint8_t>{'t'}, 0, 0, 0).result.has_value(); });
    std::promise<machine_http::Answer> answer;
    held->ask(machine_http::Request{"GET", "/", {}, {}},
              [&](machine_http::Answer a) { answer.set_value(std::move(a)); });
    auto got = answer.get_future().get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "guest trapped: machine is dead; reboot it");
}

} // namespace
} // namespace zemlar_workload
