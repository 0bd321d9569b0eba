#include "daemon/tools/toolbelt.hpp"

#include "base/text.hpp"
#include "daemon/brain/chat_line.hpp"
#include "daemon/config.hpp"
#include "daemon/tools/browse.hpp"
#include "daemon/tools/files.hpp"
#include "daemon/tools/memory_tools.hpp"
#include "daemon/tools/schedule_tools.hpp"

#include <fmt/format.h>

#include <ctime>

namespace tallowin::daemon {
namespace {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string offset_text(long seconds, bool colon) {
    const char sign = seconds < 0 ? '-' : '+';
    const long a = seconds < 0 ? -seconds : seconds;
    return fmt::format("{}{:02}{}{:02}", sign, a / 3600, colon ? ":" : "", (a % 3600) / 60);
}

std::string fraction_text(std::chrono::nanoseconds ns) {
    const auto n = ns.count();
    if (n == 0) return {};
    if (n % 1'000'000 == 0) return fmt::format(".{:03}", n / 1'000'000);
    if (n % 1'000 == 0) return fmt::format(".{:06}", n / 1'000);
    return fmt::format(".{:09}", n);
}

ToolOutcome test_destructive(const TestDestructive& call, DestructiveGate* gate) {
    if (!gate) return {"test_destructive: no gate available in this context", false};
    const std::string command(base::trim(call.command));
    if (command.empty()) return {"test_destructive: empty command", false};
    const auto v = gate->check(command, std::nullopt, Requester::Operator);
    const std::string_view label = v.severity == Severity::Allow      ? "✓ SAFE"
                                   : v.severity == Severity::Escalate ? "⚠ ESCALATED"
                                                                      : "⚠ DESTRUCTIVE";
    const std::string_view severity = v.severity == Severity::Allow      ? "allow"
                                      : v.severity == Severity::Escalate ? "escalate"
                                                                         : "deny";
    return {fmt::format("{}\ncommand:    {}\ndestructive: {}\nseverity:   {}\nconfidence: {:.2f}\nsource:     {}\n"
                        "reason:     {}",
                        label, command, v.destructive, severity, v.confidence, source_name(v.source),
                        v.reason.empty() ? std::string("(none)") : v.reason),
            true};
}

} // namespace

CommandRequest terminal_request(const Terminal& c, const std::optional<std::string>& folder) {
    CommandRequest r;
    r.command = c.command;
    r.stdin_text = c.stdin_text;
    r.timeout_secs = c.timeout_secs.value_or(60);
    r.cwd = c.cwd ? std::optional<std::string>(expand_home_path(*c.cwd).string()) : folder;
    if (c.env) r.env = *c.env;
    r.strip_ansi = c.strip_ansi.value_or(true);
    r.shell = c.shell.value_or("sh");
    r.purpose = c.purpose;
    return r;
}

std::string Toolbelt::now_text(std::chrono::system_clock::time_point at) {
    static constexpr std::array<std::string_view, 7> kDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                           "Thursday", "Friday", "Saturday"};
    static constexpr std::array<std::string_view, 12> kMonths{"January", "February", "March",     "April",
                                                              "May",     "June",     "July",      "August",
                                                              "September", "October", "November", "December"};
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&t, &local);
    const long offset = local.tm_gmtoff;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()) % std::chrono::seconds(1);
    const auto frac = fraction_text(ns < std::chrono::nanoseconds(0) ? ns + std::chrono::seconds(1) : ns);
    std::tm utc{};
    gmtime_r(&t, &utc);
    auto stamp = [&](const std::tm& tm, long off) {
        return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                           tm.tm_hour, tm.tm_min, tm.tm_sec, frac, offset_text(off, true));
    };
    return fmt::format("now :: {}, {} {}, {} · {:02}:{:02} local\nlocal : {}\nutc   : {}\nunix  : {}\ntz    : {} {}",
                       kDays[static_cast<std::size_t>(local.tm_wday)], kMonths[static_cast<std::size_t>(local.tm_mon)],
                       local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, stamp(local, offset),
                       stamp(utc, 0), static_cast<long long>(t), offset_text(offset, true),
                       offset_text(offset, false));
}

ToolOutcome Toolbelt::execute(const ToolCall& call, const ToolContext& ctx) {
    const GateUse gate{ctx.gate, ctx.who};
    return std::visit(
        [&](const auto& c) -> ToolOutcome {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, ReadFile>) {
                return tools::read_file(c, ctx.loaded_files);
            } else if constexpr (std::is_same_v<T, WriteFile>) {
                return tools::write_file(c);
            } else if constexpr (std::is_same_v<T, DeleteFile>) {
                return tools::delete_file(c);
            } else if constexpr (std::is_same_v<T, AppendDaemonMd>) {
                return tools::append_daemon_md(ctx.persona, c);
            } else if constexpr (std::is_same_v<T, SaveMemory>) {
                return tools::save_memory(ctx.knowledge, c);
            } else if constexpr (std::is_same_v<T, SearchMemory>) {
                return tools::search_memory(ctx.knowledge, c);
            } else if constexpr (std::is_same_v<T, AdjustTraits>) {
                return tools::adjust_traits(ctx.persona, c);
            } else if constexpr (std::is_same_v<T, UpdateUserModel>) {
                return tools::update_user_model(ctx.persona, c);
            } else if constexpr (std::is_same_v<T, ReflectNow>) {
                return {"reflection scheduled", true};
            } else if constexpr (std::is_same_v<T, BrowseWeb>) {
                return tools::browse_web(c.url, c.purpose);
            } else if constexpr (std::is_same_v<T, Shell>) {
                return run_shell(c.command, ctx.cwd, c.purpose, gate);
            } else if constexpr (std::is_same_v<T, Terminal>) {
                return run_command(terminal_request(c, ctx.cwd), gate);
            } else if constexpr (std::is_same_v<T, RunInTab>) {
                return {fmt::format("run_in_tab dispatch lost: command `{}` was not routed to the active tab", c.command),
                        false};
            } else if constexpr (std::is_same_v<T, SetActivity>) {
                return {fmt::format("set_activity dispatch lost: `{}` not routed to portrait pipeline", c.activity),
                        false};
            } else if constexpr (std::is_same_v<T, OpenTab>) {
                return {fmt::format("open_tab dispatch lost: path={} was not routed to the host app",
                                    c.path ? "Some(" + debug_quoted(*c.path) + ")" : std::string("None")),
                        false};
            } else if constexpr (std::is_same_v<T, Now>) {
                return {now_text(std::chrono::system_clock::now()), true};
            } else if constexpr (std::is_same_v<T, TestDestructive>) {
                return test_destructive(c, ctx.gate);
            } else if constexpr (std::is_same_v<T, ScheduleAt>) {
                return tools::schedule_at(ctx.schedule, c, ctx.by_operator);
            } else if constexpr (std::is_same_v<T, ScheduleEvery>) {
                return tools::schedule_every(ctx.schedule, c, ctx.by_operator);
            } else if constexpr (std::is_same_v<T, CancelSchedule>) {
                return tools::cancel_schedule(ctx.schedule, c);
            } else if constexpr (std::is_same_v<T, ListSchedule>) {
                return tools::list_schedule(ctx.schedule);
            } else {
                static_assert(std::is_same_v<T, Plugin>, "every tool call has its branch");
                auto out = plugins::dispatch(ctx.plugins, c.tool, c.args, ctx.cwd, ctx.confine);
                return {std::move(out.text), out.ok};
            }
        },
        call.call);
}

} // namespace tallowin::daemon
