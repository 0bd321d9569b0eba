#include "tab/titles.hpp"

#include "base/text.hpp"
#include "platform/helpers.hpp"

#include <fmt/format.h>
#include <vector>

namespace tallowin::tab {

std::string display_title(const std::optional<std::string>& user_title, std::string_view title,
                          const std::optional<std::string>& cwd) {
    if (user_title) return *user_title;
    if (title.empty()) return cwd ? short_cwd_label(*cwd) : std::string("shell");
    if (!cwd) return std::string(title);
    std::string label = short_cwd_label(*cwd);
    if (title.find(label) != std::string_view::npos || title.find(*cwd) != std::string_view::npos)
        return std::string(title);
    return fmt::format("{}  \u00b7  {}", title, label);
}

std::string short_cwd_label(std::string_view path) {
    const std::string p = platform::tilde_path(path);
    std::vector<std::string_view> pieces;
    std::string_view rest = p;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        if (!piece.empty()) pieces.push_back(piece);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (pieces.size() < 3) return p;
    const std::string_view prefix = p.starts_with('~') ? "~/\u2026/" : "/\u2026/";
    return fmt::format("{}{}/{}", prefix, pieces[pieces.size() - 2], pieces.back());
}

bool is_escape_residue(std::string_view command) {
    std::string_view s = base::trim(command);
    if (s.empty()) return true;
    while (!s.empty()) {
        if (s.front() != '[') return false;
        std::size_t i = 1;
        while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
        if (i >= s.size()) return false;
        const char end = s[i];
        const bool letter = (end >= 'a' && end <= 'z') || (end >= 'A' && end <= 'Z');
        if (!letter && end != '~') return false;
        s.remove_prefix(i + 1);
    }
    return true;
}

std::string without_controls(std::string_view command) {
    std::string out;
    out.reserve(command.size());
    std::size_t i = 0;
    while (i < command.size()) {
        const auto lead = static_cast<unsigned char>(command[i]);
        const std::size_t len = lead < 0x80           ? 1
                                : (lead >> 5) == 0x6  ? 2
                                : (lead >> 4) == 0xE  ? 3
                                : (lead >> 3) == 0x1E ? 4
                                                      : 0;
        if (len == 0 || i + len > command.size() || !base::valid_utf8(command.substr(i, len))) {
            ++i;  // not text: dropped
            continue;
        }
        const bool c0 = len == 1 && (lead < 0x20 || lead == 0x7F);
        const bool c1 = len == 2 && lead == 0xC2 && static_cast<unsigned char>(command[i + 1]) < 0xA0;
        if (!c0 && !c1) out.append(command.substr(i, len));
        i += len;
    }
    return out;
}

}  // namespace tallowin::tab

namespace tallowin::scrollback {

std::string earlier_marker(const std::optional<session::SavedTime>& saved_at) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string label;
    if (saved_at)
        label = fmt::format(" \u00b7 {} {} {:02}:{:02}", kMonths[saved_at->month - 1], saved_at->day, saved_at->hour,
                            saved_at->minute);
    return fmt::format("\x1b[0m\x1b[2m\u2500\u2500 earlier{} \u2500\u2500\x1b[0m\r\n", label);
}

}  // namespace tallowin::scrollback
