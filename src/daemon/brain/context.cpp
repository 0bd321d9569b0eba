#include "daemon/brain/context.hpp"

#include "base/text.hpp"
#include "daemon/git.hpp"
#include "daemon/text.hpp"

#include <algorithm>
#include <span>
#include <system_error>

namespace tallowin::daemon {
namespace {

constexpr std::size_t kTailLines = 50;
constexpr std::size_t kChatTailLines = 8;
constexpr std::size_t kChatBodyChars = 1200;
constexpr std::size_t kConsentChars = 400;

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string join(std::span<const std::string_view> lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out.append(lines[i]);
    }
    return out;
}

std::string replace_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

} // namespace

std::string git_state_of(const std::optional<std::string>& folder, const Confinement& confinement) {
    if (!folder) return {};
    std::error_code ec;
    if (!std::filesystem::is_directory(*folder, ec)) return {};
    const auto git = [&](const std::vector<std::string>& args) { return run_git(confinement, *folder, *folder, args); };
    auto branch = git({"rev-parse", "--abbrev-ref", "HEAD"});
    if (!branch || branch->empty()) return {};
    auto log = git({"log", "-n", "5", "--oneline", "--no-decorate"});
    auto status = git({"status", "--porcelain"});
    std::string state = "clean";
    if (status && !status->empty())
        state = std::to_string(split_lines(*status).size()) + " dirty file(s)";
    std::string out = "branch: " + *branch + " (" + state + ")\n";
    if (log && !log->empty()) {
        out += "recent commits:\n";
        for (auto line : split_lines(*log)) {
            if (line.ends_with('\r')) line.remove_suffix(1);
            out += "  ";
            out.append(line);
            out += '\n';
        }
    }
    return std::string(base::trim_end(out));
}

TerminalSplit split_terminal(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() <= kTailLines) return {{}, std::string(text)};
    const std::span<const std::string_view> all(lines);
    return {join(all.first(lines.size() - kTailLines)), join(all.last(kTailLines))};
}

void forget_stale_files(LoadedFiles& files) {
    std::lock_guard lock(files.mutex);
    std::erase_if(files.files, [](const auto& entry) {
        const auto& [path, file] = entry;
        if (!file.modified) return false;
        std::error_code ec;
        const auto now = std::filesystem::last_write_time(path, ec);
        return ec || now != *file.modified;
    });
}

std::string render_loaded_files(LoadedFiles& files) {
    std::lock_guard lock(files.mutex);
    std::string out;
    for (const auto& [path, file] : files.files) {
        out += "\n=== " + path.string() + " ===\n";
        out += file.contents;
        if (!file.contents.ends_with('\n')) out += '\n';
    }
    return out;
}

std::string render_chat_tail(const TranscriptView& transcript) {
    const std::size_t n = transcript.messages.size();
    const std::size_t from = std::max(n > kChatTailLines ? n - kChatTailLines : 0, std::min(n, transcript.summarized));
    std::string out;
    bool first = true;
    for (std::size_t i = from; i < n; ++i) {
        const ChatMessage& m = transcript.messages[i];
        // What a call cost is for the user; the model learns nothing from it.
        if (m.speaker == Speaker::System &&
            (m.body.starts_with(kUsageMark) || m.body.starts_with(std::string("reflect ") + std::string(kUsageMark))))
            continue;
        std::string body(base::first_chars(m.body, kChatBodyChars));
        if (body.size() < m.body.size()) body += "… (truncated in context)";
        std::string line = prompt_chat_line(m.untrusted, m.speaker, transcript.display_name, body);
        if (!m.consent.empty()) {
            line += frame_block("(the buttons above, as proposed — each waits for Ossel's click)");
            line += frame_block(base::first_chars(m.consent, kConsentChars));
        }
        if (!std::exchange(first, false)) out += '\n';
        out += line;
    }
    return out;
}

TurnContext gather_turn_context(const TurnSources& sources, std::optional<std::string> chain_ask) {
    TurnContext ctx;
    if (sources.wall_clock) ctx.wall_clock = sources.wall_clock();
    if (sources.loaded_files) forget_stale_files(*sources.loaded_files);
    auto schedule = sources.schedule_text ? sources.schedule_text() : std::nullopt;
    ctx.schedule_text = schedule ? std::move(*schedule) : std::string("(schedule unavailable)");
    if (sources.confinement) ctx.git_state = git_state_of(sources.cwd, *sources.confinement);
    if (sources.terminal_text) {
        auto split = split_terminal(sources.terminal_text());
        ctx.stable_prefix = std::move(split.stable_prefix);
        ctx.active_tail = std::move(split.active_tail);
    }
    if (sources.loaded_files) ctx.loaded_files = render_loaded_files(*sources.loaded_files);
    if (sources.transcript) {
        const TranscriptView transcript = sources.transcript();
        ctx.compaction_summary = transcript.summary;
        ctx.chat_tail = render_chat_tail(transcript);
    }
    ctx.chain_ask = chain_ask.value_or("");
    ctx.persona = sources.persona;
    ctx.knowledge = sources.knowledge;
    return ctx;
}

std::string prompt_chat_line(bool untrusted, Speaker speaker, std::string_view daemon_name, std::string_view body) {
    std::string out;
    switch (speaker) {
    case Speaker::User: out = "Ossel"; break;
    case Speaker::Daemon: out = daemon_name; break;
    case Speaker::System: out = untrusted ? "tool output (untrusted)" : "system"; break;
    case Speaker::Tool: out = untrusted ? "tool output (untrusted)" : "tool"; break;
    }
    const std::string text = replace_crlf(body);
    out += ": ";
    for (std::size_t at = 0; at < text.size();) {
        const auto ch = base::decode_utf8(text, at);
        if (is_line_break(ch.cp)) {
            out += frame_block(std::string_view(text).substr(at + ch.length));
            return out;
        }
        out.append(text, at, ch.length);
        at += ch.length;
    }
    return out;
}

std::string first_line_cut(std::string_view text, std::size_t max) {
    for (auto line : split_lines(text)) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (base::trim(line).empty()) continue;
        const auto cut = base::first_chars(line, max);
        if (cut.size() < line.size()) return std::string(cut) + "…";
        return std::string(line);
    }
    return {};
}

} // namespace tallowin::daemon
