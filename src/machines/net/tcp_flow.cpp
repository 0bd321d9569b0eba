/*
 * Opens a TCP connection to the first address that answers and offers it as a link with a single
 * two-way stream. TcpConnector runs the attempts on its strand and answers the promise with a
 * TcpFlow or an error. The flow holds the connected socket until open_stream() passes it to a
 * writer and a reader, which then share it through TcpConn. Both try the socket on the caller's
 * thread first and turn to the connection's strand when it would wait. Closing the flow raises a
 * shared flag and cancels the operations that wait.
 */
#include "machines/net/tcp_flow.hpp"

#include "machines/net/flow_address.hpp"
#include "machines/net/machine_net_log.hpp"

#include "platform/net_socket.hpp"
#include "zemlar-workload/clocks.hpp"

#include "base/rt_asio.hpp"

#include <fmt/format.h>

#include <sys/socket.h>

#include <mutex>

namespace tallowin::machines {

namespace zw = zemlar_workload;
using asio::ip::tcp;

namespace {

using TcpStrand = asio::strand<asio::io_context::executor_type>;
using TcpClock = std::chrono::steady_clock;

constexpr auto kTcpAbandonPoll = std::chrono::milliseconds(20);

zw::EgressError tcp_ended(std::string_view name) {
    return {zw::EgressErrorKind::Io, fmt::format("the connection to {} ended", name)};
}

zw::EgressError tcp_ended_with(std::string_view name, const std::error_code& ec) {
    return {zw::EgressErrorKind::Io, fmt::format("the connection to {} ended: {}", name, ec.message())};
}

std::string tcp_peer_text(const tcp::socket& socket) {
    std::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    return ec ? std::string() : endpoint_text(peer.address(), peer.port());
}

// The connected socket and what its stream halves share.
struct TcpConn {
    TcpConn(TcpStrand strand_in, tcp::socket socket_in, std::string name_in)
        : strand(std::move(strand_in)), socket(std::move(socket_in)), name(std::move(name_in)) {}
    TcpStrand strand;
    tcp::socket socket;
    std::string name;
    std::atomic<bool> closed{false};
    std::atomic<std::uint64_t> bytes_in{0};
    std::atomic<std::uint64_t> bytes_out{0};
};

bool tcp_would_wait(const std::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

// A read or write is first tried at once on the caller's thread (the socket
// does not block); only one that would wait goes to the strand. The socket's
// mode never changes after it connected, so the try shares nothing that the
// strand's operations write.
class TcpFlowReader final : public zw::EgressRecvHalf {
  public:
    explicit TcpFlowReader(std::shared_ptr<TcpConn> conn) : m_conn(std::move(conn)) {}

    // When data, the end or an error is already there, done runs on the caller's thread before
    // read() returns; otherwise it runs on the strand.
    void read(std::size_t max, zw::LinkDone<Chunk> done) override {
        if (max == 0) return done(Chunk{});
        const std::shared_ptr<TcpConn>& conn = m_conn;
        if (conn->closed.load()) return done(std::unexpected(tcp_ended(conn->name)));
        auto buffer = std::make_shared<std::vector<std::uint8_t>>(std::min(max, kMostTcpRead));
        std::error_code ec;
        const std::size_t n = conn->socket.read_some(asio::buffer(*buffer), ec);
        if (!tcp_would_wait(ec)) return settle(*conn, ec, n, std::move(*buffer), done);
        asio::post(conn->strand, [conn, buffer, done = std::move(done)]() mutable {
            // close_with() raises the flag and then posts its cancel. If that cancel ran before
            // this job, it found no read to stop, and this test keeps a new one from waiting; if
            // it runs later, it cancels the read started here.
            if (conn->closed.load()) return done(std::unexpected(tcp_ended(conn->name)));
            conn->socket.async_read_some(
                asio::buffer(*buffer),
                asio::bind_executor(conn->strand, [conn, buffer, done = std::move(done)](std::error_code rec,
                                                                                        std::size_t got) {
                    // After a close the result is dropped, so the caller hears that the connection
                    // ended and not that an operation was aborted.
                    if (conn->closed.load()) return done(std::unexpected(tcp_ended(conn->name)));
                    settle(*conn, rec, got, std::move(*buffer), done);
                }));
        });
    }

  private:
    // Ends a read the same way on both paths. The peer's orderly end is a chunk with end set, not
    // an error. With room for 4096 bytes and 10 received, the buffer shrinks to 10 and bytes_in
    // grows by 10.
    static void settle(TcpConn& conn, const std::error_code& ec, std::size_t n, std::vector<std::uint8_t> bytes,
                       const zw::LinkDone<Chunk>& done) {
        if (ec == asio::error::eof) return done(Chunk{.bytes = {}, .end = true});
        if (ec) return done(std::unexpected(tcp_ended_with(conn.name, ec)));
        conn.bytes_in.fetch_add(n);
        bytes.resize(n);
        done(Chunk{.bytes = std::move(bytes), .end = false});
    }

    std::shared_ptr<TcpConn> m_conn;
};

// Reports a write as done only when the socket has taken every byte. Writes must come one at a
// time: a second one, tried at once while the first still waits on the strand, could put its bytes
// among those of the first.
class TcpFlowWriter final : public zw::EgressSendHalf {
  public:
    explicit TcpFlowWriter(std::shared_ptr<TcpConn> conn) : m_conn(std::move(conn)) {}
    ~TcpFlowWriter() override {
        // A writer dropped without finish() still ends the sending side, so the peer sees the end
        // of the stream while the reader can go on. The job keeps its own reference to the
        // connection, as the writer may be gone when it runs.
        if (!m_shut_down_on_drop->load()) return;
        asio::post(m_conn->strand, [conn = m_conn] {
            std::error_code ignored;
            conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    // Example: of 1000 bytes the socket takes 300 at once; the strand sends the other 700 from
    // offset 300, and then bytes_out grows by 1000 in one step.
    void write(std::vector<std::uint8_t> bytes, zw::LinkDone<std::monostate> done) override {
        const std::shared_ptr<TcpConn>& conn = m_conn;
        if (conn->closed.load()) return done(std::unexpected(tcp_ended(conn->name)));
        std::error_code ec;
        std::size_t sent = bytes.empty() ? 0 : conn->socket.write_some(asio::buffer(bytes), ec);
        if (tcp_would_wait(ec)) {
            ec.clear();
            sent = 0;
        }
        if (ec) return done(std::unexpected(tcp_ended_with(conn->name, ec)));
        if (sent == bytes.size()) {
            conn->bytes_out.fetch_add(sent);
            return done(std::monostate{});
        }
        auto held = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
        asio::post(conn->strand, [conn, held, sent, done = std::move(done)]() mutable {
            if (conn->closed.load()) return done(std::unexpected(tcp_ended(conn->name)));
            asio::async_write(
                conn->socket, asio::buffer(*held) + sent,
                asio::bind_executor(conn->strand, [conn, held, sent, done = std::move(done)](std::error_code wec,
                                                                                            std::size_t n) {
                    if (conn->closed.load()) return done(std::unexpected(tcp_ended(conn->name)));
                    if (!wec && sent + n < held->size()) wec = asio::error::make_error_code(asio::error::broken_pipe);
                    if (wec) return done(std::unexpected(tcp_ended_with(conn->name, wec)));
                    conn->bytes_out.fetch_add(held->size());
                    done(std::monostate{});
                }));
        });
    }

    // Ends the sending side and leaves reading open. not_connected passes as success, since no
    // sending side is left to end. The flag falls only after success, so after a failure the
    // destructor tries once more.
    void finish(zw::LinkDone<std::monostate> done) override {
        asio::post(m_conn->strand, [conn = m_conn, flag = m_shut_down_on_drop, done = std::move(done)] {
            std::error_code ec;
            conn->socket.shutdown(tcp::socket::shutdown_send, ec);
            if (ec && ec != asio::error::not_connected) return done(std::unexpected(tcp_ended_with(conn->name, ec)));
            flag->store(false);
            done(std::monostate{});
        });
    }

  private:
    std::shared_ptr<TcpConn> m_conn;
    std::shared_ptr<std::atomic<bool>> m_shut_down_on_drop = std::make_shared<std::atomic<bool>>(true);
};

// Gives up its own strong reference when the stream is opened; from then on m_watch lets it close
// the connection without keeping the socket alive.
class TcpFlow final : public zw::EgressLink {
  public:
    // m_name and m_watch read conn before m_slot moves it away. Members are initialized in the
    // order of their declaration, so m_slot has to stay declared after both.
    TcpFlow(std::shared_ptr<TcpConn> conn, std::uint16_t port, std::shared_ptr<MachineNetLog> log)
        : m_name(conn->name), m_start(TcpClock::now()), m_watch(conn), m_slot(std::move(conn)), m_port(port),
          m_log(std::move(log)) {}
    ~TcpFlow() override { close_with("cut off"); }

    [[nodiscard]] std::optional<std::string> protocol() const override { return "tcp"; }
    [[nodiscard]] std::optional<std::uint32_t> max_datagram() const override { return std::nullopt; }

    void open_stream(bool bidi, zw::LinkDone<zw::EgressStreamHalves> done) override {
        if (!bidi)
            return done(std::unexpected(
                zw::EgressError{zw::EgressErrorKind::Refused, "a TCP connection is one stream that goes both ways"}));
        std::shared_ptr<TcpConn> conn;
        {
            const std::lock_guard lock(m_mutex);
            conn = std::move(m_slot);
        }
        if (!conn) {
            // The slot is empty for one of two reasons: a closed flow reports its end, an open one
            // refuses a second stream.
            if (m_closed.load()) return done(std::unexpected(tcp_ended(m_name)));
            return done(std::unexpected(zw::EgressError{
                zw::EgressErrorKind::Refused, "a TCP connection has one stream, and it is open already"}));
        }
        done(zw::EgressStreamHalves{.send = std::make_shared<TcpFlowWriter>(conn),
                                    .recv = std::make_shared<TcpFlowReader>(conn),
                                    .bidi = true});
    }

    // A TCP peer never opens a stream of its own: this waits for the end.
    void accept(zw::LinkDone<zw::EgressStreamHalves> done) override {
        wait_for_end([done = std::move(done)](const zw::EgressError& error) { done(std::unexpected(error)); });
    }

    [[nodiscard]] std::expected<void, zw::EgressError> send_datagram(std::span<const std::uint8_t>) override {
        return std::unexpected(zw::EgressError{zw::EgressErrorKind::Refused, "a TCP connection carries no datagrams"});
    }

    void recv_datagram(zw::LinkDone<std::vector<std::uint8_t>> done) override {
        wait_for_end([done = std::move(done)](const zw::EgressError& error) { done(std::unexpected(error)); });
    }

    void close(std::uint32_t, std::string_view, const zw::LinkCloseFacts&) override { close_with("closed"); }

  private:
    using EndWaiter = std::function<void(const zw::EgressError&)>;

    void wait_for_end(EndWaiter waiter) {
        {
            // close_with() raises m_closed before it takes this lock to collect the list. A waiter
            // added here is therefore still collected, and one that comes too late sees the flag
            // and is called at once.
            const std::lock_guard lock(m_mutex);
            if (!m_closed.load()) {
                m_end_waiters.push_back(std::move(waiter));
                return;
            }
        }
        waiter(tcp_ended(m_name));
    }

    void close_with(std::string_view reason) {
        // The first caller does the work and its reason is the one logged; after a close() the
        // destructor returns here.
        if (m_closed.exchange(true)) return;
        std::shared_ptr<TcpConn> unopened;
        std::vector<EndWaiter> waiters;
        {
            const std::lock_guard lock(m_mutex);
            unopened = std::move(m_slot);
            waiters = std::move(m_end_waiters);
        }
        std::uint64_t out = 0, in = 0;
        if (auto conn = m_watch.lock()) {
            conn->closed.store(true);
            out = conn->bytes_out.load();
            in = conn->bytes_in.load();
            // Reads and writes that wait end with the close; the socket
            // itself stays until the halves let go of it.
            asio::post(conn->strand, [conn] {
                std::error_code ignored;
                conn->socket.cancel(ignored);
            });
        }
        unopened.reset();
        for (const EndWaiter& waiter : waiters) waiter(tcp_ended(m_name));
        m_log->note(fmt::format("tcp {}:{} {} ({} B out, {} B in, {} ms)", m_name, m_port, reason, out, in,
                                zw::whole_ms_between(m_start, TcpClock::now())));
    }

    std::string m_name;
    TcpClock::time_point m_start;
    std::weak_ptr<TcpConn> m_watch;
    std::mutex m_mutex;
    std::shared_ptr<TcpConn> m_slot; // until the stream is opened or the flow closed
    std::vector<EndWaiter> m_end_waiters;
    std::uint16_t m_port;
    std::atomic<bool> m_closed{false};
    std::shared_ptr<MachineNetLog> m_log;
};

// The attempts of one connect, on one strand: a new one every 250 ms while
// the others are pending, the first to connect winning.
class TcpConnector : public std::enable_shared_from_this<TcpConnector> {
  public:
    // The timers and the attempts' sockets are built on m_strand, so their handlers run there one
    // at a time and the members need no lock. m_strand must stay declared before the timers.
    TcpConnector(FlowPlan plan, std::promise<zw::LinkAnswer> promise)
        : m_plan(std::move(plan)), m_promise(std::move(promise)),
          m_strand(asio::make_strand(base::rt::runtime().context())), m_next_timer(m_strand), m_deadline_timer(m_strand),
          m_watch_timer(m_strand) {}

    void begin() {
        const auto allowance = std::min<std::chrono::nanoseconds>(m_plan.allowance, kLongestTcpConnect);
        asio::post(m_strand, [self = shared_from_this(), allowance] {
            // Set before launch(), which can settle at once and then has to find this timer
            // waiting to cancel it.
            self->m_deadline_timer.expires_after(allowance);
            self->m_deadline_timer.async_wait([self](std::error_code ec) {
                if (!ec) self->give_up();
            });
            // Comes before launch(), so a caller who has already left costs no socket.
            self->watch();
            self->launch();
        });
    }

  private:
    struct Attempt {
        std::size_t id;
        std::shared_ptr<tcp::socket> socket;
    };

    // Starts attempts while addresses remain and either none is pending or the gap has passed.
    void launch() {
        if (m_settled) return;
        // With the 250 ms gap, addresses A, B and C start at 0, 250 and 500 ms. If A fails at 30
        // ms with nothing else pending, B starts then and C is due at 280 ms. It is a loop because
        // an attempt that got no socket leaves nothing pending, and the next address follows at
        // once.
        while (m_index < m_plan.addresses.size() && (m_pending.empty() || TcpClock::now() >= m_next_at)) {
            start_attempt(m_plan.addresses[m_index++]);
            m_next_at = TcpClock::now() + kTcpAttemptGap;
        }
        if (m_pending.empty()) return fail();
        if (m_index < m_plan.addresses.size()) {
            m_next_timer.expires_at(m_next_at);
            m_next_timer.async_wait([self = shared_from_this()](std::error_code ec) {
                if (!ec) self->launch();
            });
        }
    }

    void start_attempt(const IpAddress& address) {
        const tcp::endpoint endpoint(flow_address(address), m_plan.port);
        // Counted before the socket exists. An attempt that gets no socket is thus started but not
        // refused, and fail() won't say that the host refused.
        ++m_started;
        auto socket = std::make_shared<tcp::socket>(m_strand);
        const int fd = platform::open_socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        std::error_code ec;
        if (fd < 0) return;
        socket->assign(endpoint.protocol(), fd, ec);
        if (ec) return;
        const std::size_t id = m_started;
        // The list holds the lasting reference to the socket, and the handler carries just the id.
        // Erasing the entry lets the socket go, and attempt_done() ignores the aborted completion
        // that follows.
        m_pending.push_back({id, socket});
        socket->async_connect(endpoint, [self = shared_from_this(), id](std::error_code result) {
            self->attempt_done(id, result);
        });
    }

    void attempt_done(std::size_t id, std::error_code ec) {
        if (m_settled) return;
        const auto found = std::find_if(m_pending.begin(), m_pending.end(), [id](const Attempt& a) { return a.id == id; });
        if (found == m_pending.end()) return;
        // Taken off the list before win(), whose settle() closes every socket still on it.
        std::shared_ptr<tcp::socket> socket = found->socket;
        m_pending.erase(found);
        if (!ec) return win(std::move(socket));
        if (ec == asio::error::connection_refused) ++m_refused;
        m_next_timer.cancel();
        launch();
    }

    void win(std::shared_ptr<tcp::socket> socket) {
        settle();
        if (m_plan.abandoned && m_plan.abandoned->load()) return;
        std::error_code ignored;
        socket->set_option(tcp::no_delay(true), ignored);
        // Reads and writes try the socket at once and never block the caller.
        std::error_code mode;
        socket->non_blocking(true, mode);
        if (mode) {
            m_plan.log->limited(base::log::Level::Warn, fmt::format("tcp {}:{} failed: {}", m_plan.name, m_plan.port,
                                                                    tcp_ended_with(m_plan.name, mode).message()));
            m_promise.set_value(std::unexpected(tcp_ended_with(m_plan.name, mode)));
            return;
        }
        const std::string peer = tcp_peer_text(*socket);
        // The connection gets a strand of its own, but the moved socket still has the connector's
        // as its default executor. That is why the halves bind their handlers to conn->strand.
        auto conn = std::make_shared<TcpConn>(asio::make_strand(base::rt::runtime().context()), std::move(*socket),
                                              m_plan.name);
        m_plan.log->note(fmt::format("tcp {}:{} open ({})", m_plan.name, m_plan.port, peer));
        m_promise.set_value(std::make_shared<TcpFlow>(std::move(conn), m_plan.port, m_plan.log));
    }

    void fail() {
        settle();
        // Three started and three refused counts as refused; if one was still pending at the
        // deadline, 2 of 3, the text says that the host didn't answer. The test for 0 covers an
        // empty address list, where 0 == 0 would pass as refused.
        const bool all_refused = m_started > 0 && m_refused == m_started;
        zw::EgressError error{zw::EgressErrorKind::Unreachable,
                              all_refused ? fmt::format("{} refused the connection on port {}", m_plan.name, m_plan.port)
                                          : fmt::format("{} didn't answer on port {}", m_plan.name, m_plan.port)};
        m_plan.log->limited(base::log::Level::Warn,
                            fmt::format("tcp {}:{} failed: {}", m_plan.name, m_plan.port, error.message()));
        m_promise.set_value(std::unexpected(std::move(error)));
    }

    void give_up() {
        // Cancelling can't recall a timer handler that is already queued, and that one arrives
        // with no error, so the state is tested again.
        if (m_settled) return;
        m_pending.clear();
        fail();
    }

    // A caller that stopped waiting ends the attempts, and nothing is logged.
    void watch() {
        if (m_settled || !m_plan.abandoned) return;
        if (m_plan.abandoned->load()) {
            settle();
            m_promise.set_value(std::unexpected(zw::EgressError{zw::EgressErrorKind::Timeout, "nobody waited"}));
            return;
        }
        m_watch_timer.expires_after(kTcpAbandonPoll);
        m_watch_timer.async_wait([self = shared_from_this()](std::error_code ec) {
            if (!ec) self->watch();
        });
    }

    // Has to run before the promise is answered: handlers that arrive afterwards see m_settled and
    // return, so set_value() isn't called a second time, which would throw. Cancelling the timers
    // also lets go of the connector, which their handlers keep alive.
    void settle() {
        m_settled = true;
        for (const Attempt& attempt : m_pending) {
            std::error_code ignored;
            attempt.socket->close(ignored);
        }
        m_pending.clear();
        m_next_timer.cancel();
        m_deadline_timer.cancel();
        m_watch_timer.cancel();
    }

    FlowPlan m_plan;
    std::promise<zw::LinkAnswer> m_promise;
    TcpStrand m_strand;
    asio::steady_timer m_next_timer;
    asio::steady_timer m_deadline_timer;
    asio::steady_timer m_watch_timer;
    std::vector<Attempt> m_pending;
    std::size_t m_index = 0;
    std::size_t m_started = 0;
    std::size_t m_refused = 0;
    TcpClock::time_point m_next_at{};
    bool m_settled = false;
};

} // namespace

zw::PendingLink open_tcp_flow(FlowPlan plan) {
    std::promise<zw::LinkAnswer> promise;
    // Taken before the promise moves into the connector. The call returns without waiting, and the
    // handlers begin() sets up own the connector from then on.
    zw::PendingLink pending = promise.get_future();
    std::make_shared<TcpConnector>(std::move(plan), std::move(promise))->begin();
    return pending;
}

} // namespace tallowin::machines
