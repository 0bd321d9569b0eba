#include "hub/console_link.hpp"

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "halvane/types.hpp"
#include "hub/routing.hpp"
#include "rest/clean_line.hpp"
#include "rest/path_encode.hpp"
#include "rest/rest.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::hub {
namespace {

using namespace std::chrono_literals;

constexpr auto kExchangeLimit = 40s;

// The answer of the exchange as the service writes it.
struct ConsoleFrameDto {
    std::string output;
    std::int64_t cursor = 0;
    std::string state;
    std::optional<std::string> message;
};

std::int64_t held_size(std::uint16_t n) { return std::clamp<std::int64_t>(n, 2, 1000); }

// The machine id stands in the path as one segment, whatever it holds.
std::string machine_url(const HubSession& session, std::string_view machine_id) {
    return fmt::format("{}/gantrel/api/machines/{}", without_trailing_slashes(session.base_url),
                       plugins::util::encode_segment(machine_id));
}

base::json::Value exchange_body(std::string_view input, std::int64_t since, std::uint16_t cols, std::uint16_t rows) {
    base::json::Value body = base::json::Value::object();
    body.set("cols", held_size(cols));
    body.set("input", halvane::base64_encode(input));
    body.set("rows", held_size(rows));
    body.set("since", since < 0 ? std::int64_t{-1} : since);
    return body;
}

std::expected<ConsoleFrame, std::string> frame_of(ConsoleFrameDto dto) {
    ConsoleFrame frame;
    if (!dto.output.empty()) {
        auto bytes = base::decode_base64(dto.output);
        if (!bytes) return std::unexpected("console output base64: " + bytes.error());
        frame.output = std::move(*bytes);
    }
    frame.cursor = dto.cursor;
    frame.state = pty::parse_link_state(dto.state);
    if (dto.message && !base::trim(*dto.message).empty()) frame.message = std::move(dto.message);
    return frame;
}

} // namespace
} // namespace tallowin::hub

template <>
struct base::json::Record<tallowin::hub::ConsoleFrameDto> {
    using T = tallowin::hub::ConsoleFrameDto;
    static constexpr std::string_view name = "ConsoleFrameDto";
    static constexpr auto fields = std::tuple{
        field("output", &T::output, Default),
        field("cursor", &T::cursor, Default),
        field("state", &T::state, Default),
        field("message", &T::message),
    };
};

namespace tallowin::hub {

std::string console_exchange_body(std::string_view input, std::int64_t since, std::uint16_t cols,
                                  std::uint16_t rows) {
    return base::json::write(exchange_body(input, since, cols, rows));
}

std::string console_stream_url(const HubSession& session, std::string_view machine_id, std::int64_t since,
                               std::uint16_t cols, std::uint16_t rows) {
    return fmt::format("{}/console/stream?since={}&cols={}&rows={}", machine_url(session, machine_id),
                       std::max<std::int64_t>(since, 0), held_size(cols), held_size(rows));
}

std::expected<ConsoleFrame, std::string> console_exchange(const HubSession& session, std::string_view machine_id,
                                                          std::string_view input, std::int64_t since,
                                                          std::uint16_t cols, std::uint16_t rows) {
    auto request = plugins::util::build_request(false, machine_url(session, machine_id) + "/console", session.token,
                                                kExchangeLimit);
    request.json_body(exchange_body(input, since, cols, rows));
    auto dto = plugins::util::read_json<ConsoleFrameDto>(request.send());
    if (!dto) {
        const plugins::SurfaceError& error = dto.error();
        // The reader's own words, without the kind in front.
        if (error.kind == plugins::SurfaceError::Kind::Decode) return std::unexpected(clean_line(error.text));
        return std::unexpected(error.display());
    }
    return frame_of(std::move(*dto));
}

} // namespace tallowin::hub
