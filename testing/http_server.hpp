#pragma once
// A loopback HTTP/1.1 server that plays a script, for testing service clients.
//
// Each test states what the far end answers: a status, headers and a body sent
// in chunks, each chunk after an optional pause. The server records every
// request it reads and counts the connections it accepts, so a test can check
// what a client sent and when it connected. With `tls` on it speaks HTTPS with
// a self-signed certificate made when the server starts; `ca_file()` names the
// PEM file a client must trust.
//
//     testing_support::HttpServer server;
//     server.enqueue(testing_support::Response::json(200, R"({"ok":true})"));
//     ... point the client at server.base_url() ...
//     EXPECT_EQ(server.requests().at(0).target, "/v1/chat/completions");
//
// Responses are taken from the queue in order; when the queue is empty the
// handler (if any) answers, else the server answers 404. The server listens on
// 127.0.0.1 (or the loopback address the options name) and stops, closing
// every connection, when it is destroyed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the server read it. Header names keep the client's spelling
// and order; `header()` looks them up ignoring ASCII case.
struct RecordedRequest {
    std::string method;
    std::string target; // path and query, as sent
    std::string version;
    Headers headers;
    std::string body;
    int connection = 0; // 1-based number of the connection it came on

    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// A piece of the body, written after `delay`.
struct Chunk {
    std::string bytes;
    std::chrono::milliseconds delay{0};
};

struct Response {
    enum class Framing {
        ContentLength, // "content-length" with the total size of the chunks
        Chunked,       // "transfer-encoding: chunked", one HTTP chunk per Chunk
        UntilClose,    // no length; the body ends when the server closes
    };

    int status = 200;
    Headers headers;
    std::vector<Chunk> chunks;
    Framing framing = Framing::ContentLength;
    // Closes the connection after the last chunk without finishing the body
    // (no final empty chunk, or fewer bytes than announced): a cut stream.
    bool cut = false;
    // Wait this long before sending the head.
    std::chrono::milliseconds head_delay{0};

    // A complete body with a content type; framed by content-length.
    static Response text(int status, std::string body, std::string content_type = "text/plain");
    static Response json(int status, std::string body);
    // Server-sent events, chunked, one chunk per given piece (each piece is
    // written as it stands: build it with sse_event or write raw bytes).
    static Response sse(std::vector<std::string> pieces, std::chrono::milliseconds delay = {});
    // Newline-delimited JSON, chunked, one chunk per line ("\n" appended).
    static Response ndjson(const std::vector<std::string>& lines, std::chrono::milliseconds delay = {});

    Response& with_header(std::string name, std::string value);
    Response& with_chunk(std::string bytes, std::chrono::milliseconds delay = {});
    Response& with_framing(Framing f);
    Response& cut_short();
};

// "event: <name>\n" (when a name is given), then one "data: " line per line
// of `data`, then an empty line.
[[nodiscard]] std::string sse_event(std::string_view data, std::string_view name = {});

class HttpServer {
public:
    struct Options {
        bool tls = false;
        // Any loopback address; 127.0.0.2 stands in for another host.
        std::string bind_address = "127.0.0.1";
        // Names the certificate holds beside localhost and 127.0.0.1.
        std::vector<std::string> dns_names;
    };
    using Handler = std::function<Response(const RecordedRequest&)>;

    HttpServer();
    explicit HttpServer(Options options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    [[nodiscard]] std::uint16_t port() const;
    // "http://<bind address>:<port>" or "https://localhost:<port>" with TLS
    // (the certificate names localhost and 127.0.0.1).
    [[nodiscard]] std::string base_url() const;
    // PEM file of the self-signed certificate; empty without TLS.
    [[nodiscard]] std::string ca_file() const;

    void enqueue(Response response);
    void set_handler(Handler handler);

    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    // Connections accepted so far, and those still open.
    [[nodiscard]] int connections() const;
    [[nodiscard]] int open_connections() const;

    // Wait until at least `count` requests arrived / connections closed;
    // false when the time runs out first.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool wait_for_closed(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    struct State; // shared with the connection threads

private:
    std::shared_ptr<State> state_;
};

} // namespace testing_support
