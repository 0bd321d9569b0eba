#pragma once
// The console of a machine on another of the user's computers, reached
// through the Meridel's machine service ("{base}/gantrel/api"): the exchange
// (keystrokes in, what the console printed since a cursor out) and the
// server-sent-event stream of the same output (hub/event_stream.hpp). Both
// carry the session's Meridel-scoped token; neither retries.

#include "hub/client.hpp"
#include "pty/types.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::hub {

// One answer of the exchange, decoded.
struct ConsoleFrame {
    std::string output;  // the bytes printed since `since`
    std::int64_t cursor = 0;  // the next `since`
    pty::LinkState state = pty::LinkState::Unknown;
    // The service's sentence about the machine, as sent; none when blank.
    std::optional<std::string> message;
    friend bool operator==(const ConsoleFrame&, const ConsoleFrame&) = default;
};

// {"cols":…,"input":"<base64>","rows":…,"since":…}: sizes held to 2..1000,
// a negative `since` sent as −1.
[[nodiscard]] std::string console_exchange_body(std::string_view input, std::int64_t since, std::uint16_t cols,
                                                std::uint16_t rows);
// "{base}/gantrel/api/machines/<id>/console/stream?since=…&cols=…&rows=…", a
// negative `since` sent as 0.
[[nodiscard]] std::string console_stream_url(const HubSession& session, std::string_view machine_id,
                                             std::int64_t since, std::uint16_t cols, std::uint16_t rows);

// One exchange (40 s at most): the frame, or the sentence why there is none.
[[nodiscard]] std::expected<ConsoleFrame, std::string> console_exchange(const HubSession& session,
                                                                        std::string_view machine_id,
                                                                        std::string_view input, std::int64_t since,
                                                                        std::uint16_t cols, std::uint16_t rows);

} // namespace tallowin::hub
