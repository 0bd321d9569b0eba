#pragma once
// The small, strict HTTP/1.1 a machine's pages are served with on the
// loopback address: one request per connection, answered once, whole or in
// chunks. Also the reserved x-obrixnet-* headers through which the page
// server and a machine agree on answers that are not ready yet or come in parts.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlar_workload::machine_http {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

struct Request {
    std::string method;
    std::string path; // the target as received, path and query
    Headers headers;
    std::vector<std::uint8_t> body;
    friend bool operator==(const Request&, const Request&) = default;
};

struct Response {
    std::uint16_t status = 200;
    Headers headers;
    std::vector<std::uint8_t> body;
};

struct RequestHead {
    std::string method;
    std::string target;
    Headers headers; // trimmed; never a transfer-encoding header
    std::uint64_t content_length = 0;
    bool chunked = false;
    friend bool operator==(const RequestHead&, const RequestHead&) = default;
};

// Why a request was refused before it reached the machine.
struct HttpError {
    enum class Kind : std::uint8_t { Bad, HeadTooLarge, Timeout };
    Kind kind = Kind::Bad;
    std::string message; // for Bad
    [[nodiscard]] std::uint16_t status() const;
    friend bool operator==(const HttpError&, const HttpError&) = default;
};

inline constexpr std::size_t kMaxHeadBytes = 65536;
inline constexpr std::string_view kReservedPrefix = "x-obrixnet-";
inline constexpr std::string_view kAccepts = "x-obrixnet-accepts";
inline constexpr std::string_view kPending = "x-obrixnet-pending";
inline constexpr std::string_view kStream = "x-obrixnet-stream";
inline constexpr std::string_view kSince = "x-obrixnet-since";
inline constexpr std::string_view kWakeMs = "x-obrixnet-wake-ms";
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// Gathers a head line by line: blank lines before the request line are
// skipped, the first blank line after it ends the head, and more than 64 KiB
// of lines (blank ones counted) is refused.
class HeadReader {
  public:
    enum class Step : std::uint8_t { more, done, too_large };
    // One line as read, its line feed included when it had one.
    [[nodiscard]] Step push_line(std::string_view raw);
    [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }

  private:
    std::vector<std::string> lines_;
    std::size_t total_ = 0;
};

namespace http {

// The head lines, the request line first; a refusal is the message of a 400.
[[nodiscard]] std::expected<RequestHead, std::string> parse_request(const std::vector<std::string>& lines);
[[nodiscard]] std::string error_body(const HttpError& error);
[[nodiscard]] std::string write_response(std::uint16_t status, const Headers& headers,
                                         std::span<const std::uint8_t> body);
[[nodiscard]] std::string write_stream_head(std::uint16_t status, const Headers& headers, bool chunked);
[[nodiscard]] std::string chunk(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string_view reason_phrase(std::uint16_t status);
// The cursor of `name` and how long to wait before asking again.
[[nodiscard]] std::optional<std::pair<std::string, std::chrono::milliseconds>>
wake_header(const Headers& headers, std::string_view name, std::uint64_t floor_ms);
void strip_reserved(Headers& headers);
[[nodiscard]] Request ask_again(const Request& first, std::string_view cursor);
// What every request carries to a machine: no reserved header of the
// browser's, and the answer forms this side follows.
void mark_request(Request& request);

// At most 40 bytes (cut at a character boundary) and "…".
[[nodiscard]] std::string clip(std::string_view text);
// In double quotes, with \" \\ \t \r \n and \u{hex} for other unprintables.
[[nodiscard]] std::string quoted(std::string_view text);
[[nodiscard]] bool is_token(std::string_view text);
[[nodiscard]] bool same_name(std::string_view a, std::string_view b);

} // namespace http
} // namespace zemlar_workload::machine_http
