#pragma once
// The host side of `fabric`: one request to another hosted thing by its name.
// The checks run in order (a fabric client at all, the grant unless the
// target is the network's own domain, the run's cap, the sizes), the grant
// is trued up to the bytes really moved, then the call statistics and the
// "fabric.out" trace event.

#include "zemlar-workload/trace_event.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace base {
template <class T> class Channel;
}

namespace zemlar_workload {

struct RunHost;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The records `http.request` and `http.response`.
struct HttpRequest {
    std::string method;
    std::string path;
    HttpHeaders headers;
    std::vector<uint8_t> body;
    friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};
struct HttpResponse {
    uint16_t status = 0;
    HttpHeaders headers;
    std::vector<uint8_t> body;
    friend bool operator==(const HttpResponse&, const HttpResponse&) = default;
};

class FabricError {
  public:
    enum class Kind : uint8_t { UnknownTarget, Unreachable, Refused, Hops, Timeout, TooLarge, Io };

    FabricError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    [[nodiscard]] Kind kind() const { return kind_; }
    // "fabric_unknown_target: <detail>", …
    [[nodiscard]] std::string text() const;
    friend bool operator==(const FabricError&, const FabricError&) = default;

  private:
    Kind kind_;
    std::string detail_;
};

// A piece of an answer's body, or why the rest will not come.
using FabricChunk = std::variant<std::vector<uint8_t>, FabricError>;
// An answer whose body arrives in pieces; the channel closes after its last.
struct StreamedAnswer {
    uint16_t status = 0;
    HttpHeaders headers;
    std::shared_ptr<base::Channel<FabricChunk>> body;
};

// Where a fetch goes. `host` is the name the grant was checked against;
// a fetch admitted as the apex must reach the apex and nothing else, so the
// client routes by `host` and never reads another name out of `target`.
struct FabricTarget {
    std::string target; // as the guest gave it, trimmed
    std::string host;   // lower-case, without scheme, path, query or trailing dots
    bool apex = false;  // admitted without the fabric rung
};

// A machine's fabric client, shared by its runs, so it does its own locking.
// The provided bodies are those of a run on no fabric.
class FabricBackEnd {
  public:
    virtual ~FabricBackEnd() = default;
    [[nodiscard]] virtual std::expected<HttpResponse, FabricError> fetch(const FabricTarget& target,
                                                                         const HttpRequest& request);
    [[nodiscard]] virtual bool is_real() const { return false; }
    [[nodiscard]] virtual bool carries_streams() const { return false; }
    // The same request, its answer handed on as it arrives; by default the
    // buffered answer of `fetch` in one piece (messaging/fabric_stream.cpp).
    [[nodiscard]] virtual std::expected<StreamedAnswer, FabricError> fetch_stream(const FabricTarget& target,
                                                                                  const HttpRequest& request);
};

namespace fabric {

inline constexpr uint32_t kFetchCap = 32;
inline constexpr size_t kTargetCap = 253;
inline constexpr size_t kBodyCap = 1'048'576;

[[nodiscard]] std::expected<HttpResponse, std::string> fetch(RunHost& run, std::string_view target,
                                                             const HttpRequest& request);

// The host part a target names: trimmed, without a leading "https://" or
// "http://" (in any case), cut before the first "/" and then the first "?",
// without trailing dots, lower-case.
[[nodiscard]] std::string target_host(std::string_view target);
// Whether that host part is the apex domain; an empty apex is never matched.
[[nodiscard]] bool is_apex(std::string_view host, std::string_view apex);

// The run's cap, then the target as given, then the request body.
[[nodiscard]] std::expected<void, std::string> check_fetch(RunHost& run, std::string_view target, size_t body_bytes);
[[nodiscard]] std::expected<HttpResponse, std::string> check_answer(HttpResponse response);
// A buffered answer as a stream: its body as one chunk, none when empty, and the channel closed.
[[nodiscard]] StreamedAnswer stream_whole_body(HttpResponse response);

} // namespace fabric

namespace trace {
// "fabric.out": to, path, ms, bytes_out, verdict, and after a response status and bytes_in.
[[nodiscard]] TraceEvent fabric_out(std::string_view to, std::string_view path, uint64_t ms, uint64_t bytes_out,
                                    const std::expected<HttpResponse, std::string>& outcome);
// A URL as trace events keep it: cut at the first "?" or "#", at most 256 bytes.
[[nodiscard]] std::string clip_url(std::string_view url);
} // namespace trace

} // namespace zemlar_workload
