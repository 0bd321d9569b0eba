#include "machines/pages/page_server.hpp"
#include "keys.hpp"

#include "platform/net_socket.hpp"
#include "platform/random.hpp"

#include "zemlar-workload/machine_http/serve.hpp"

#include "base/log.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace tallowin::machines::machine_pages {

namespace zw = zemlar_workload;
namespace mh = zemlar_workload::machine_http;
using asio::ip::tcp;

namespace {

constexpr std::string_view kPagesLog = "tallowin::machines::machine_pages";
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
constexpr int kPageBacklog = 128;
// A connection is read by the server itself until its whole request head is
// in; only then does it take one of the kMostPageClients places, so that
// strangers who send nothing, or a byte at a time, never keep the owner's
// browser waiting. One that sent nothing is closed after kSilentTime; one
// whose head is not whole after kHeadTime is answered that it was too slow;
// and the one read longest is closed when a new one would make more than
// kMostHeading.
constexpr auto kSilentTime = std::chrono::seconds(2);
constexpr auto kHeadTime = std::chrono::seconds(10);
constexpr std::size_t kMostHeading = 128;
constexpr std::size_t kHeadChunk = 4096;

// Asks the machine one request at a time on a thread of its own, so that no
// socket of the server waits while the machine works or its lock is taken.
// Once closed, answers still coming are dropped and nothing more is asked.
class PageAsker final : public mh::PageMachine, public std::enable_shared_from_this<PageAsker> {
  public:
    using Done = std::function<void(mh::Answer)>;
    explicit PageAsker(std::shared_ptr<mh::PageMachine> machine) : m_machine(std::move(machine)) {}

    void begin() {
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    }

    void ask(mh::Request request, Done done) override {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_open) return;
            const std::uint64_t id = m_next++;
            m_waiting.emplace(id, std::move(done));
            m_queue.emplace_back(id, std::move(request));
        }
        m_wake.notify_one();
    }

    // The answers nobody is told any more, for the server to let go of
    // while its sockets' context still stands.
    [[nodiscard]] std::map<std::uint64_t, Done> close() {
        std::map<std::uint64_t, Done> orphaned;
        {
            const std::lock_guard lock(m_mutex);
            m_open = false;
            orphaned = std::move(m_waiting);
            m_queue.clear();
        }
        m_wake.notify_one();
        return orphaned;
    }

  private:
    void run() {
        for (;;) {
            std::pair<std::uint64_t, mh::Request> next;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_open || !m_queue.empty(); });
                if (!m_open) return;
                next = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_machine->ask(std::move(next.second), [self = shared_from_this(), id = next.first](mh::Answer answer) {
                // Told under the lock: the server's context stands while it is open.
                const std::lock_guard lock(self->m_mutex);
                const auto found = self->m_waiting.find(id);
                if (!self->m_open || found == self->m_waiting.end()) return;
                Done done = std::move(found->second);
                self->m_waiting.erase(found);
                done(std::move(answer));
            });
        }
    }

    std::shared_ptr<mh::PageMachine> m_machine;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_open = true;
    std::uint64_t m_next = 0;
    std::deque<std::pair<std::uint64_t, mh::Request>> m_queue;
    std::map<std::uint64_t, Done> m_waiting;
};

std::string page_key_hex(const std::array<std::byte, 32>& raw) {
    std::string out;
    out.reserve(raw.size() * 2);
    for (const std::byte b : raw) out += fmt::format("{:02x}", static_cast<unsigned>(b));
    return out;
}

} // namespace

// Whether `bytes` hold a request's whole head, or all of it the server reads.
bool head_is_whole(std::string_view bytes) {
    return bytes.find("\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos ||
           bytes.size() >= mh::kMaxHeadBytes;
}

struct PageServer::Running {
    // An accepted connection whose request head is still coming.
    struct Heading {
        tcp::socket socket;
        asio::steady_timer deadline;
        std::string bytes;
        std::array<char, kHeadChunk> chunk{};
        bool done = false;
    };
    // A connection with its head read, waiting for a place.
    struct Ready {
        tcp::socket socket;
        std::string bytes;
        bool late = false;  // its head's time ran out
        bool ended = false; // the client sent nothing after `bytes`
    };

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    tcp::acceptor acceptor{io};
    asio::steady_timer pause{io};
    std::shared_ptr<PageAsker> asker;
    std::shared_ptr<const zw::machine_pages::PageServer> access;
    std::string key;
    std::uint16_t port = 0;
    int open = 0;
    bool accepting = false;
    std::deque<std::shared_ptr<Heading>> heading; // oldest first
    std::deque<Ready> ready;                      // heads read while 64 were being served
    std::thread thread;

    ~Running() {
        if (!thread.joinable()) return;
        auto orphaned = asker->close();
        io.stop();
        thread.join();
        // Dropping what waited for the machine ends those connections now;
        // the context then closes the rest.
        orphaned.clear();
        heading.clear();
        ready.clear();
    }

    // One accept at a time, and none while 64 connections are being served:
    // the next client waits in the listener's backlog.
    void accept_next() {
        if (accepting || open >= kMostPageClients) return;
        accepting = true;
        acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
            accepting = false;
            if (ec == asio::error::operation_aborted) return;
            if (ec) {
                base::log::warn(kPagesLog, "machine pages :: accept failed: {}", ec.message());
                pause.expires_after(kAcceptPause);
                pause.async_wait([this](std::error_code waited) {
                    if (!waited) accept_next();
                });
                return;
            }
            read_head(std::move(socket));
            accept_next();
        });
    }

    // Takes a connection out of the heading list once; false when it had left already.
    bool finish(const std::shared_ptr<Heading>& entry) {
        if (entry->done) return false;
        entry->done = true;
        std::erase(heading, entry);
        entry->deadline.cancel();
        return true;
    }

    void read_head(tcp::socket socket) {
        if (heading.size() >= kMostHeading) {
            const auto oldest = heading.front();
            finish(oldest);
            std::error_code ignored;
            oldest->socket.close(ignored);
        }
        auto entry = std::make_shared<Heading>(Heading{std::move(socket), asio::steady_timer(io), {}, {}, false});
        heading.push_back(entry);
        arm(entry, kSilentTime);
        read_more(entry);
    }

    void arm(const std::shared_ptr<Heading>& entry, std::chrono::steady_clock::duration wait) {
        entry->deadline.expires_after(wait);
        entry->deadline.async_wait([this, entry](std::error_code ec) {
            if (ec || !finish(entry)) return;
            // Silent: closed with the entry. Too slow: told so by the page layer at once.
            std::error_code ignored;
            entry->socket.cancel(ignored);
            if (!entry->bytes.empty()) place({std::move(entry->socket), std::move(entry->bytes), true, false});
        });
    }

    void read_more(const std::shared_ptr<Heading>& entry) {
        entry->socket.async_read_some(asio::buffer(entry->chunk), [this, entry](std::error_code ec, std::size_t n) {
            if (entry->done) return;
            const bool first = entry->bytes.empty();
            entry->bytes.append(entry->chunk.data(), n);
            if (ec && ec != asio::error::eof) {
                finish(entry);
                return;
            }
            // A head the client stopped sending is served with what it sent.
            if (ec || head_is_whole(entry->bytes)) {
                finish(entry);
                if (!entry->bytes.empty())
                    place({std::move(entry->socket), std::move(entry->bytes), false, ec == asio::error::eof});
                return;
            }
            if (first && !entry->bytes.empty()) arm(entry, kHeadTime);
            read_more(entry);
        });
    }

    void place(Ready next) {
        if (open < kMostPageClients)
            serve(std::move(next));
        else
            ready.push_back(std::move(next));
    }

    void serve(Ready next) {
        ++open;
        mh::ServeLimits limits;
        if (next.late) limits.head_time = std::chrono::milliseconds(0);
        asio::co_spawn(io,
                       mh::MachineHttp::serve(std::move(next.socket), asker, access, limits, std::move(next.bytes),
                                              next.ended),
                       [this](const std::exception_ptr& thrown, const std::expected<void, mh::ServeError>& served) {
                           if (thrown)
                               base::log::debug(kPagesLog, "machine pages :: connection ended: it threw");
                           else if (!served)
                               base::log::debug(kPagesLog, "machine pages :: connection ended: {}",
                                                served.error().message);
                           --open;
                           if (!ready.empty()) {
                               Ready waiting = std::move(ready.front());
                               ready.pop_front();
                               serve(std::move(waiting));
                           }
                           accept_next();
                       });
    }
};

PageServer::PageServer(std::unique_ptr<Running> running) : m_running(std::move(running)) {}
PageServer::PageServer(PageServer&&) noexcept = default;
PageServer& PageServer::operator=(PageServer&&) noexcept = default;
PageServer::~PageServer() = default;

std::uint16_t PageServer::port() const { return m_running->port; }
const std::string& PageServer::key() const { return m_running->key; }
std::string PageServer::page() const { return fmt::format("http://127.0.0.1:{}/", m_running->port); }
std::string PageServer::address() const {
    return fmt::format("http://127.0.0.1:{}/?tallowin_key={}", m_running->port, m_running->key);
}

std::expected<PageServer, std::string> start(std::shared_ptr<mh::PageMachine> machine) {
    auto running = std::make_unique<PageServer::Running>();
    std::array<std::byte, 32> raw{};
    if (auto drawn = platform::random_bytes(raw); !drawn)
        return std::unexpected(fmt::format("no page key could be drawn: {}", drawn.error().text()));
    running->key = page_key_hex(raw);

    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
    std::error_code ec;
    const int fd = platform::open_socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::unexpected(std::string("no socket could be opened for the pages"));
    running->acceptor.assign(at.protocol(), fd, ec);
    if (!ec) running->acceptor.bind(at, ec);
    if (!ec) running->acceptor.listen(kPageBacklog, ec);
    if (ec) return std::unexpected(fmt::format("127.0.0.1 would not take the pages: {}", ec.message()));
    const tcp::endpoint bound = running->acceptor.local_endpoint(ec);
    if (ec) return std::unexpected(fmt::format("the pages' port could not be read: {}", ec.message()));
    running->port = bound.port();

    running->asker = std::make_shared<PageAsker>(std::move(machine));
    running->asker->begin();
    running->access = std::make_shared<const zw::machine_pages::PageServer>(
        zw::machine_pages::PageServer{.port = running->port,
                                      .token = running->key,
                                      .palette_chord = keys::display_shortcut("⌘K").str()});
    PageServer::Running& r = *running;
    asio::post(r.io, [&r] { r.accept_next(); });
    r.thread = std::thread([&r] { r.io.run(); });
    return PageServer(std::move(running));
}

} // namespace tallowin::machines::machine_pages
