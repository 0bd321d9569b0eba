#include "daemon/tools/files.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "daemon/config.hpp"
#include "daemon/turn/titles.hpp"
#include "platform/private_file.hpp"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

namespace tallowin::daemon::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClipMarker = "\n… [clipped — re-read with read_file if you need more]";

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
    return out;
}

// The longest prefix of at most `cap` bytes that ends on a whole character.
std::string_view utf8_prefix(std::string_view text, std::size_t cap) {
    if (text.size() <= cap) return text;
    std::size_t end = cap;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// At most the first MiB of a regular file; never a device or a pipe.
base::Result<std::string> read_text(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) return base::fail(ec.message());
    if (!fs::is_regular_file(status)) return base::fail("not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) return base::fail(std::error_code(errno, std::generic_category()).message());
    std::string text(kReadCap + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const bool clipped = text.size() > kReadCap;
    if (clipped) text.resize(utf8_prefix(text, kReadCap).size()); // never half a character
    if (!base::valid_utf8(text)) return base::fail("stream did not contain valid UTF-8");
    if (clipped) text += "\n[clipped at 1 MiB]";
    return text;
}

void remember(LoadedFiles& loaded, const fs::path& path, std::string_view text) {
    std::lock_guard lock(loaded.mutex);
    std::error_code ec;
    LoadedFile entry;
    if (auto t = fs::last_write_time(path, ec); !ec) entry.modified = t;
    entry.contents = std::string(utf8_prefix(text, kLoadedTextCap));
    if (text.size() > kLoadedTextCap) entry.contents += kClipMarker;
    entry.loaded_at = std::chrono::system_clock::now();
    loaded.files[path] = std::move(entry);
    auto total = [&] {
        std::size_t sum = 0;
        for (const auto& [_, f] : loaded.files) sum += f.contents.size();
        return sum;
    };
    while (loaded.files.size() > kLoadedEntries || total() > kLoadedTotal) {
        auto oldest = loaded.files.begin();
        for (auto it = loaded.files.begin(); it != loaded.files.end(); ++it)
            if (it->second.loaded_at < oldest->second.loaded_at) oldest = it;
        loaded.files.erase(oldest);
    }
}

} // namespace

ToolOutcome read_file(const ReadFile& call, LoadedFiles* loaded) {
    const auto paths = merge_unique(call.path, call.paths);
    if (paths.empty()) return {"read_file: no path(s) provided", false};
    std::vector<std::string> items;
    std::uint64_t total = 0;
    bool ok = true;
    for (const auto& shown : paths) {
        const fs::path path = expand_home_path(shown);
        auto text = read_text(path);
        if (!text) {
            items.push_back(fmt::format("── {} ──\nERROR: {}", shown, text.error().message));
            ok = false;
            continue;
        }
        total += text->size();
        items.push_back(fmt::format("── {} ({} bytes) ──\n{}", shown, text->size(), *text));
        if (loaded) remember(*loaded, path, *text);
    }
    const std::string header = paths.size() == 1 ? fmt::format("read {} ({} bytes)", paths[0], total)
                                                 : fmt::format("read {} files ({} bytes total)", paths.size(), total);
    return {header + "\n\n" + join(items, "\n\n"), ok};
}

ToolOutcome write_file(const WriteFile& call) {
    std::vector<FileWrite> writes;
    if (call.path && !call.contents && !call.path->empty())
        return {fmt::format("write_file: `path` set without `contents` (path={}) — supply both, or use the `files` "
                            "array",
                            *call.path),
                false};
    if (call.path && call.contents && !call.path->empty()) writes.push_back({*call.path, *call.contents});
    if (call.files)
        for (const auto& f : *call.files)
            if (!f.path.empty()) writes.push_back(f);
    if (writes.empty()) return {"write_file: no path/contents provided", false};
    std::vector<std::string> items;
    std::uint64_t total = 0;
    bool ok = true;
    for (const auto& w : writes) {
        const fs::path path = expand_home_path(w.path);
        std::error_code ec;
        if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
        if (ec) {
            items.push_back(fmt::format("✗ mkdir {}: {}", path.parent_path().string(), ec.message()));
            ok = false;
            continue;
        }
        // Old contents or new, never a file cut short; a linked file is
        // replaced where it lies and the link stays; a new file gets the
        // mode any program of the user's would give it.
        fs::path target = path;
        if (fs::is_symlink(fs::symlink_status(path, ec)))
            if (auto resolved = fs::weakly_canonical(path, ec); !ec) target = std::move(resolved);
        if (auto written = base::write_file_atomic(target, w.contents, {.mode = platform::ordinary_file_mode()});
            !written) {
            items.push_back(fmt::format("✗ {} : {}", w.path, written.error().message));
            ok = false;
            continue;
        }
        total += w.contents.size();
        items.push_back(fmt::format("✓ {} ({} bytes)", w.path, w.contents.size()));
    }
    const std::string header = writes.size() == 1
                                   ? fmt::format("wrote {} ({} bytes)", writes[0].path, total)
                                   : fmt::format("wrote {} files ({} bytes total)", writes.size(), total);
    return {header + "\n" + join(items, "\n"), ok};
}

ToolOutcome delete_file(const DeleteFile& call) {
    const auto paths = merge_unique(call.path, call.paths);
    if (paths.empty()) return {"delete_file: no path(s) provided", false};
    std::vector<std::string> items;
    std::size_t removed = 0;
    bool ok = true;
    for (const auto& shown : paths) {
        const fs::path path = expand_home_path(shown);
        std::error_code ec;
        const auto status = fs::symlink_status(path, ec);
        if (!ec && !fs::exists(status)) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        if (!ec) fs::remove(path, ec); // a folder only when empty; a link itself, never its target
        if (ec) {
            items.push_back(fmt::format("✗ {} : {}", shown, ec.message()));
            ok = false;
            continue;
        }
        ++removed;
        items.push_back(fmt::format("✓ {}", shown));
    }
    const std::string header = paths.size() == 1 ? fmt::format("deleted {}", paths[0])
                                                 : fmt::format("deleted {}/{} entries", removed, paths.size());
    return {header + "\n" + join(items, "\n"), ok};
}

} // namespace tallowin::daemon::tools
