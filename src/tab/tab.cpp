/*
 * Builds the tabs of each kind. The factories work out a title from their payload, move the
 * payload into the one `Tab` constructor, which draws a new key and stamps the activity time, and
 * then fill in the fields that only some kinds have, such as folder and grid size. Titles are read
 * before the payload is moved, an order that has to stay. Shell tabs share `shell_tab`, whether
 * their session runs already or is handed over later.
 */
#include "tab/tab.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/helpers.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"
#include "torvane/agent_tab.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <utf8proc.h>

namespace tallowin::tab {

std::string new_key() {
    // The usual UUID text has 36 characters; without its four hyphens 32 are left.
    std::string key = base::uuid_text(platform::random_uuid_v4());
    std::erase(key, '-');
    return key;
}

// The key is new for each tab, so one kept from an earlier run can only be put in by assigning
// `key` afterwards.
Tab::Tab(std::uint64_t id_, float font_size_, Payload payload_, std::string title_)
    : payload(std::move(payload_)), id(id_), key(new_key()), title(std::move(title_)), last_activity(Clock::now()),
      font_size(font_size_) {}

Tab Tab::new_agent(std::uint64_t id, float font_size, AgentChat chat) {
    // Worked out in a statement of its own: inside the call below, `chat` might already have been
    // moved from.
    std::string title = torvane::agent_title(chat.name, chat.tag);
    return Tab(id, font_size, std::move(chat), std::move(title));
}

Tab Tab::new_kestrin(std::uint64_t id, float font_size, KestrinView view) {
    // A copy, so the view keeps its own title inside the payload.
    std::string title = view.title;
    return Tab(id, font_size, std::move(view), std::move(title));
}

Tab Tab::new_daemon(std::uint64_t id, float font_size, DaemonView view, std::string_view daemon_name) {
    std::string title = daemon_name.empty() ? std::string() : assistant_title(daemon_name);
    return Tab(id, font_size, std::move(view), std::move(title));
}

namespace {

Tab shell_tab(std::uint64_t id, float font_size, pty::Pty&& session, const std::optional<std::string>& folder,
              const std::optional<std::filesystem::path>& home) {
    std::optional<std::string> cwd = folder;
    // A home path may hold bytes that are not UTF-8, and `cwd` is text. With neither folder nor
    // home, `cwd` stays unset.
    if (!cwd && home) cwd = platform::text::to_valid_utf8(home->string());
    Tab tab(id, font_size, std::move(session), fmt::format("shell {}", id));
    // The folder as it was asked for, even if the shell had to start elsewhere.
    tab.cwd = std::move(cwd);
    tab.grid_cols = pty::kStartCols;
    tab.grid_rows = pty::kStartRows;
    return tab;
}

} // namespace

base::Result<Tab> Tab::new_shell(std::uint64_t id, pty::Repaint gui, float font_size,
                                 const std::optional<std::string>& folder,
                                 const std::optional<std::string>& replay_command, std::size_t history_lines) {
    return new_shell(id, std::move(gui), font_size, folder, replay_command, platform::resolve_shell(), history_lines);
}

base::Result<Tab> Tab::new_shell(std::uint64_t id, pty::Repaint gui, float font_size,
                                 const std::optional<std::string>& folder,
                                 const std::optional<std::string>& replay_command, const platform::ShellCommand& shell,
                                 std::size_t history_lines) {
    // On failure the error is returned from here and no tab is made.
    auto session = TALLOWIN_TRY(pty::Pty::start_shell(std::move(gui), folder, replay_command, shell, history_lines));
    return shell_tab(id, font_size, std::move(session), folder, platform::home_env());
}

Tab Tab::awaiting_shell(std::uint64_t id, pty::Repaint gui, float font_size, const std::optional<std::string>& folder,
                        std::size_t history_lines) {
    return shell_tab(id, font_size, pty::Pty::awaiting_shell(std::move(gui), history_lines), folder,
                     platform::home_env());
}

Tab Tab::attach_console(std::uint64_t id, pty::Repaint gui, float font_size, std::unique_ptr<pty::ConsoleLink> link) {
    // The name is read while `link` is still owned here; the next statement gives it away.
    std::string title = "⌁ " + link->name();
    Tab tab(id, font_size, pty::Pty::attach_console(std::move(gui), std::move(link)), std::move(title));
    tab.grid_cols = pty::kStartCols;
    tab.grid_rows = pty::kStartRows;
    return tab;
}

Tab Tab::new_viewer(std::uint64_t id, float font_size, ViewerState viewer, std::optional<std::string> title,
                    std::optional<std::string> cwd) {
    // A path that ends in a slash has no file name and falls through to the content's title.
    if (!title && viewer.path && viewer.path->has_filename()) {
        std::string name = viewer.path->filename().string();
        // A name that is not UTF-8 is passed over as well, as the title is shown as text.
        if (base::valid_utf8(name)) title = std::move(name);
    }
    if (!title) {
        switch (viewer.content) {
        case ViewerState::Content::Image:
            title = "image";
            break;
        case ViewerState::Content::Markdown:
            title = "markdown";
            break;
        case ViewerState::Content::Text:
            title = "text";
            break;
        }
    }
    Tab tab(id, font_size, std::move(viewer), std::move(*title));
    tab.cwd = std::move(cwd);
    return tab;
}

std::string Tab::assistant_title(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(name.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        // Gives the length of the character read, or a negative number for bytes that are not
        // UTF-8.
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) { // not UTF-8: keep the byte as it is
            out += static_cast<char>(*p);
            // Steps over one byte, so the loop goes on and the next character is still read:
            // "A\xffB" becomes "a\xff" "b".
            n = 1;
        } else {
            // Four bytes hold the longest UTF-8 character. The lower-case form may differ in
            // length from the original, so input advances by `n` and output by `len`.
            utf8proc_uint8_t buf[4];
            const auto len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
            out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
        }
        p += n;
        left -= n;
    }
    return out;
}

} // namespace tallowin::tab
