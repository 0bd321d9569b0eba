// The page server on a real loopback port: its key, its cap of 64 clients
// being served, idle connections, the machine asked one request at a time,
// and what stopping it ends.

#include "machines/pages/page_server.hpp"
#include "keys.hpp"

#include "zemlar-workload/machine_http/serve.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace tallowin::machines {
namespace {

namespace mh = zemlar_workload::machine_http;
using namespace std::chrono_literals;
using asio::ip::tcp;

constexpr auto kPageCeiling = 30s;

// Answers from a script (the last answer repeats); while `held` is locked
// by the test, an ask waits for it, as for a machine busy with its console.
class PageScriptMachine final : public mh::PageMachine {
  public:
    explicit PageScriptMachine(std::deque<mh::Answer> script) : m_script(std::move(script)) {}
    void ask(mh::Request, std::function<void(mh::Answer)> done) override {
        {
            const std::lock_guard lock(m_mutex);
            ++m_entered;
        }
        m_changed.notify_all();
        mh::Answer next = mh::Response{};
        {
            const std::lock_guard machine_lock(held);
            const std::lock_guard lock(m_mutex);
            if (!m_script.empty()) {
                next = m_script.front();
                if (m_script.size() > 1) m_script.pop_front();
            }
        }
        done(std::move(next));
    }
    bool wait_entered(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPageCeiling, [&] { return m_entered >= count; });
    }
    std::mutex held;

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    std::deque<mh::Answer> m_script;
};

mh::Answer page_answer(std::uint16_t status, mh::Headers headers, std::string_view body) {
    return mh::Response{status, std::move(headers), std::vector<std::uint8_t>(body.begin(), body.end())};
}

// A client on its own context: connects, writes, reads until the server closes.
class PageClient {
  public:
    explicit PageClient(std::uint16_t port) : m_socket(m_io) {
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    void send(std::string_view bytes) { asio::write(m_socket, asio::buffer(bytes)); }
    // As a stranger sends: the server may have closed it already.
    void send_if_open(std::string_view bytes) {
        std::error_code ignored;
        asio::write(m_socket, asio::buffer(bytes), ignored);
    }
    // What came before the server closed; "<no end>" when it did not within `wait`.
    std::string received(std::chrono::milliseconds wait = kPageCeiling) {
        std::string into;
        bool ended = false;
        asio::async_read(m_socket, asio::dynamic_buffer(into), [&](std::error_code, std::size_t) { ended = true; });
        m_io.restart();
        m_io.run_for(wait);
        if (!ended) {
            m_socket.cancel();
            m_io.restart();
            m_io.run();
            return "<no end>";
        }
        return into;
    }
    void close() { m_socket.close(); }
    void end_sending() { m_socket.shutdown(tcp::socket::shutdown_send); }
    // Whether the server has written to it yet, looked at without waiting;
    // one closed without an answer has none.
    bool answered() {
        char byte = 0;
        std::error_code error;
        m_socket.non_blocking(true, error);
        const std::size_t got = m_socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
        m_socket.non_blocking(false, error);
        return got > 0;
    }

  private:
    asio::io_context m_io;
    tcp::socket m_socket;
};

std::string page_get(const machine_pages::PageServer& server, std::string_view target = "/") {
    return fmt::format("GET {} HTTP/1.1\r\nhost: 127.0.0.1:{}\r\ncookie: tallowin_page_{}={}\r\n\r\n", target,
                       server.port(), server.port(), server.key());
}

machine_pages::PageServer page_started(std::shared_ptr<mh::PageMachine> machine) {
    auto server = machine_pages::start(std::move(machine));
    if (!server) throw std::runtime_error(server.error());
    return std::move(*server);
}

// A stranger that held a place until its head's time ran out would have
// been answered before the owner: none is, when the owner's answer comes.
std::size_t page_answered(const std::vector<std::unique_ptr<PageClient>>& strangers) {
    return static_cast<std::size_t>(
        std::ranges::count_if(strangers, [](const auto& client) { return client->answered(); }));
}

bool page_hex_key(std::string_view key) {
    return key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(MachinePageServer, EveryStartHasItsOwnPortAndKeyAndTheKeyOpensThePages) {
    auto machine = std::make_shared<PageScriptMachine>(std::deque<mh::Answer>{page_answer(200, {}, "hi")});
    auto first = page_started(machine);
    auto second = page_started(machine);
    EXPECT_NE(first.port(), second.port());
    EXPECT_NE(first.key(), second.key());
    EXPECT_TRUE(page_hex_key(first.key()) && page_hex_key(second.key())) << first.key() << " " << second.key();
    EXPECT_EQ(first.address(), fmt::format("http://127.0.0.1:{}/?tallowin_key={}", first.port(), first.key()));

    PageClient with_key(first.port());
    with_key.send(fmt::format("GET /?tallowin_key={} HTTP/1.1\r\nhost: 127.0.0.1:{}\r\n\r\n", first.key(), first.port()));
    const std::string exchanged = with_key.received();
    EXPECT_TRUE(exchanged.starts_with("HTTP/1.1 303 See Other\r\n")) << exchanged;
    EXPECT_NE(exchanged.find(fmt::format("set-cookie: tallowin_page_{}={};", first.port(), first.key())),
              std::string::npos)
        << exchanged;

    // Restarted, the old address opens nothing.
    const std::string old_key = first.key();
    const std::uint16_t old_port = first.port();
    first = page_started(machine);
    EXPECT_NE(first.key(), old_key);
    PageClient again(first.port());
    again.send(fmt::format("GET /?tallowin_key={} HTTP/1.1\r\nhost: 127.0.0.1:{}\r\n\r\n", old_key, first.port()));
    const std::string refused = again.received();
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 403 Forbidden\r\n"));
    // The refusal names the palette as this computer's keyboard opens it.
    EXPECT_NE(refused.find(keys::display_shortcut("⌘K").str() + " → \"Open this machine's page\""), std::string::npos)
        << refused;
    EXPECT_EQ(refused.find("⌘"), std::string::npos) << refused;
    if (old_port != first.port()) {
        EXPECT_THROW(PageClient{old_port}, std::system_error);
    }
}

TEST(MachinePageServer, APageAnswerLeavesWithoutTheMachinesReferrerPolicyOrPageCookie) {
    auto machine = std::make_shared<PageScriptMachine>(std::deque<mh::Answer>{
        page_answer(200,
                    {{"Referrer-Policy", "unsafe-url"},
                     {"REFERRER-POLICY", "origin"},
                     {"set-cookie", "  tallowin_page_8080=stolen"},
                     {"Set-Cookie", "Tallowin_page_x=kept"},
                     {"SET-COOKIE", "a=b"}},
                    "page")});
    auto server = page_started(machine);
    PageClient client(server.port());
    client.send(page_get(server));
    const std::string got = client.received();
    const auto head_end = got.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << got;
    const std::string head = got.substr(0, head_end + 2);
    EXPECT_EQ(head.find("tallowin_page_8080"), std::string::npos) << head;
    EXPECT_NE(head.find("Set-Cookie: Tallowin_page_x=kept\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("SET-COOKIE: a=b\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("unsafe-url"), std::string::npos) << head;
    EXPECT_EQ(head.find("origin"), std::string::npos) << head;
    // Once, after the machine's own headers; the framing follows.
    const auto policy = head.find("referrer-policy: no-referrer\r\n");
    EXPECT_NE(policy, std::string::npos) << head;
    EXPECT_GT(policy, head.find("SET-COOKIE: a=b")) << head;
    EXPECT_EQ(head.find("eferrer-policy", policy + 2), std::string::npos) << head;
}

TEST(MachinePageServer, AFailedRequestIsAnsweredWithItsTextAndTheNextOneReachesTheMachine) {
    auto machine = std::make_shared<PageScriptMachine>(
        std::deque<mh::Answer>{std::unexpected(std::string("fuel exhausted")), page_answer(200, {}, "fine")});
    auto server = page_started(machine);
    PageClient failing(server.port());
    failing.send(page_get(server));
    const std::string failed = failing.received();
    EXPECT_TRUE(failed.starts_with("HTTP/1.1 500")) << failed;
    EXPECT_TRUE(failed.ends_with("\r\n\r\nfuel exhausted\n")) << failed;
    PageClient next(server.port());
    next.send(page_get(server));
    const std::string fine = next.received();
    EXPECT_TRUE(fine.starts_with("HTTP/1.1 200")) << fine;
    EXPECT_TRUE(fine.ends_with("fine")) << fine;
}

TEST(MachinePageServer, The65thClientWaitsUntilAConnectionBeingServedEnds) {
    auto machine = std::make_shared<PageScriptMachine>(std::deque<mh::Answer>{page_answer(200, {}, "served")});
    auto server = page_started(machine);
    // Each has sent the owner's head and promised a body: all 64 are being served, waiting for it.
    std::string promised = page_get(server);
    promised.insert(promised.size() - 2, "content-length: 10\r\n");
    std::vector<std::unique_ptr<PageClient>> slow;
    for (int i = 0; i < machine_pages::kMostPageClients; ++i) {
        slow.push_back(std::make_unique<PageClient>(server.port()));
        slow.back()->send(promised);
    }
    PageClient last(server.port());
    last.send(page_get(server));
    EXPECT_EQ(last.received(300ms), "<no end>");
    slow.front()->close();
    const std::string got = last.received();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
}

// Connections that never send a byte hold no room: the owner's request is
// answered behind 200 of them before any of theirs times out, and an idle
// one is closed after a short while without an answer.
TEST(MachinePageServer, IdleConnectionsNeverKeepTheOwnerOut) {
    auto machine = std::make_shared<PageScriptMachine>(std::deque<mh::Answer>{page_answer(200, {}, "served")});
    auto server = page_started(machine);
    std::vector<std::unique_ptr<PageClient>> idle;
    for (int i = 0; i < 200; ++i)
        idle.push_back(std::make_unique<PageClient>(server.port()));
    PageClient owner(server.port());
    owner.send(page_get(server));
    const std::string got = owner.received();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
    EXPECT_EQ(page_answered(idle), 0u) << "the owner waited for an idle connection's time to run out";
    EXPECT_EQ(idle.back()->received(), "") << "an idle connection is closed without an answer";
}

// Strangers who send a request line and then their head a byte at a time,
// and strangers who never finish a head and connect again each time they are
// closed, take no place of the owner's: the owner is answered before any of
// them, and a head still not whole after its time is told so.
TEST(MachinePageServer, ConnectionsSendingTheirHeadsAByteAtATimeNeverKeepTheOwnerOut) {
    auto machine = std::make_shared<PageScriptMachine>(std::deque<mh::Answer>{page_answer(200, {}, "served")});
    auto server = page_started(machine);
    for (const int strangers : {64, 200}) {
        std::vector<std::unique_ptr<PageClient>> dribbling;
        for (int i = 0; i < strangers; ++i) {
            dribbling.push_back(std::make_unique<PageClient>(server.port()));
            dribbling.back()->send_if_open("GET / HTTP/1.1\r\n");
        }
        for (auto& client : dribbling) client->send_if_open("h");
        PageClient owner(server.port());
        owner.send(page_get(server));
        const std::string got = owner.received();
        EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << strangers << " dribbling: " << got;
        EXPECT_EQ(page_answered(dribbling), 0u) << strangers << " dribbling: the owner waited for a stranger's head";
        for (auto& client : dribbling) client->send_if_open("o");
    }
    // Closed ones that come straight back.
    std::vector<std::unique_ptr<PageClient>> returning;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 100; ++i) {
            returning.push_back(std::make_unique<PageClient>(server.port()));
            returning.back()->send_if_open("GET / HTTP/1.1\r\nh");
        }
    PageClient owner(server.port());
    owner.send(page_get(server));
    const std::string got = owner.received();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << "behind returning strangers: " << got;
    EXPECT_EQ(page_answered(returning), 0u) << "the owner waited for a returning stranger's head";
    const std::string late = returning.back()->received(std::chrono::seconds(30));
    EXPECT_TRUE(late.starts_with("HTTP/1.1 408")) << late;
}

TEST(MachinePageServer, AHeadTheClientStoppedSendingIsServedWithTheLinesItSent) {
    auto machine = std::make_shared<PageScriptMachine>(std::deque<mh::Answer>{page_answer(200, {}, "served")});
    auto server = page_started(machine);
    std::string cut = page_get(server);
    cut.resize(cut.size() - 2);
    PageClient client(server.port());
    client.send(cut);
    client.end_sending();
    const std::string got = client.received();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
}

TEST(MachinePageServer, StoppingTheServerClosesAConnectionThatWaitsForTheMachine) {
    auto machine = std::make_shared<PageScriptMachine>(std::deque<mh::Answer>{page_answer(200, {}, "late")});
    std::unique_lock busy(machine->held);
    auto server = std::make_unique<machine_pages::PageServer>(page_started(machine));
    PageClient client(server->port());
    client.send(page_get(*server));
    ASSERT_TRUE(machine->wait_entered(1));
    auto stopped = std::async(std::launch::async, [&] { server.reset(); });
    const bool at_once = stopped.wait_for(kPageCeiling) == std::future_status::ready;
    EXPECT_TRUE(at_once) << "stopping waited for the machine";
    EXPECT_EQ(client.received(), "");
    busy.unlock();
}

} // namespace
} // namespace tallowin::machines
