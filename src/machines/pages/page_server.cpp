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
// Connections that have sent nothing yet: closed after this long, and the
// oldest of them closed when a new one would make more than kMostSilent, so
// that idle sockets never keep the owner's browser out.
constexpr auto kSilentTime = std::chrono::seconds(2);
constexpr std::size_t kMostSilent = 64;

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

struct PageServer::Running {
    // An accepted connection waiting for its first byte.
    struct Silent {
        tcp::socket socket;
        asio::steady_timer deadline;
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
    std::deque<std::shared_ptr<Silent>> silent; // oldest first
    std::deque<tcp::socket> ready;              // have spoken while 64 were being served
    std::thread thread;

    ~Running() {
        if (!thread.joinable()) return;
        auto orphaned = asker->close();
        io.stop();
        thread.join();
        // Dropping what waited for the machine ends those connections now;
        // the context then closes the rest.
        orphaned.clear();
        silent.clear();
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
            wait_for_first_byte(std::move(socket));
            accept_next();
        });
    }

    // Takes a silent connection out of the list; false when it had left already.
    bool take_silent(const std::shared_ptr<Silent>& entry) {
        const auto found = std::ranges::find(silent, entry);
        if (found == silent.end()) return false;
        silent.erase(found);
        return true;
    }

    void wait_for_first_byte(tcp::socket socket) {
        if (silent.size() >= kMostSilent) silent.pop_front(); // closes it
        auto entry = std::make_shared<Silent>(Silent{std::move(socket), asio::steady_timer(io, kSilentTime)});
        silent.push_back(entry);
        const std::weak_ptr<Silent> weak = entry;
        entry->deadline.async_wait([this, weak](std::error_code ec) {
            if (const auto held = weak.lock(); !ec && held) take_silent(held);
        });
        entry->socket.async_wait(tcp::socket::wait_read, [this, weak](std::error_code ec) {
            const auto held = weak.lock();
            if (ec || !held || !take_silent(held)) return;
            tcp::socket spoke = std::move(held->socket);
            if (open < kMostPageClients)
                serve(std::move(spoke));
            else
                ready.push_back(std::move(spoke));
        });
    }

    void serve(tcp::socket socket) {
        ++open;
        asio::co_spawn(io, mh::MachineHttp::serve(std::move(socket), asker, access),
                       [this](const std::exception_ptr& thrown, const std::expected<void, mh::ServeError>& served) {
                           if (thrown)
                               base::log::debug(kPagesLog, "machine pages :: connection ended: it threw");
                           else if (!served)
                               base::log::debug(kPagesLog, "machine pages :: connection ended: {}",
                                                served.error().message);
                           --open;
                           if (!ready.empty()) {
                               tcp::socket next = std::move(ready.front());
                               ready.pop_front();
                               serve(std::move(next));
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
