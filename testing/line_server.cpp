#include "testing/line_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace testing_support {

struct LineServer::State {
    std::filesystem::path path;
    int listen_fd = -1;
    int stop_fd = -1;
    mutable std::mutex mu;
    std::condition_variable cv;
    Handler handler;
    std::vector<std::string> lines;
    std::vector<int> live_fds;
    int accepted = 0;
    int closed = 0;
    std::vector<std::thread> threads;
    std::thread acceptor;

    static void send_line(int fd, std::string line) {
        line += '\n';
        std::string_view rest = line;
        while (!rest.empty()) {
            long n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void serve(int fd) {
        std::string buf;
        char tmp[8192];
        for (;;) {
            long n = ::recv(fd, tmp, sizeof tmp, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buf.append(tmp, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                Handler h;
                {
                    std::lock_guard lock(mu);
                    lines.push_back(line);
                    h = handler;
                    cv.notify_all();
                }
                if (h)
                    for (auto& reply : h(line)) send_line(fd, std::move(reply));
            }
        }
        std::lock_guard lock(mu);
        live_fds.erase(std::remove(live_fds.begin(), live_fds.end(), fd), live_fds.end());
        ::close(fd);
        ++closed;
        cv.notify_all();
    }

    void accept_loop() {
        for (;;) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mu);
            ++accepted;
            live_fds.push_back(fd);
            cv.notify_all();
            threads.emplace_back([this, fd] { serve(fd); });
        }
    }
};

namespace {
void start(LineServer::State& s, std::shared_ptr<LineServer::State> keep) {
    std::signal(SIGPIPE, SIG_IGN);
    s.listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = s.path.string();
    if (s.listen_fd < 0 || p.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "testing_support::LineServer: cannot listen on %s\n", p.c_str());
        std::abort();
    }
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    ::unlink(p.c_str());
    if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.listen_fd, 16) != 0) {
        std::fprintf(stderr, "testing_support::LineServer: bind %s: %s\n", p.c_str(), std::strerror(errno));
        std::abort();
    }
    s.stop_fd = ::eventfd(0, EFD_CLOEXEC);
    s.acceptor = std::thread([keep = std::move(keep)] { keep->accept_loop(); });
}
} // namespace

LineServer::LineServer() : dir_(std::in_place, "line-server"), state_(std::make_shared<State>()) {
    state_->path = dir_->path() / "peer.sock";
    start(*state_, state_);
}

LineServer::LineServer(std::filesystem::path socket_path) : state_(std::make_shared<State>()) {
    state_->path = std::move(socket_path);
    start(*state_, state_);
}

LineServer::~LineServer() {
    State& s = *state_;
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(s.stop_fd, &one, sizeof one);
    s.acceptor.join();
    {
        std::lock_guard lock(s.mu);
        for (int fd : s.live_fds) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : s.threads) t.join();
    ::close(s.listen_fd);
    ::close(s.stop_fd);
    ::unlink(s.path.c_str());
}

const std::filesystem::path& LineServer::path() const { return state_->path; }

void LineServer::set_handler(Handler handler) {
    std::lock_guard lock(state_->mu);
    state_->handler = std::move(handler);
}

void LineServer::broadcast(const std::string& line) {
    std::lock_guard lock(state_->mu);
    for (int fd : state_->live_fds) State::send_line(fd, line);
}

std::vector<std::string> LineServer::lines() const {
    std::lock_guard lock(state_->mu);
    return state_->lines;
}

int LineServer::connections() const {
    std::lock_guard lock(state_->mu);
    return state_->accepted;
}

int LineServer::open_connections() const {
    std::lock_guard lock(state_->mu);
    return state_->accepted - state_->closed;
}

bool LineServer::wait_for_lines(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->lines.size() >= count; });
}

} // namespace testing_support
