#include "plugins/machines.hpp"

#include "base/text.hpp"
#include "hub/workers.hpp"
#include "paths.hpp"
#include "platform/text.hpp"
#include "rest/clean_line.hpp"

#include <fmt/format.h>

namespace tallowin::machines {
namespace {

constexpr std::string_view kNotHere = "not on this hub yet";

// A service's text as one clean line, trimmed.
std::string clean(std::string_view text) { return hub::clean_line(text); }

void contribution_lines(std::string& out, const std::expected<hub::Contribution, std::string>& read) {
    if (!read) {
        fmt::format_to(std::back_inserter(out), "obrixnet devices: {}\n", read.error());
        return;
    }
    const hub::Contribution& c = *read;
    const std::string since = clean(c.since);
    const hub::NetTotals& t = c.totals;
    fmt::format_to(std::back_inserter(out), "obrixnet — last {} days (since {})\n", c.window_days,
                   since.empty() ? "?" : since);
    fmt::format_to(std::back_inserter(out),
                   "  totals: {} devices, {} jobs, {}s compute, {} tokens out / {} in, {} hosted requests ({} errors), "
                   "{} models held\n",
                   t.machines, t.jobs_run, t.compute_seconds, t.tokens_generated, t.tokens_read, t.hosted_requests,
                   t.hosted_errors, t.models_held);
    if (c.machines.empty()) {
        out += "  devices: nothing in play\n";
        return;
    }
    for (const hub::NetDevice& d : c.machines)
        fmt::format_to(std::back_inserter(out), "  - [device] {} — {} jobs, {}s compute, {} hosted requests, {} models\n",
                       display_name(clean(d.name), clean(d.device_id)), d.jobs_run, d.compute_seconds,
                       d.hosted_requests, d.models_held);
}

void hosted_lines(std::string& out, const std::expected<std::vector<hub::Machine>, std::string>& read) {
    if (!read) {
        fmt::format_to(std::back_inserter(out), "hosted machines: {}\n", read.error());
        return;
    }
    if (read->empty()) {
        out += "hosted machines: nothing in play\n";
        return;
    }
    out += "hosted machines\n";
    for (const hub::Machine& m : *read) {
        const std::string status = platform::text::ascii_lower(clean(m.status));
        std::string line = fmt::format("- [machine] {} ({})", display_name(clean(m.label), "(unlabeled)"),
                                       status.empty() ? "?" : status);
        if (const std::string device = clean(m.device.name); !device.empty())
            line += fmt::format(" on {}{}", device, m.device.online ? "" : ", offline");
        if (m.requests_today && *m.requests_today > 0)
            line += fmt::format(" — {} requests today", *m.requests_today);
        if (const std::string url = clean(m.url); !url.empty()) line += fmt::format(" — {}", url);
        fmt::format_to(std::back_inserter(out), "  {}\n", line);
    }
}

void local_lines(std::string& out, const std::vector<SavedMachine>& local) {
    if (local.empty()) {
        out += "local machines: none on this computer\n";
        return;
    }
    out += "local machines — running in tallowin, on this computer only\n";
    for (const SavedMachine& m : local)
        fmt::format_to(std::back_inserter(out), "  - [local] {} — {} on disk\n", m.name, disk_size_text(m.disk_bytes));
}

} // namespace

std::string display_name(std::string_view primary, std::string_view fallback) {
    if (const auto p = base::trim(primary); !p.empty()) return std::string(p);
    if (const auto f = base::trim(fallback); !f.empty()) return std::string(f);
    return "(unnamed)";
}

std::string disk_size_text(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    if (bytes < 1'048'576) return fmt::format("{} KiB", bytes / 1024);
    return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / 1'048'576.0);
}

std::string overview_text(const std::expected<hub::Contribution, std::string>& contribution,
                          const std::expected<std::vector<hub::Machine>, std::string>& hosted,
                          const std::vector<SavedMachine>& local) {
    std::string out;
    contribution_lines(out, contribution);
    hosted_lines(out, hosted);
    local_lines(out, local);
    return out;
}

} // namespace tallowin::machines

namespace tallowin::plugins {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kVerb = "machines.list";
constexpr auto kWait = 30s;

// A hub that does not serve a read answers 404.
template <class T>
std::expected<T, std::string> not_here_yet(std::expected<T, std::string> read) {
    if (!read && read.error().find("HTTP 404") != std::string::npos)
        return std::unexpected(std::string(machines::kNotHere));
    return read;
}

} // namespace

MachinesPlugin::MachinesPlugin()
    : MachinesPlugin(Sources{[] { return hub::client(); },
                             [] { return machines::saved_machines(paths::machines_dir()); },
                             std::make_shared<hub::SteadyWaitClock>()}) {}

MachinesPlugin::MachinesPlugin(Sources sources) : sources_(std::move(sources)) {}

bool MachinesPlugin::enabled() const { return sources_.client() != nullptr; }

std::vector<VerbSpec> MachinesPlugin::verbs() const {
    return {{std::string(kVerb),
             "The operator's obrixnet devices and hosted machines, plus the machines running in this terminal on "
             "this computer.",
             "{}", false}};
}

std::expected<std::string, std::string> MachinesPlugin::call(std::string_view verb, const base::json::Value&,
                                                             std::optional<std::string>) const {
    if (verb != kVerb) return std::unexpected(fmt::format("machines: unknown tool `{}`", verb));
    const std::vector<machines::SavedMachine> local = sources_.local();
    const std::shared_ptr<hub::HubClient> client = sources_.client();
    if (!client) return std::unexpected(std::string("machines: the obrix hub client is not running in this process"));
    auto contribution = hub::start_worker<hub::Contribution>(*client, "net", hub::fetch_net_contribution);
    auto hosted = hub::spawn_worker(*client);
    auto contributed = not_here_yet(hub::await_reply(contribution, *sources_.clock, kVerb, kWait));
    auto listed = not_here_yet(hub::await_reply(hosted, *sources_.clock, kVerb, kWait));
    return machines::overview_text(contributed, listed, local);
}

} // namespace tallowin::plugins
