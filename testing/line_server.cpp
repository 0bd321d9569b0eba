/*
 * Accepts clients on a Unix stream socket, splits what each one sends into lines and answers with
 * what the current handler returns. The public methods are thin: the path, handler, recorded lines
 * and acceptor live in State, whose mutex guards the handler and the lines. State needs its path
 * before start() binds the socket. On destruction the acceptor goes first, then the socket file.
 */
#include "testing/line_server.hpp"

#include "testing/acceptor.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace testing_support {

struct LineServer::State {
    std::filesystem::path path;
    mutable std::mutex mu;
    std::condition_variable cv;
    Handler handler;
    std::vector<std::string> lines;
    // Declared last, so it is destroyed before the mutex, handler and lines that its callback
    // uses.
    std::unique_ptr<detail::Acceptor> acceptor;

    static void send_line(int fd, std::string line) {
        line += '\n';
        std::string_view rest = line;
        while (!rest.empty()) {
            // send() may take only part of the line, so the rest goes round again. MSG_NOSIGNAL
            // turns a hung-up client into an error return instead of a SIGPIPE that would end the
            // test program.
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
            if (n <= 0) return;
            buf.append(tmp, static_cast<std::size_t>(n));
            std::size_t nl;
            // One recv() can bring several lines or a piece of one: "a\nb" gives "a" now and
            // leaves "b" in buf until its line feed comes.
            while ((nl = buf.find('\n')) != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                Handler h;
                {
                    // The line is recorded before any reply goes out, so a client that has read
                    // the reply finds it in lines(). The handler is copied here and called
                    // unlocked, so it may itself use lines() or set_handler().
                    std::lock_guard lock(mu);
                    lines.push_back(line);
                    h = handler;
                    cv.notify_all();
                }
                if (h)
                    for (auto& reply : h(line)) send_line(fd, std::move(reply));
            }
        }
    }

    void start() {
        int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string p = path.string();
        // The path needs room for its closing null as well, hence >= and the size() + 1 copied
        // below.
        if (listen_fd < 0 || p.size() >= sizeof addr.sun_path) {
            std::fprintf(stderr, "testing_support::LineServer: cannot listen on %s\n", p.c_str());
            std::abort();
        }
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        ::unlink(p.c_str());
        // A socket file left at this path would make bind() fail with EADDRINUSE, hence the
        // unlink() before it.
        if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd, 16) != 0) {
            std::fprintf(stderr, "testing_support::LineServer: bind %s: %s\n", p.c_str(), std::strerror(errno));
            std::abort();
        }
        acceptor = std::make_unique<detail::Acceptor>(listen_fd, [this](int fd, int, int) { serve(fd); });
    }
};

LineServer::LineServer() : dir_(std::in_place, "line-server"), state_(std::make_shared<State>()) {
    state_->path = dir_->path() / "peer.sock";
    state_->start();
}

// No folder is made here: the parent of the given path must exist, or start() aborts the program.
LineServer::LineServer(std::filesystem::path socket_path) : state_(std::make_shared<State>()) {
    state_->path = std::move(socket_path);
    state_->start();
}

LineServer::~LineServer() {
    state_->acceptor.reset();
    ::unlink(state_->path.c_str());
}

const std::filesystem::path& LineServer::path() const { return state_->path; }

void LineServer::set_handler(Handler handler) {
    std::lock_guard lock(state_->mu);
    state_->handler = std::move(handler);
}

void LineServer::broadcast(const std::string& line) {
    state_->acceptor->for_each_open([&](int fd) { State::send_line(fd, line); });
}

std::vector<std::string> LineServer::lines() const {
    std::lock_guard lock(state_->mu);
    return state_->lines;
}

int LineServer::connections() const { return state_->acceptor->accepted(); }

int LineServer::open_connections() const { return state_->acceptor->open(); }

bool LineServer::wait_for_lines(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mu);
    // Counts all lines since construction, so ones that came before the call satisfy it at once.
    return state_->cv.wait_for(lock, timeout, [&] { return state_->lines.size() >= count; });
}

} // namespace testing_support
