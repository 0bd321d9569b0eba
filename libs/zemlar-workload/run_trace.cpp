/*
 * Turns finished runs and app opens into trace events, and builds the stamp a guest's own events
 * are recorded under. prog_run chooses its fields by whether the report holds a result or an
 * error, and app_open reduces a verdict to one word. These functions only build values; putting an
 * event into a buffer is left to the caller.
 */
#include "zemlar-workload/run_trace.hpp"

#include "zemlar-workload/program_run.hpp"

#include "base/text.hpp"
#include "obrixnet-wire/refusal.hpp"

#include <chrono>

namespace zemlar_workload {

namespace {

constexpr size_t kTraceNameChars = 64;
constexpr size_t kTrapChars = 512;
constexpr size_t kWhereChars = 256;
constexpr std::string_view kInLine = " in line ";

std::string first_of(std::string_view text, size_t chars) { return std::string(base::first_chars(text, chars)); }

// Decides the event's name only: an error of another kind is still recorded with its trap field,
// but as prog.run.
bool is_trap_kind(obrixnet::ExecError::Kind kind) {
    using K = obrixnet::ExecError::Kind;
    return kind == K::Trap || kind == K::OverBudget || kind == K::Deadline || kind == K::TooLarge;
}

} // namespace

GuestTrace GuestTrace::make(std::shared_ptr<TraceBuffer> trace, std::string_view kind,
                            std::optional<std::string_view> first_argument) {
    std::string name = "?";
    if (first_argument) {
        const size_t slash = first_argument->rfind('/');
        // "/bin/ls" gives "ls". "/bin/" gives an empty view, since substr may start at the very
        // end, and the name then stays "?".
        std::string_view part = slash == std::string_view::npos ? *first_argument : first_argument->substr(slash + 1);
        if (!part.empty()) name = first_of(part, kTraceNameChars);
    }
    return GuestTrace{.source = std::string(kind) + ":" + name, .trace = std::move(trace), .span = {}, .counter = 0};
}

namespace trace {

TraceEvent prog_run(std::string_view name, std::string_view digest, const RunReport& report) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(report.elapsed).count();
    TraceFields fields = {{"name", std::string(name)},
                          {"digest", first_of(digest, 12)},
                          {"ms", std::to_string(ms < 0 ? 0 : ms)},
                          {"fuel", std::to_string(report.fuel_used)},
                          {"peak_bytes", std::to_string(report.peak_bytes)}};
    if (report.result) {
        fields.emplace_back("exit", std::to_string(report.result->status));
        fields.emplace_back("out_bytes",
                            std::to_string(report.result->stdout_bytes.size() + report.result->stderr_bytes.size()));
        return TraceEvent::host("prog.run", std::move(fields));
    }
    const std::string text = report.result.error().text();
    if (const size_t at = text.find(kInLine); at != std::string::npos) {
        fields.emplace_back("trap", first_of(std::string_view(text).substr(0, at), kTrapChars));
        fields.emplace_back("where",
                            "line " + first_of(std::string_view(text).substr(at + kInLine.size()), kWhereChars));
    } else {
        fields.emplace_back("trap", first_of(text, kTrapChars));
    }
    return TraceEvent::host(is_trap_kind(report.result.error().kind()) ? "prog.trap" : "prog.run", std::move(fields));
}

TraceEvent app_open(std::string_view name, const AppOpenVerdict& verdict) {
    std::string word = "ok";
    if (verdict.kind == AppOpenVerdict::Kind::Trapped) word = "trap";
    if (verdict.kind == AppOpenVerdict::Kind::Refused) {
        const std::string_view m = verdict.message;
        // Without a colon, find returns npos and the whole message is tested as a code. What
        // is_code rejects is recorded as "error", which keeps free text out of the event.
        const std::string_view code = base::trim(m.substr(0, m.find(':')));
        word = obrixnet::refusal::is_code(code) ? std::string(code) : "error";
    }
    return TraceEvent::host("app.open", {{"name", first_of(name, kTraceNameChars)}, {"verdict", std::move(word)}});
}

} // namespace trace

} // namespace zemlar_workload
