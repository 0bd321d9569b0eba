/*
 * Serves scripted HTTP/1.1 answers over plain or TLS sockets and records what clients send. The
 * constructor binds a listening socket, prepares TLS when asked and hands the socket to an
 * acceptor, whose callback runs State::serve for a connection. That function loops: it parses a
 * request, records it, chooses a response and writes it, until reading or writing says the
 * connection is over. Recorded requests, queued responses and the handler are shared with the
 * test's thread under one mutex, and a condition variable wakes tests that wait for requests.
 * Responses are plain values; their pauses take effect only while they are written.
 */
#include "testing/http_server.hpp"

#include "testing/acceptor.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls_cert.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace testing_support {

namespace {

// Folds only A to Z, whatever the locale, so "Content-Type" matches "content-type" while other
// bytes must be equal. The size check comes first because std::equal reads as many characters of b
// as a has.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The views point at string literals, so they stay valid. A code outside the list, such as 418,
// gets the filler "Status" and can still be scripted.
std::string_view reason_phrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Ends the whole process instead of throwing, so a test never goes on with a half-built server.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "testing_support::HttpServer: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// One accepted connection, plain or TLS. The Acceptor owns the socket.
class Conn {
public:
    // Takes over `ssl`, which is null for a plain connection, and frees it in the destructor; the
    // descriptor is only borrowed.
    Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Conn() {
        if (ssl_ != nullptr) SSL_free(ssl_);
    }
    int fd() const { return fd_; }

    // Bytes read, 0 at the peer's close, -1 on error.
    long read(char* buf, std::size_t n) {
        if (ssl_ != nullptr) {
            int r = SSL_read(ssl_, buf, static_cast<int>(n));
            // Only a TLS close notice counts as the peer's close; a connection dropped without one
            // gives -1. read_request ends the connection either way.
            return r > 0 ? r : (SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        for (;;) {
            long r = ::recv(fd_, buf, n, 0);
            if (r < 0 && errno == EINTR) continue;
            return r;
        }
    }
    bool write_all(std::string_view data) {
        // One call may take only part of the data, so the loop goes on with the rest. Empty data
        // succeeds without any write, which lets a response hold empty chunks.
        while (!data.empty()) {
            long r;
            if (ssl_ != nullptr) {
                r = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
                if (r <= 0) return false;
            } else {
                // MSG_NOSIGNAL turns a write to a closed socket into an error return; otherwise
                // SIGPIPE could end the test process.
                r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return false;
            }
            data.remove_prefix(static_cast<std::size_t>(r));
        }
        return true;
    }
    // Sleeps up to `d`; false when the peer hung up meanwhile (so a test can
    // see a client drop a stream in the middle of a slow body).
    bool pause(std::chrono::milliseconds d, int stop_fd) {
        // The end time is fixed once, so an interrupted poll resumes with the time left instead of
        // starting the whole pause again.
        auto until = std::chrono::steady_clock::now() + d;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return true;
            // POLLIN is not asked for on the client's socket, so early bytes of a next request do
            // not end the pause. Activity on stop_fd does end it, with false, so a long scripted
            // delay cannot hold up the server's stop.
            pollfd fds[2] = {{fd_, POLLRDHUP, 0}, {stop_fd, POLLIN, 0}};
            int r = ::poll(fds, 2, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (fds[1].revents != 0) return false;
            if ((fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return false;
        }
    }

private:
    int fd_;
    SSL* ssl_;
};

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

Response Response::text(int status, std::string body, std::string content_type) {
    Response r;
    r.status = status;
    r.headers.emplace_back("content-type", std::move(content_type));
    // A single chunk without delay, so under the default framing the content-length is the size of
    // this body.
    r.chunks.push_back({std::move(body), {}});
    return r;
}

Response Response::json(int status, std::string body) { return text(status, std::move(body), "application/json"); }

Response Response::sse(std::vector<std::string> pieces, std::chrono::milliseconds delay) {
    Response r;
    r.headers.emplace_back("content-type", "text/event-stream");
    r.framing = Framing::Chunked;
    // The delay precedes every piece, the first included: three pieces at 100 ms take about 300 ms
    // in all.
    for (auto& p : pieces) r.chunks.push_back({std::move(p), delay});
    return r;
}

Response Response::ndjson(const std::vector<std::string>& lines, std::chrono::milliseconds delay) {
    Response r;
    r.headers.emplace_back("content-type", "application/x-ndjson");
    r.framing = Framing::Chunked;
    for (const auto& l : lines) r.chunks.push_back({l + "\n", delay});
    return r;
}

// Changes the response in place and returns it for chaining. Headers are appended, never replaced,
// so a repeated name is sent twice; write_response adds the framing header itself.
Response& Response::with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}
Response& Response::with_chunk(std::string bytes, std::chrono::milliseconds delay) {
    chunks.push_back({std::move(bytes), delay});
    return *this;
}
Response& Response::with_framing(Framing f) {
    framing = f;
    return *this;
}
Response& Response::cut_short() {
    cut = true;
    return *this;
}

// With data "a\nb" and name "x" this gives "event: x\ndata: a\ndata: b\n\n". Empty data still
// makes one "data: " line, and a trailing newline in the data makes an extra empty one.
std::string sse_event(std::string_view data, std::string_view name) {
    std::string out;
    if (!name.empty()) {
        out += "event: ";
        out += name;
        out += '\n';
    }
    for (;;) {
        auto nl = data.find('\n');
        out += "data: ";
        // On the last line nl is npos, and substr then takes all that remains.
        out += data.substr(0, nl);
        out += '\n';
        if (nl == std::string_view::npos) break;
        data.remove_prefix(nl + 1);
    }
    out += '\n';
    return out;
}

struct HttpServer::State {
    Options options;
    std::uint16_t port = 0;
    SSL_CTX* tls = nullptr;
    std::unique_ptr<TempDir> cert_dir;
    std::string ca_file;

    mutable std::mutex mu;
    std::condition_variable cv;
    std::deque<Response> queue;
    Handler handler;
    std::vector<RecordedRequest> requests;
    std::unique_ptr<detail::Acceptor> acceptor; // last: stops before the rest goes

    // The acceptor has to go first because connection threads use `tls`. Member order alone would
    // not do: this body runs before any member is destroyed, so the context would be freed too
    // early.
    ~State() {
        acceptor.reset();
        if (tls != nullptr) SSL_CTX_free(tls);
    }

    // Called by connection threads for every request read. Queued responses are used up one by one
    // and come before the handler, which stays in place for later requests.
    Response next_response(const RecordedRequest& req) {
        std::unique_lock lock(mu);
        requests.push_back(req);
        // Wakes wait_for_requests before the answer is chosen or written, so a test may see a
        // request whose response is still on its way.
        cv.notify_all();
        if (!queue.empty()) {
            Response r = std::move(queue.front());
            queue.pop_front();
            return r;
        }
        if (handler) {
            // Runs a copy with the lock released, so a handler may call back into the server, for
            // example enqueue() or requests(), without a deadlock, and a slow one does not block
            // other connections. Handlers can thus run at the same time on several connections.
            Handler h = handler;
            lock.unlock();
            return h(req);
        }
        return Response::text(404, "no scripted response\n");
    }

    void serve(int fd, int number, int stop_fd);
};

namespace {

// Reads one request from `conn`, keeping extra bytes in `buf`. False when the
// connection ended or the request was malformed.
bool read_request(Conn& conn, std::string& buf, RecordedRequest& req) {
    char tmp[16384];
    std::size_t head_end;
    // Bytes left over from the previous request are searched first, so a request that is already
    // buffered needs no read.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        long n = conn.read(tmp, sizeof tmp);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
    }
    std::string_view head(buf.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    // The target lies between the first and the last space: "GET /a HTTP/1.1" splits at 3 and 6. A
    // line with no space, or only one, is rejected.
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = line.substr(sp2 + 1);
    std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
        // The head was cut before its closing blank line, so the last header has no line end and e
        // is npos there.
        auto e = rest.find("\r\n");
        std::string_view h = rest.substr(0, e);
        rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 2);
        auto colon = h.find(':');
        // A line without a colon is skipped rather than failing the request.
        if (colon == std::string_view::npos) continue;
        std::string_view v = h.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(v));
    }
    // Removes the head and its blank line, leaving the start of the body. The views above point
    // into buf, so everything needed must have been copied into req by now.
    buf.erase(0, head_end + 4);

    // A client that sends this header may hold back its body until it gets the interim answer, so
    // this has to go out before the body is read.
    if (auto expect = req.header("expect"); expect && iequals(*expect, "100-continue"))
        conn.write_all("HTTP/1.1 100 Continue\r\n\r\n");

    // `want` is the total size buf must reach, not a number of extra bytes; what is already
    // buffered counts.
    auto fill = [&](std::size_t want) {
        while (buf.size() < want) {
            long n = conn.read(tmp, sizeof tmp);
            if (n <= 0) return false;
            buf.append(tmp, static_cast<std::size_t>(n));
        }
        return true;
    };
    // Chunked framing takes precedence over a content-length. For "4\r\nWiki\r\n0\r\n\r\n" the
    // first round drops the size line, waits for 6 bytes, keeps 4 and drops all 6; the second
    // finds size 0, drops the final line end and stops.
    if (auto te = req.header("transfer-encoding"); te && iequals(*te, "chunked")) {
        for (;;) {
            std::size_t e;
            // Asking for one byte more than is buffered forces at least one read.
            while ((e = buf.find("\r\n")) == std::string::npos)
                if (!fill(buf.size() + 1)) return false;
            // The size is hexadecimal, and parsing stops at the first other character, so an
            // extension after ";" is ignored.
            std::size_t size = std::strtoul(buf.substr(0, e).c_str(), nullptr, 16);
            buf.erase(0, e + 2);
            if (!fill(size + 2)) return false;
            req.body.append(buf, 0, size);
            buf.erase(0, size + 2);
            if (size == 0) break;
        }
    } else if (auto cl = req.header("content-length")) {
        std::size_t size = std::strtoul(cl->c_str(), nullptr, 10);
        if (!fill(size)) return false;
        // Takes exactly the announced bytes; anything after them stays in buf for the next
        // request. With neither header the body is empty.
        req.body.assign(buf, 0, size);
        buf.erase(0, size);
    }
    return true;
}

// The size is written in hexadecimal: 26 bytes get the line "1a". Empty input would give
// "0\r\n\r\n", the mark that ends a body, so write_response does not pass empty chunks here.
std::string chunk_frame(std::string_view bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    std::string out(size);
    out += bytes;
    out += "\r\n";
    return out;
}

// Writes the response; false when the connection must close afterwards.
bool write_response(Conn& conn, const Response& r, int stop_fd) {
    if (r.head_delay.count() > 0 && !conn.pause(r.head_delay, stop_fd)) return false;
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason_phrase(r.status)) + "\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    // The length header precedes the body, so the chunks are added up before any of them is sent.
    std::size_t total = 0;
    for (const auto& c : r.chunks) total += c.bytes.size();
    switch (r.framing) {
    case Response::Framing::ContentLength:
        // A cut body announces more than it sends.
        head += "content-length: " + std::to_string(total + (r.cut ? 1000 : 0)) + "\r\n";
        break;
    case Response::Framing::Chunked: head += "transfer-encoding: chunked\r\n"; break;
    case Response::Framing::UntilClose: head += "connection: close\r\n"; break;
    }
    head += "\r\n";
    // The head goes out alone so a client sees the status before a slow body.
    if (!conn.write_all(head)) return false;
    for (const auto& c : r.chunks) {
        if (c.delay.count() > 0 && !conn.pause(c.delay, stop_fd)) return false;
        bool ok = r.framing == Response::Framing::Chunked ? (c.bytes.empty() || conn.write_all(chunk_frame(c.bytes)))
                                                          : conn.write_all(c.bytes);
        if (!ok) return false;
    }
    // Comes before the final empty chunk is written, so a cut chunked body lacks its end mark.
    if (r.cut) return false;
    if (r.framing == Response::Framing::Chunked && !conn.write_all("0\r\n\r\n")) return false;
    // Without a length or chunks only the close tells the client that the body is over, so the
    // connection cannot be reused.
    return r.framing != Response::Framing::UntilClose;
}

} // namespace

// Serves one connection for its whole life, answering requests in turn. It does not close the
// descriptor, which the acceptor owns.
void HttpServer::State::serve(int fd, int number, int stop_fd) {
    // Without TCP_NODELAY a small chunk could be held back until the previous one is acknowledged,
    // which would blur the scripted timing.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = nullptr;
    if (tls != nullptr) {
        ssl = SSL_new(tls);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) <= 0) {
            // No Conn owns the session yet, so a failed handshake has to free it here. Such a
            // connection records no request.
            SSL_free(ssl);
            return;
        }
    }
    Conn conn(fd, ssl);
    // Lives outside the loop because one read may bring the start of the following request.
    std::string buf;
    for (;;) {
        RecordedRequest req;
        req.connection = number;
        if (!read_request(conn, buf, req)) break;
        Response r = next_response(req);
        if (!write_response(conn, r, stop_fd)) break;
    }
}

HttpServer::HttpServer() : HttpServer(Options{}) {}

HttpServer::HttpServer(Options options) : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.options = options;
    int listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) die("socket");
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
    // below reads it back. Servers can thus run side by side.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, options.bind_address.c_str(), &addr.sin_addr) != 1) die("bind address");
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
    if (::listen(listen_fd, 64) != 0) die("listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    s.port = ntohs(addr.sin_port);

    if (options.tls) {
        TlsIdentity id = make_self_signed_identity(options.dns_names);
        s.cert_dir = std::make_unique<TempDir>("http-tls");
        // The certificate is self-signed, so the same PEM is also the authority a client has to
        // trust. cert_dir is kept in the state beside the path into it.
        s.ca_file = s.cert_dir->write("ca.pem", id.cert_pem).string();
        s.tls = SSL_CTX_new(TLS_server_method());
        BIO* cb = BIO_new_mem_buf(id.cert_pem.data(), static_cast<int>(id.cert_pem.size()));
        X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
        BIO_free(cb);
        BIO* kb = BIO_new_mem_buf(id.key_pem.data(), static_cast<int>(id.key_pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
        BIO_free(kb);
        if (cert == nullptr || key == nullptr || SSL_CTX_use_certificate(s.tls, cert) != 1 ||
            SSL_CTX_use_PrivateKey(s.tls, key) != 1)
            die("tls identity");
        // The context holds its own references to the certificate and key, so these release only
        // the local ones.
        X509_free(cert);
        EVP_PKEY_free(key);
        // HTTP/1.1 only: a client asking for h2 by ALPN falls back.
    }
    // Made last, because connections may be served from here on and serve() reads the TLS context.
    // The callback holds a plain pointer: a shared one would make the state own itself through the
    // acceptor and never be freed.
    s.acceptor = std::make_unique<detail::Acceptor>(
        listen_fd, [st = state_.get()](int fd, int number, int stop_fd) { st->serve(fd, number, stop_fd); });
}

// Releasing state_ runs ~State, which takes down the acceptor before the TLS context.
HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const { return state_->port; }

std::string HttpServer::base_url() const {
    if (state_->options.tls) return "https://localhost:" + std::to_string(state_->port);
    return "http://" + state_->options.bind_address + ":" + std::to_string(state_->port);
}

std::string HttpServer::ca_file() const { return state_->ca_file; }

void HttpServer::enqueue(Response response) {
    std::lock_guard lock(state_->mu);
    state_->queue.push_back(std::move(response));
}

void HttpServer::set_handler(Handler handler) {
    std::lock_guard lock(state_->mu);
    state_->handler = std::move(handler);
}

// Returns a copy made under the lock, so the caller can inspect it while connections add more.
std::vector<RecordedRequest> HttpServer::requests() const {
    std::lock_guard lock(state_->mu);
    return state_->requests;
}

int HttpServer::connections() const { return state_->acceptor->accepted(); }

int HttpServer::open_connections() const { return state_->acceptor->open(); }

// The count covers all requests since the server started, not only new ones, so requests that came
// before this call count and may satisfy it at once.
bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

bool HttpServer::wait_for_closed(int count, std::chrono::milliseconds timeout) {
    return state_->acceptor->wait_for_closed(count, timeout);
}

} // namespace testing_support
