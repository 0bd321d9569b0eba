#include "config.hpp"

#include "paths.hpp"
#include "platform/file_lock.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/toml_keep.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>

namespace tallowin::config {
namespace {

constexpr std::size_t kMaxReasonChars = 120;
constexpr std::uintmax_t kMaxSettingsBytes = base::toml::kMaxFileBytes;

struct UnreadableSet {
    std::mutex mutex;
    std::set<fs::path> paths; // fs::path compares component by component
};

UnreadableSet& unreadable() {
    static UnreadableSet set;
    return set;
}

base::Error invalid_data(std::string sentence) { return base::Error(std::move(sentence), std::string(kInvalidData)); }

struct ReadOutcome {
    bool missing = false;
    std::optional<std::string> text;
    std::string problem; // set when neither missing nor read
};

ReadOutcome read_settings_text(const fs::path& path) {
    auto bytes = base::read_file(path, kMaxSettingsBytes);
    if (!bytes) {
        if (bytes.error().code == base::kNotFound) return {.missing = true};
        return {.problem = bytes.error().message};
    }
    if (!base::valid_utf8(*bytes)) return {.problem = "stream did not contain valid UTF-8"};
    return {.text = std::move(*bytes)};
}

std::string first_line(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

} // namespace

std::optional<std::string> env_override(std::string_view key) {
    for (const char* prefix : {"TALLOWIN_", "TARNIXTTY_"}) {
        std::string name = prefix + std::string(key);
        if (const char* v = std::getenv(name.c_str()); v && base::valid_utf8(v)) return std::string(v);
    }
    return std::nullopt;
}

std::optional<fs::path> file_path() {
    auto dir = paths::config_dir();
    if (!dir) return std::nullopt;
    return *dir / "config.toml";
}

std::string mark_unreadable(const fs::path& path, std::string reason) {
    auto& set = unreadable();
    std::lock_guard lock(set.mutex);
    set.paths.insert(path);
    return reason;
}

bool note_unreadable(const fs::path& path) {
    auto& set = unreadable();
    std::lock_guard lock(set.mutex);
    return set.paths.insert(path).second;
}

bool unreadable_at_start(const fs::path& path) {
    auto& set = unreadable();
    std::lock_guard lock(set.mutex);
    return set.paths.contains(path);
}

namespace {

// One capped read and parse of a settings file; a reason marks it unreadable.
struct Inspected {
    bool missing = false;
    std::optional<ConfigDocument> doc; // also when [app] is not a table
    std::optional<std::string> reason;
    std::string text; // as read, with `doc`
};

Inspected inspect(const fs::path& path) {
    auto read = read_settings_text(path);
    if (read.missing) return {.missing = true};
    if (!read.text) return {.reason = mark_unreadable(path, fmt::format("could not be read ({})", read.problem))};
    auto doc = base::toml::parse(*read.text);
    if (!doc) {
        auto line = first_line(doc.error().message);
        return {.reason = mark_unreadable(
                    path, fmt::format("has a mistake in it ({})", base::first_chars(line, kMaxReasonChars)))};
    }
    Inspected out{.doc = std::move(*doc), .text = std::move(*read.text)};
    if (auto* app = out.doc->get("app"); app && !app->is_table())
        out.reason = mark_unreadable(path, "has an [app] that is not a section");
    return out;
}

} // namespace

std::optional<std::string> check_file(const fs::path& path) { return inspect(path).reason; }

std::optional<ConfigDocument> read_document(const std::optional<fs::path>& file) {
    if (!file) return std::nullopt;
    return inspect(*file).doc;
}

namespace {

struct Loaded {
    ConfigDocument doc;
    std::string text; // empty for a missing file
};

base::Result<Loaded> load_with_text(const fs::path& path) {
    auto inspected = inspect(path);
    if (inspected.reason) {
        return std::unexpected(invalid_data(fmt::format(
            "tallowin's settings file {}, so nothing is saved to it until it is fixed or moved away ({})",
            *inspected.reason, path.string())));
    }
    if (inspected.missing) {
        auto& set = unreadable();
        std::lock_guard lock(set.mutex);
        set.paths.erase(path);
        return Loaded{};
    }
    if (unreadable_at_start(path)) {
        return std::unexpected(invalid_data(fmt::format(
            "tallowin's settings file could not be read earlier and reads now, so nothing is saved to it until "
            "tallowin is started again, and what you fixed in it is kept ({})",
            path.string())));
    }
    return Loaded{std::move(*inspected.doc), std::move(inspected.text)};
}

} // namespace

base::Result<ConfigDocument> load_document(const fs::path& path) {
    auto loaded = TALLOWIN_TRY(load_with_text(path));
    return std::move(loaded.doc);
}

void insert_key(ConfigDocument& table, std::string_view key, std::string_view text) {
    table.insert_or_assign(key, std::string(text));
}

void set_or_remove_key(ConfigDocument& table, std::string_view key, std::optional<std::string_view> text) {
    if (text && !text->empty()) insert_key(table, key, *text);
    else table.erase(key);
}

base::Error toml_error(std::string_view message) { return invalid_data(std::string(message)); }

namespace {

// A settings file kept elsewhere through a symbolic link (a dotfiles folder)
// is written where the links lead, so the link stays; a loop or an unreadable
// link gives the name itself, whose read then refuses it.
fs::path through_links(const fs::path& file) {
    fs::path at = file;
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec))) return at;
        fs::path next = fs::read_symlink(at, ec);
        if (ec) return file;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return file;
}

// ".config.toml.lock" beside the file written: that file is replaced by each
// write, so a lock on it would not outlive the write.
fs::path lock_path(const fs::path& file) {
    const fs::path target = through_links(file);
    // Appended piece by piece: GCC 12 at -O3 sees overlapping copies in
    // "." + name (its bug 105329) and warnings are errors.
    std::string name = ".";
    name += target.filename().string();
    name += ".lock";
    return target.parent_path() / name;
}

// Whether the document holds a secret: an API key or token of [ai], or the
// access token of [torvane] or of a plug-in's endpoint ([plugins.<name>]).
// Such a file is left private to its owner.
bool holds_secrets(const ConfigDocument& doc) {
    const auto given = [](const ::toml::node* value) {
        const auto* text = value ? value->as_string() : nullptr;
        return text && !text->get().empty();
    };
    const auto pat_of = [](const ::toml::node& section) {
        const auto* table = section.as_table();
        return table ? table->get("pat") : nullptr;
    };
    if (const auto* ai = doc.get_as<::toml::table>("ai"))
        for (const auto& [key, value] : *ai)
            if ((key.str().ends_with("_key") || key.str().ends_with("_token")) && given(&value)) return true;
    if (const auto* torvane = doc.get("torvane"); torvane && given(pat_of(*torvane))) return true;
    if (const auto* plugins = doc.get_as<::toml::table>("plugins"))
        for (const auto& [name, section] : *plugins)
            if (given(pat_of(section))) return true;
    return false;
}

// Whether others may enter the folder: how an older build left its folders,
// whose files it left readable by all. A folder not there yet is made private.
bool open_to_others(const fs::path& folder) {
    std::error_code ec;
    const fs::perms perms = fs::status(folder, ec).permissions();
    return !ec && (perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none;
}

} // namespace

base::Result<fs::path> edit_document_at(const fs::path& file, const DocumentEdit& edit) {
    // In a private folder a mode other than the 0600 this program gives is
    // the owner's choice, and is kept; a file an older build left in a folder
    // open to others is made private along with the folder.
    const bool older_layout = open_to_others(through_links(file).parent_path());
    TALLOWIN_TRY(base::create_private_folder(file.parent_path()));
    // One edit at a time, each reading the file afresh under the locks, so
    // that no edit undoes another: the mutex orders this process's threads,
    // the file lock other processes.
    static std::mutex edits;
    std::lock_guard in_process(edits);
    const auto across_processes = TALLOWIN_TRY(platform::FileLock::wait(lock_path(file)));
    const Loaded loaded = TALLOWIN_TRY(load_with_text(file));
    ConfigDocument doc = loaded.doc;
    TALLOWIN_TRY(edit(doc));
    // Nothing changed: the file stays exactly as its owner wrote it.
    if (base::toml::same_values(doc, loaded.doc) && !loaded.text.empty()) return file;
    // The file as its owner wrote it, with only the changed keys' lines
    // rewritten. One whose layout cannot take the change is left alone
    // rather than written whole: its comments and order are its owner's.
    if (!loaded.text.empty()) {
        auto kept = base::toml::render_over(loaded.text, loaded.doc, doc);
        if (!kept)
            return std::unexpected(invalid_data(fmt::format(
                "tallowin's settings file is kept as it was, because this change cannot be written into its "
                "layout without writing the whole file anew and losing its comments ({})",
                file.string())));
        TALLOWIN_TRY(write_file(file, *kept, older_layout || holds_secrets(doc)));
        return file;
    }
    auto text = base::toml::render(doc);
    if (!text) return std::unexpected(toml_error(text.error().message));
    // What makes the file must read back as what was meant.
    auto again = base::toml::parse(*text);
    if (!again || !base::toml::same_values(*again, doc))
        return std::unexpected(invalid_data(fmt::format(
            "tallowin's settings file is kept as it was, because the new text would not read back as the "
            "settings meant ({})",
            file.string())));
    TALLOWIN_TRY(write_file(file, *text, older_layout || holds_secrets(doc)));
    return file;
}

base::Result<fs::path> file_for_write(const std::optional<fs::path>& config_dir) {
    if (!config_dir) return base::fail("no config dir available", std::string(kNotFound));
    return *config_dir / "config.toml";
}

namespace {

template <class Edit>
base::Result<fs::path> write_entry_at(const fs::path& file, Edit&& edit) {
    return edit_document_at(file, [&](ConfigDocument& doc) -> base::Result<void> {
        edit(doc);
        return {};
    });
}

base::Result<fs::path> config_file_for_write() { return file_for_write(paths::config_dir()); }

} // namespace

base::Result<fs::path> write_section_at(const fs::path& file, std::string_view name, base::toml::Table section) {
    return write_entry_at(file, [&](ConfigDocument& doc) { doc.insert_or_assign(name, std::move(section)); });
}

base::Result<fs::path> write_section(std::string_view name, base::toml::Table section) {
    fs::path file = TALLOWIN_TRY(config_file_for_write());
    return write_section_at(file, name, std::move(section));
}

namespace {

// A number written 1 in one place and 1.0 in another is the same setting.
bool same_value(const ::toml::node& a, const ::toml::node& b) {
    if (const auto* f = a.as_floating_point(); f && b.is_integer())
        return f->get() == static_cast<double>(b.as_integer()->get());
    if (const auto* f = b.as_floating_point(); f && a.is_integer())
        return f->get() == static_cast<double>(a.as_integer()->get());
    return base::toml::same_values(a, b);
}

bool whole(double value) { return std::isfinite(value) && std::abs(value) < 9.0e15 && std::trunc(value) == value; }

} // namespace

base::toml::Table changed_entries(const base::toml::Table& before, const base::toml::Table& after) {
    base::toml::Table out;
    for (auto&& [key, value] : after) {
        const ::toml::node* was = before.get(key.str());
        if (!was || !same_value(*was, value)) out.insert(key, value);
    }
    return out;
}

void merge_into(ConfigDocument& doc, std::string_view name, base::toml::Table section,
                std::span<const std::string_view> drop, const base::toml::Table* defaults) {
    auto* old = doc.get_as<base::toml::Table>(name);
    if (defaults) {
        for (auto it = section.begin(); it != section.end();) {
            const ::toml::node* fallback = defaults->get(it->first.str());
            const bool in_file = old && old->contains(it->first.str());
            if (fallback && !in_file && same_value(it->second, *fallback))
                it = section.erase(it);
            else
                ++it;
        }
        if (!old && section.empty()) return;
    }
    if (!old) {
        doc.insert_or_assign(name, std::move(section));
        old = doc.get_as<base::toml::Table>(name);
    } else {
        for (auto&& [key, value] : section) {
            // A whole number the user wrote as an integer stays one.
            const ::toml::node* was = old->get(key.str());
            if (const auto* f = value.as_floating_point(); f && was && was->is_integer() && whole(f->get())) {
                old->insert_or_assign(key, static_cast<std::int64_t>(f->get()));
                continue;
            }
            old->insert_or_assign(key, std::move(value));
        }
    }
    for (auto key : drop)
        old->erase(key);
}

base::Result<fs::path> merge_section_at(const fs::path& file, std::string_view name, base::toml::Table section,
                                        std::span<const std::string_view> drop, const base::toml::Table* defaults) {
    return write_entry_at(file, [&](ConfigDocument& doc) { merge_into(doc, name, std::move(section), drop, defaults); });
}

base::Result<fs::path> merge_section(std::string_view name, base::toml::Table section,
                                     std::span<const std::string_view> drop, const base::toml::Table* defaults) {
    fs::path file = TALLOWIN_TRY(config_file_for_write());
    return merge_section_at(file, name, std::move(section), drop, defaults);
}

double float_for_file(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    std::array<char, 64> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    double out = static_cast<double>(value);
    std::from_chars(text.data(), written.ptr, out);
    return out;
}

base::Result<fs::path> write_text(std::string_view name, std::string text) {
    fs::path file = TALLOWIN_TRY(config_file_for_write());
    return write_entry_at(file, [&](ConfigDocument& doc) { doc.insert_or_assign(name, std::move(text)); });
}

base::Result<void> write_file(const fs::path& path, std::string_view bytes, bool make_private) {
    auto written = base::write_file_atomic(through_links(path), bytes,
                                           {.private_file = make_private, .refuse_read_only = true});
    if (!written && written.error().code == base::kReadOnly)
        return base::fail("the settings file is read-only", std::string(base::kReadOnly));
    return written;
}

bool machines_auto_update() { return machines_auto_update_at(file_path()); }

bool machines_auto_update_at(const std::optional<fs::path>& file) {
    if (!file) return true;
    auto read = read_settings_text(*file);
    if (!read.text) return true;
    auto doc = base::toml::parse(*read.text);
    if (!doc) return true;
    if (auto flag = (*doc)["machines"]["auto_update"].value_exact<bool>()) return *flag;
    return true;
}

std::optional<Rgb> parse_hex_color(std::string_view text) {
    text = base::trim(text);
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    auto rgb = base::hex_rgb(text);
    if (!rgb) return std::nullopt;
    return Rgb{(*rgb)[0], (*rgb)[1], (*rgb)[2]};
}

std::string default_machine_sites() { return "deb.debian.org, dl-cdn.alpinelinux.org"; }

base::Result<std::string> read_machine_sites_at(const std::optional<fs::path>& file) {
    if (!file) return default_machine_sites();
    if (auto problem = check_file(*file)) return base::fail(*problem);
    auto read = read_settings_text(*file);
    if (read.missing) return default_machine_sites();
    if (!read.text) return base::fail(fmt::format("could not be read ({})", read.problem));
    auto doc = base::toml::parse(*read.text);
    if (!doc) return base::fail(fmt::format("has a mistake in it ({})", doc.error().message));
    const auto* app = doc->get("app");
    if (!app) return default_machine_sites();
    if (!app->is_table()) return base::fail("has an [app] that is not a section");
    const auto* sites = app->as_table()->get("machine_sites");
    if (!sites) return default_machine_sites();
    if (auto text = sites->value_exact<std::string>()) return std::string(base::trim(*text));
    return base::fail("has a machine_sites that is not text");
}

base::Result<std::string> read_machine_sites() { return read_machine_sites_at(file_path()); }

} // namespace tallowin::config
