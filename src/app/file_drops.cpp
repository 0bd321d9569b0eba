// What a dropped file or folder opens, and the editor's command line for it.

#include "app/file_drops.hpp"

#include "base/text.hpp"
#include "cli.hpp"
#include "platform/helpers.hpp"
#include "viewer/doc.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace tallowin::app::drops {

Opens opens_for(const std::filesystem::path& path, bool is_folder) {
    if (is_folder) return Opens::Shell;
    const std::string e = viewer::file_ending(path);
    if (viewer::is_picture_ext(e) || viewer::is_markdown_ext(e)) return Opens::Viewer;
    return Opens::Editor;
}

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !base::valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::string editor_command(std::string_view configured, const EnvLookup& env) {
    if (const std::string_view c = base::trim(configured); !c.empty()) return std::string(c);
    for (const char* name : {"EDITOR", "VISUAL"}) {
        if (auto v = env(name)) {
            if (const std::string_view t = base::trim(*v); !t.empty()) return std::string(t);
        }
    }
    return std::string(cli::kFallbackEditor);
}

base::Result<std::string> editor_line(std::string_view editor, const std::filesystem::path& path, bool powershell) {
    const std::string p = path.string();
    for (unsigned char c : p)
        if (c < 0x20 || c == 0x7f)
            return base::fail(fmt::format("the name `{}` holds control characters; it is not typed into a shell",
                                          base::first_chars(p, 200)));
    return fmt::format("{} {}", editor, platform::quote_path_for_shell(powershell, p));
}

} // namespace tallowin::app::drops
