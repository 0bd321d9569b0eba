#include "plugins/kilnor_repos/build_log.hpp"

#include "plugins/kilnor/log_tail.hpp"
#include "plugins/kilnor_repos/browse/common.hpp"
#include "plugins/kilnor_repos/builds/verbs.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace tallowin::plugins::kilnor_repos {
namespace {

using kilnor::TailEnd;

constexpr std::uint64_t kDefaultTail = 120;
constexpr std::uint64_t kMostTail = 400;
constexpr std::size_t kMostStepChars = 100;
constexpr std::uint64_t kLogBytes = 8 * 1'048'576;
constexpr std::size_t kAnswerChars = 3'580;
constexpr std::size_t kMostLineChars = 2'900;
constexpr std::size_t kStepsLineChars = 300;
constexpr std::size_t kLineTextChars = 300;

std::string trimmed_filter(const kilnor::LogTailOptions& asked) {
    if (!asked.step) return {};
    return std::string(base::trim(*asked.step));
}

std::string header(const records::BuildRun& run, std::string_view slug, const util::Clock& clock) {
    std::string out = fmt::format("build {} ({}) — {}", util::one_line(run.id, 40), slug, short_ref(run));
    if (given(run.failed_step_name)) out += ", failed at `" + util::one_line(*run.failed_step_name, 80) + "`";
    if (given(run.finished_at)) out += ", finished " + util::when(*run.finished_at, clock);
    return out + "\n";
}

std::string closing_note(const records::BuildRun& run, const kilnor::LogTail& tail,
                         const kilnor::LogTailOptions& asked) {
    const std::int64_t next = std::max(tail.last_sequence, asked.after);
    const std::string hint = fmt::format("call kilnor.build_log again with after={}", next);
    const auto seconds = std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(asked.duration).count(), 1);
    switch (tail.end.kind) {
    case TailEnd::Kind::BudgetSpent:
        return fmt::format("\n(stopped at the {} MiB read cap at sequence {} — {} to read on)",
                           asked.max_bytes / 1'048'576, next, hint);
    case TailEnd::Kind::Failed:
        return fmt::format("\n(the log stream broke: {} — showing what arrived; {})",
                           util::one_line(tail.end.text, 160), hint);
    default: break;
    }
    if (build_is_live(run.status))
        return fmt::format("\n(still {} — {} for new lines)",
                           platform::text::ascii_lower(util::one_line(run.status, 16)), hint);
    switch (tail.end.kind) {
    case TailEnd::Kind::Deadline:
        return fmt::format("\n(the {}s read ended while lines were still arriving — this may not be the very end; {})",
                           seconds, hint);
    case TailEnd::Kind::NothingSent:
        return fmt::format("\n(kilnor sent nothing in {}s, which normally means {}; a very long log can also be slow "
                           "to load — {} to be sure)",
                           seconds, next < 1 ? std::string("this run wrote no log")
                                             : fmt::format("the log ends at sequence {}", next),
                           hint);
    default: return "\n(end of the log)";
    }
}

std::string steps_line(const std::vector<std::string>& steps) {
    if (steps.empty()) return {};
    std::string out = "steps:";
    std::size_t chars = out.size();
    std::size_t written = 0;
    for (const std::string& step : steps) {
        const std::string name = util::one_line(step, 40);
        const std::size_t name_chars = util::char_count(name);
        if (written > 0 && chars + 2 + name_chars > kStepsLineChars) break;
        out += (written == 0 ? " " : ", ") + name;
        chars += 1 + (written == 0 ? 0 : 1) + name_chars;
        ++written;
    }
    if (written < steps.size()) out += fmt::format(" (+{} more)", steps.size() - written);
    return out + "\n";
}

struct Shown {
    std::string text; // marker and the cleaned line
    std::string group; // the step it is shown under; empty for none
    std::int64_t sequence = 0;
};

Shown shown(const kilnor::LogLine& line) {
    Shown out;
    out.text = platform::text::equal_ignoring_ascii_case(line.stream, "stderr") ? "! " : "  ";
    std::string text = util::clip(util::sanitize_untrusted(line.line), kLineTextChars);
    std::ranges::replace(text, '\n', ' ');
    out.text += text;
    if (line.step && given(*line.step)) out.group = util::one_line(base::trim(*line.step), 60);
    out.sequence = line.sequence;
    return out;
}

// The newest lines that fit `budget` characters, oldest first; the newest always.
std::vector<Shown> choose(const std::vector<kilnor::LogLine>& lines, std::size_t budget) {
    std::vector<Shown> chosen;
    std::size_t spent = 0;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        Shown line = shown(*it);
        std::size_t cost = util::char_count(line.text) + 1;
        if (!line.group.empty() && (chosen.empty() || chosen.back().group != line.group))
            cost += util::char_count(line.group) + 4;
        if (!chosen.empty() && spent + cost > budget) break;
        spent += cost;
        chosen.push_back(std::move(line));
    }
    std::ranges::reverse(chosen);
    return chosen;
}

bool is_timeout(const SurfaceError& error) {
    return error.kind == SurfaceError::Kind::TimedOut ||
           (error.kind == SurfaceError::Kind::Network && error.text.find("timed out") != std::string::npos);
}

} // namespace

std::string render_build_log(const records::BuildRun& run, const kilnor::LogTail& tail,
                             const kilnor::LogTailOptions& asked, std::string_view slug, const util::Clock& clock) {
    const std::string head = header(run, slug, clock);
    const std::string note = closing_note(run, tail, asked);
    const std::string after = asked.after >= 1 ? fmt::format(" after sequence {}", asked.after) : std::string();
    if (tail.received == 0) {
        std::string out = head;
        if (platform::text::equal_ignoring_ascii_case(base::trim(run.status), "queued") && asked.after == 0)
            out += "queued — it has no log yet";
        else
            out += "no log lines" + after + (build_is_live(run.status) ? " yet" : "");
        return out + note;
    }
    const std::string steps = steps_line(tail.steps);
    const std::size_t fixed = util::char_count(head) + util::char_count(steps) + util::char_count(note);
    const std::size_t budget = std::min(kMostLineChars, fixed >= kAnswerChars ? 0 : kAnswerChars - fixed);
    const std::vector<Shown> chosen = tail.lines.empty() ? std::vector<Shown>{} : choose(tail.lines, budget);

    const std::string filter = trimmed_filter(asked);
    const std::string shown_filter = util::one_line(filter, 60);
    std::string out = head;
    out += fmt::format("log: {} read{}", counted(tail.received, "line", "lines"), after);
    if (!filter.empty())
        out += fmt::format(", {} in steps matching `{}`", group_digits(static_cast<std::int64_t>(tail.kept)),
                           shown_filter);
    if (!chosen.empty())
        out += fmt::format("; the last {} (sequence {}–{}; ! = stderr)", chosen.size(), chosen.front().sequence,
                           tail.lines.back().sequence);
    out += "\n" + steps;
    if (chosen.empty() && !filter.empty()) out += "no lines from a step matching `" + shown_filter + "`\n";
    const std::string* group = nullptr;
    for (const Shown& line : chosen) {
        if (!line.group.empty() && (group == nullptr || *group != line.group)) out += "── " + line.group + "\n";
        group = line.group.empty() ? nullptr : &line.group;
        out += line.text + "\n";
    }
    if (chosen.size() < tail.lines.size())
        out += fmt::format("({} earlier lines kept back to stay short — ask for a smaller `tail` or one `step`)\n",
                           tail.lines.size() - chosen.size());
    return out + note.substr(1);
}

Answer read_build_log(const KilnorApi& api, const base::json::Value& args) {
    if (auto id = util::args::req_uuid(args, "id"); !id) return refused(id.error());
    kilnor::LogTailOptions asked;
    auto tail = util::args::opt_u64(args, "tail", kDefaultTail, kMostTail);
    if (!tail) return refused(tail.error());
    asked.tail = static_cast<std::size_t>(std::max<std::uint64_t>(*tail, 1));
    auto step = arg_str_capped(args, "step", kMostStepChars);
    if (!step) return refused(step.error());
    if (*step && given(**step)) asked.step = std::move(**step);
    auto after = util::args::opt_u64(args, "after", 0,
                                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!after) return refused(after.error());
    asked.after = static_cast<std::int64_t>(*after);
    asked.duration = api.settings.log_wait;
    asked.idle = api.settings.log_slice;
    asked.max_bytes = kLogBytes;

    auto build = asked_build(api, args);
    if (!build) return std::unexpected(std::move(build).error());
    if (!given(build->run.id)) build->run.id = build->id;
    const auto nothing = [&] {
        kilnor::LogTail empty;
        empty.end = {TailEnd::Kind::NothingSent, {}};
        empty.last_sequence = asked.after;
        return empty;
    };
    kilnor::LogTail read;
    if (platform::text::equal_ignoring_ascii_case(base::trim(build->run.status), "queued") && asked.after == 0) {
        read = nothing();
    } else {
        auto got = kilnor::log_tail_thread(kilnor::KilnorApi{.base_url = api.url(""), .token = api.token},
                                           build->repo, build->id, asked);
        if (got) read = std::move(*got);
        else if (is_timeout(got.error())) read = nothing();
        else return std::unexpected(note_error(std::move(got).error(), "the log of build " + build->id));
    }
    return render_build_log(build->run, read, asked, build->repo, api.clock);
}

} // namespace tallowin::plugins::kilnor_repos
