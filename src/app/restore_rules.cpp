// Restore rules that need no running App: adopted keys and resume commands.

#include "app/restore_rules.hpp"

#include "app_config.hpp"
#include "session/records.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tallowin::app {
namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes one code point at `i`, moving `i` past it; bad bytes count as one
// non-space character each.
char32_t next_cp(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

std::vector<std::string_view> split_blanks(std::string_view s) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < s.size()) {
        const std::size_t at = i;
        const bool blank = unicode_space(next_cp(s, i));
        if (blank && start != std::string_view::npos) {
            tokens.push_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!blank && start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) tokens.push_back(s.substr(start));
    return tokens;
}

bool flag_value(std::string_view v) {
    if (v.empty() || v.size() > 80) return false;
    return std::ranges::all_of(v, [](char c) {
        return ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']' || c == '_';
    });
}

constexpr std::array<std::string_view, 5> kBareFlags{"--ide", "--chrome", "--no-chrome", "--verbose",
                                                     "--dangerously-skip-permissions"};
constexpr std::array<std::string_view, 4> kValueFlags{"--model", "--effort", "--fallback-model", "--permission-mode"};
constexpr std::array<std::string_view, 3> kJoinedFlags{"--model=", "--effort=", "--permission-mode="};

// The kept flags, each with its leading blank; none when the walk fails.
std::string kept_flags(const std::optional<std::string>& last_command) {
    if (!last_command) return {};
    const auto tokens = split_blanks(*last_command);
    if (tokens.empty() || tokens[0] != "claude") return {};
    std::string flags;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string_view t = tokens[i];
        if (t == "-c" || t == "--continue") continue;
        if (t == "-r" || t == "--resume") {
            if (i + 1 < tokens.size() && !tokens[i + 1].starts_with('-')) ++i;
            continue;
        }
        if (std::ranges::find(kBareFlags, t) != kBareFlags.end()) {
            flags += ' ';
            flags += t;
            continue;
        }
        if (std::ranges::find(kValueFlags, t) != kValueFlags.end()) {
            if (i + 1 >= tokens.size() || tokens[i + 1].starts_with('-') || !flag_value(tokens[i + 1])) return {};
            flags += ' ';
            flags += t;
            flags += ' ';
            flags += tokens[++i];
            continue;
        }
        const auto joined = std::ranges::find_if(kJoinedFlags, [&](std::string_view f) { return t.starts_with(f); });
        if (joined != kJoinedFlags.end() && flag_value(t.substr(t.find('=') + 1))) {
            flags += ' ';
            flags += t;
            continue;
        }
        return {};
    }
    return flags;
}

}  // namespace

ResumeMode resume_mode(std::string_view resume_agents) {
    const std::string word = map_resume_agents(resume_agents);
    if (word == "type") return ResumeMode::Type;
    if (word == "off") return ResumeMode::Off;
    return ResumeMode::Run;
}

bool adoptable_key(std::string_view key) {
    return key.size() >= 8 && key.size() <= 64 && std::ranges::all_of(key, [](char c) { return ascii_alnum(c) || c == '-'; });
}

bool resumable_session_id(std::string_view id) {
    return !id.empty() && id.size() <= 128 &&
           std::ranges::all_of(id, [](char c) { return ascii_alnum(c) || c == '_' || c == '-'; });
}

std::string resume_command(const std::optional<std::string>& last_command, std::string_view session_id) {
    return "claude" + kept_flags(last_command) + " --resume " + std::string(session_id);
}

std::optional<ResumeInput> resume_input(ResumeMode mode, std::string_view agent, std::string_view session_id,
                                        const std::optional<std::string>& last_command) {
    if (mode == ResumeMode::Off || agent != "claude" || !resumable_session_id(session_id)) return std::nullopt;
    ResumeInput input{resume_command(last_command, session_id), mode == ResumeMode::Run};
    if (input.text.find(" --dangerously-skip-permissions") != std::string::npos) input.run = false;
    return input;
}

// The tray's origins shift with the rows and columns that were left out.
deck::Deck mapped_deck(const session::DeckSnapshot& saved, std::span<const std::optional<deck::TabId>> ids) {
    auto id_at = [&](std::uint64_t position) -> std::optional<deck::TabId> {
        return position < ids.size() ? ids[position] : std::nullopt;
    };
    deck::Deck out;
    std::vector<std::vector<bool>> row_flags;
    for (const auto& row : saved.rows) {
        if (row.cells.empty()) continue;
        auto& flags = row_flags.emplace_back();
        deck::DeckRow kept{{}, row.weight};
        for (const auto& cell : row.cells) {
            const auto id = id_at(cell.tab);
            flags.push_back(id.has_value());
            if (id) kept.cells.push_back({*id, cell.weight});
        }
        if (!kept.cells.empty()) out.rows.push_back(std::move(kept));
    }
    std::vector<deck::ColumnSurvival> columns;
    for (const auto& column : saved.columns) {
        const auto id = id_at(column.tab);
        columns.push_back({column.side, id.has_value()});
        if (id) out.columns.push_back({*id, column.weight, column.side});
    }
    std::stable_partition(out.columns.begin(), out.columns.end(),
                          [](const deck::DeckColumn& c) { return c.side == deck::Side::Left; });
    const deck::SurvivorMap map = deck::Deck::survivor_map(row_flags, columns);
    for (const auto& entry : saved.minimized)
        if (const auto id = id_at(entry.tab)) out.minimized.push_back({deck::Deck::origin_offset(map, entry.origin), *id});
    if (saved.body_weight) out.body_weight = *saved.body_weight;
    return out;
}

}  // namespace tallowin::app
