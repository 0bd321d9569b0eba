// `connect`, `udp` and `sleep-until-woken` in the built-in machine's shell: a
// TCP connection and a UDP flow to the machine's listed sites, loopback
// servers at the far end, read when the host wakes the machine, refused in
// this computer's words.
#include "machines/builtin/tests/builtin_machine.hpp"

#include "machines/net/machine_net.hpp"
#include "machines/net/machine_net_handle.hpp"
#include "machines/net/tests/io_thread.hpp"

#include "platform/net_lookup.hpp"
#include "zemlar-workload/wake.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <asio/post.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tallowin::machines::builtin {
namespace {

using namespace testing_machine;
using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;

using net_tests::IoThread;

// Greets each connection, answers each line, and hangs up at "bye".
class LineSite {
  public:
    LineSite() { accept(); }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    // Hands out a copy under the lock, because the read handlers append to m_heard while the
    // test's own thread asks.
    std::string heard() {
        std::lock_guard held(m_lock);
        return m_heard;
    }

  private:
    // One connection, held by nothing but the handlers pending on it: each takes
    // shared_from_this(), so the Conn goes when the last of them has run. A shared_ptr must own it
    // before say() or next() is called, which is why accept() starts them and not the constructor.
    struct Conn : std::enable_shared_from_this<Conn> {
        Conn(tcp::socket s, LineSite& site) : socket(std::move(s)), site(site) {}
        void say(std::string text) {
            // async_write keeps only a view of the bytes, so the text lives in a shared string
            // that the handler holds until the write is done.
            auto kept = std::make_shared<std::string>(std::move(text));
            asio::async_write(socket, asio::buffer(*kept),
                              [self = shared_from_this(), kept](std::error_code, size_t) {});
        }
        // Reads one line and, from the handler, asks for the next. n counts the bytes up to and
        // including the newline, but the read may have brought more: with "ping\nby" in the buffer
        // n is 5, the line is "ping", and "by" stays in `in` for the next read.
        void next() {
            asio::async_read_until(socket, asio::dynamic_buffer(in), '\n',
                                   [self = shared_from_this()](std::error_code ec, std::size_t n) {
                                       if (ec) return;
                                       const std::string line = self->in.substr(0, n - 1);
                                       self->in.erase(0, n);
                                       {
                                           // The line is noted before the answer or the hang-up,
                                           // so a test that has seen either on the console finds
                                           // the line in heard().
                                           std::lock_guard held(self->site.m_lock);
                                           self->site.m_heard += line + "\n";
                                       }
                                       if (line == "bye") {
                                           std::error_code ignored;
                                           self->socket.shutdown(tcp::socket::shutdown_both, ignored);
                                           return;
                                       }
                                       self->say("you said: " + line + "\n");
                                       self->next();
                                   });
        }
        tcp::socket socket;
        LineSite& site;
        std::string in;
    };
    void accept() {
        m_acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
            if (ec) return;
            auto conn = std::make_shared<Conn>(std::move(socket), *this);
            conn->say("hello from the site\n");
            conn->next();
            accept();
        });
    }
    // Members are destroyed in reverse order: the acceptor goes before the m_io it was made on,
    // and m_io before the lock and text its handlers use.
    std::mutex m_lock;
    std::string m_heard;
    IoThread m_io;
    tcp::acceptor m_acceptor{m_io.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

// Sends each datagram back, upper-cased.
class ShoutingUdpSite {
  public:
    ShoutingUdpSite() { receive(); }
    std::uint16_t port() const { return m_socket.local_endpoint().port(); }

  private:
    void receive() {
        m_socket.async_receive_from(asio::buffer(m_buffer), m_from, [this](std::error_code ec, std::size_t n) {
            if (ec) return;
            // Only ASCII a to z change, the capital being 32 below: 'a' is 97 and becomes 65, 'A'.
            for (std::size_t i = 0; i < n; ++i)
                if (m_buffer[i] >= 'a' && m_buffer[i] <= 'z') m_buffer[i] = char(m_buffer[i] - 32);
            std::error_code ignored;
            // Sends just the n bytes received, and does so before returning, so m_buffer and
            // m_from are free again when receive() reuses them.
            m_socket.send_to(asio::buffer(m_buffer.data(), n), m_from, 0, ignored);
            receive();
        });
    }
    IoThread m_io;
    udp::socket m_socket{m_io.io(), udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    udp::endpoint m_from;
    std::array<char, 2048> m_buffer{};
};

// Keeps each connection and sends nothing until it is rung.
class BellSite {
  public:
    BellSite() { accept(); }
    // The connections it keeps outlive its thread, not its io_context.
    ~BellSite() { m_io.stop(); }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    // Must come before ring(), which writes to the connections held at that moment: the client may
    // see itself connected before the accept handler has stored the socket here. Gives false if
    // none came within 30 seconds.
    bool wait_connected() {
        std::unique_lock held(m_lock);
        return m_changed.wait_for(held, 30s, [&] { return !m_conns.empty(); });
    }
    void ring(std::string text) {
        // Posted so that the writes start among the io_context's own handlers, not on the test's
        // thread. They share one string, which the last handler to finish releases.
        asio::post(m_io.io(), [this, kept = std::make_shared<std::string>(std::move(text))] {
            std::lock_guard held(m_lock);
            for (const auto& conn : m_conns)
                asio::async_write(*conn, asio::buffer(*kept), [kept](auto, auto) {});
        });
    }

  private:
    void accept() {
        m_acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
            if (ec) return;
            {
                std::lock_guard held(m_lock);
                m_conns.push_back(std::make_shared<tcp::socket>(std::move(socket)));
            }
            m_changed.notify_all();
            accept();
        });
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    IoThread m_io;
    std::vector<std::shared_ptr<tcp::socket>> m_conns;
    tcp::acceptor m_acceptor{m_io.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

// A loopback port nobody listens on.
std::uint16_t closed_port() {
    asio::io_context io;
    // Binding to port 0 finds a number that is free; the acceptor closes on return, so a connect
    // there is refused as long as nothing else takes the port.
    tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return taken.local_endpoint().port();
}

// The machine with three sites listed for it, each dialled on loopback as
// production never would: a TCP site, a UDP site and one nobody answers on.
class BuiltinMachineFlows : public BuiltinMachine {
  protected:
    // boot() calls this from SetUp just before MachineBoot::boot, when the sites below are already
    // listening and their ports known.
    void before_boot(BootContext& context) override {
        LocalEgressOptions options;
        // The usual check runs first and its refusals are passed on unchanged; a target it allows
        // has its addresses swapped for loopback, where the test servers are.
        options.check = [](const SiteRefusals& refusals, const EgressTarget& target) {
            auto checked = MachineNet::check_target(refusals, target, {});
            if (!checked) return checked;
            return std::expected<std::vector<IpAddress>, EgressError>(std::vector{*platform::parse_ip("127.0.0.1")});
        };
        const NetSource table{
            .networks = [] { return std::vector<LocalNetwork>{}; },
            .resolve = [](std::string_view, std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
                return std::vector{*platform::parse_ip("81.2.69.10")};
            }};
        const std::string sites =
            "talk.example.com:" + std::to_string(talk.port()) + ", shout.example.com:" + std::to_string(shout.port()) +
            "/udp, shut.example.com:" + std::to_string(shut) + ", bell.example.com:" + std::to_string(bell.port());
        // The last argument is given a delay and a function and drops both: what is put off
        // through it never runs in these tests.
        network = MachineNet::start("lab", MachineNet::site_entries(sites).entries, table, options,
                                    [](std::chrono::seconds, std::function<void()>) {});
        network.attach(context);
    }

    // A wake-up handle as the machine's driver sets one: told when something arrives.
    void SetUp() override {
        // A failed ASSERT in the base SetUp only returns from that function, so the check below is
        // what keeps `machine` from being used while it is still empty.
        BuiltinMachine::SetUp();
        if (HasFatalFailure()) return;
        auto handle = std::make_shared<WakeHandle>();
        handle->driver = woken;
        ASSERT_TRUE(machine->wake) << "the machine with a network has a wake slot";
        machine->wake->set(handle);
    }

    // `shown` and the console bytes of the exchanges the machine's wake-ups
    // bring after it, until `part` shows.
    std::string woken_until(std::string_view part, std::string shown = {}) {
        // One deadline for all the waits together, not 30 seconds afresh for each. Text passed in
        // as `shown` that already holds `part` is returned without a wait, as no further wake-up
        // may come.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (shown.find(part) == std::string::npos && std::chrono::steady_clock::now() < end)
            if (woken->wait_for(
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())))
                shown += exchange("");
        return shown;
    }

    std::string line(std::string_view s) { return std::string(s) + "\r\n"; }

    // The servers come before `network`, so they are listening when before_boot() reads their
    // ports and are still there when the network handle is destroyed.
    LineSite talk;
    ShoutingUdpSite shout;
    BellSite bell;
    std::uint16_t shut = closed_port();
    MachineNetHandle network;
    std::shared_ptr<Notifier> woken = std::make_shared<Notifier>();
};

TEST_F(BuiltinMachineFlows, ConnectTalksToAListedSiteALineAtATimeUntilCtrlC) {
    const std::string talk_at = "talk.example.com " + std::to_string(talk.port());
    EXPECT_EQ(exchange("connect " + talk_at + "\r"),
              line("connect " + talk_at) + line("connected to talk.example.com:" + std::to_string(talk.port()) +
                                                "; what you type goes a line at a time, Ctrl+C closes it"));
    EXPECT_EQ(last_wake, UINT64_MAX) << "the machine waits to be woken, not on a timer";
    EXPECT_EQ(woken_until("hello from the site"), line("hello from the site"));

    // The answer may come within the exchange that sent the line, or wake the next.
    EXPECT_EQ(woken_until("you said", exchange("ping\r")), line("ping") + line("you said: ping"));
    // The literal is split because \x03e would read as one hex escape. What follows the Ctrl+C in
    // the same input goes to the shell: the site hears none of it, as the check on heard() at the
    // end shows.
    EXPECT_EQ(exchange("\x03"
                       "echo back\r"),
              "^C\r\n" + std::string(kPrompt) + line("echo back") + line("back") + std::string(kPrompt));

    // The site hangs up: the prompt comes back with its words.
    (void)exchange("connect " + talk_at + "\r");
    (void)woken_until("hello from the site");
    EXPECT_EQ(woken_until(kPrompt, exchange("bye\r")),
              line("bye") + line("connect: talk.example.com closed the connection") + std::string(kPrompt));
    EXPECT_EQ(talk.heard(), "ping\nbye\n");
}

TEST_F(BuiltinMachineFlows, UdpSendsEachLineAsADatagramAndShowsWhatComesBack) {
    const std::string shout_at = "shout.example.com " + std::to_string(shout.port());
    EXPECT_EQ(exchange("udp " + shout_at + "\r"),
              line("udp " + shout_at) + line("udp to shout.example.com:" + std::to_string(shout.port()) +
                                             "; each line you type goes as one datagram, Ctrl+C ends it"));
    // The answer may come within the exchange that sent the line, or wake the next.
    EXPECT_EQ(woken_until("TICK", exchange("tick\r")), line("tick") + line("TICK"));
    // A line typed over two exchanges with two letters erased: "tock" less two is "to", which
    // comes back as "TO". The capitals tell the answer from the echo.
    std::string typed = exchange("to");
    typed += exchange("ck\x7f\x7f"
                      "\r");
    EXPECT_EQ(woken_until("TO\r\n", typed), "tock\b \b\b \b" + line("") + line("TO"));
    EXPECT_EQ(exchange("\x03"), "^C\r\n" + std::string(kPrompt));
}

TEST_F(BuiltinMachineFlows, SleepUntilWokenParksTheMachineUntilItsSiteSendsSomething) {
    const std::string bell_at = "bell.example.com " + std::to_string(bell.port());
    const std::string asleep = line("sleep-until-woken " + bell_at) +
                               line("sleeping until bell.example.com sends something; Ctrl+C wakes the machine now");
    EXPECT_EQ(exchange("sleep-until-woken " + bell_at + "\r"), asleep);
    EXPECT_EQ(last_wake, UINT64_MAX) << "asleep, the machine asks for no exchange";
    ASSERT_TRUE(bell.wait_connected());
    // Keys other than Ctrl+C do not wake it: what is typed waits for the shell.
    EXPECT_EQ(exchange("echo typed ahead\r"), "");
    EXPECT_EQ(last_wake, UINT64_MAX);

    bell.ring("ring\n");
    const std::string shown = woken_until(kPrompt);
    // How many milliseconds it slept varies, so only the start and the end are compared. The
    // typed-ahead line is echoed after the wake-up, behind the new prompt, and then runs.
    EXPECT_TRUE(shown.starts_with("woken after ")) << shown;
    EXPECT_TRUE(shown.ends_with(" ms by bell.example.com: ring\r\n" + std::string(kPrompt) +
                                "echo typed ahead\r\ntyped ahead\r\n" + std::string(kPrompt)))
        << shown;

    // Ctrl+C wakes it at once, and what was typed before it goes.
    EXPECT_EQ(exchange("sleep-until-woken " + bell_at + "\r"), asleep);
    // Typed during the sleep, so not even echoed. The Ctrl+C drops this line, while what follows
    // the Ctrl+C in the same input runs.
    EXPECT_EQ(exchange("echo dropped\r"), "");
    EXPECT_EQ(exchange("\x03"
                       "echo kept\r"),
              "^C\r\n" + std::string(kPrompt) + "echo kept\r\nkept\r\n" + std::string(kPrompt));
}

TEST_F(BuiltinMachineFlows, FlowsThisComputerDoesNotAllowAreRefusedInItsWords) {
    const std::string talk_port = std::to_string(talk.port()), shout_port = std::to_string(shout.port()),
                      shut_port = std::to_string(shut);
    // Where a listed site is asked for over the wrong protocol, the row uses its real port, so the
    // refusal cannot be down to the port. 99999 is past 65535, the highest port there is.
    const std::pair<std::string, std::string> cases[] = {
        {"connect other.example 80", "connect: this machine isn't allowed to reach other.example:80"},
        {"udp talk.example.com " + talk_port,
         "udp: talk.example.com is allowed for web requests and TCP connections only"},
        {"connect shout.example.com " + shout_port, "connect: shout.example.com is allowed for UDP only"},
        {"connect shut.example.com " + shut_port,
         "connect: shut.example.com refused the connection on port " + shut_port},
        {"connect talk.example.com 99999", "connect: 99999 isn't a port"},
        {"connect 127.0.0.1 " + talk_port, "connect: machines reach the internet by name, not by address"},
        {"connect talk.example.com", "connect: give a site and a port, as in: connect example.com 7000"},
        {"udp", "udp: give a site and a port, as in: udp time.example.com 123"},
        {"sleep-until-woken",
         "sleep-until-woken: give the site that wakes it and a port, as in: sleep-until-woken example.com 7000"},
        {"sleep-until-woken shout.example.com " + shout_port,
         "sleep-until-woken: shout.example.com is allowed for UDP only"},
    };
    for (const auto& [typed, said] : cases)
        EXPECT_EQ(run(typed), line(said)) << typed;
    EXPECT_EQ(talk.heard(), "") << "nothing reached a site for a refused flow";
}

// Runs on the plain fixture, whose before_boot() does nothing, so no network is attached for this
// boot.
TEST_F(BuiltinMachine, ConnectOnAComputerThatLendsNoInternetSaysSo) {
    EXPECT_EQ(run("connect api.example.com 443"), "connect: this computer lends no internet access\r\n");
}

} // namespace
} // namespace tallowin::machines::builtin
