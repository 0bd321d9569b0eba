/*
 * Answers an HTTP request to a machine. One without the console header goes to `handle`; one with
 * it must come from the owner and becomes an `exchange`, whose output is sent back as the body
 * with the new cursor in a header.
 */
#include "zemlar-workload/pool.hpp"

#include "zemlar-workload/machine_http/wire.hpp"
#include "zemlar-workload/readers.hpp"

#include <string_view>

namespace zemlar_workload {

namespace {

constexpr std::string_view kConsoleHeader = "x-obrixnet-console";
constexpr std::string_view kStrangerText = "the console is for the machine's owner\n";

// A console width or height: 65,536 and above reads as 0, which keeps the last size.
uint16_t console_dimension(const machine_http::Headers& headers, std::string_view name) {
    const auto n = console::header_u64(headers, name).value_or(0);
    // Without this test the cast would wrap, and 65,616 would pass for a size of 80.
    return n > 0xFFFF ? 0 : uint16_t(n);
}

} // namespace

ExportOutcome<machine_http::Response> MachineInstance::serve(machine_http::Request request, bool owner) {
    // Only the header's presence counts; its value is not read.
    const bool console_asked = std::ranges::any_of(request.headers, [](const machine_http::Header& h) {
        return machine_http::http::same_name(h.first, kConsoleHeader);
    });
    if (!console_asked) return handle(request);

    // Refused before `exchange`, so the guest does not run and no fuel is charged. The outcome is
    // a normal 403 response, not a guest error.
    if (!owner) {
        machine_http::Response refused{
            403, {{"content-type", "text/plain; charset=utf-8"}}, {kStrangerText.begin(), kStrangerText.end()}};
        return {std::move(refused), {}, 0, memory_meter()};
    }

    const uint64_t since = console::header_u64(request.headers, "x-console-since").value_or(0);
    const uint16_t cols = console_dimension(request.headers, "x-console-cols");
    const uint16_t rows = console_dimension(request.headers, "x-console-rows");
    auto exchanged = exchange(request.body, since, cols, rows);
    // Starts with a placeholder error because there is no response yet. Time, fuel and memory are
    // carried over whether the exchange succeeds or fails.
    ExportOutcome<machine_http::Response> out{std::unexpected(GuestError::error({})), exchanged.elapsed, exchanged.fuel,
                                              exchanged.memory};
    if (!exchanged.result) {
        out.result = std::unexpected(std::move(exchanged.result).error());
        return out;
    }
    ConsoleFrame& frame = *exchanged.result;
    out.result = machine_http::Response{
        200,
        {{"content-type", "application/octet-stream"}, {"x-console-cursor", std::to_string(frame.cursor)}},
        std::move(frame.output)};
    return out;
}

} // namespace zemlar_workload
