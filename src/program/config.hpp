#pragma once
// config.toml: where it is, the health check and write guard, the section
// writer over an atomic file write, and the environment-override lookup.
//
// The write guard: a settings file found broken at any moment of this run
// (unreadable, a TOML error, or an [app] that is not a table) is not written
// again during the run, even after the user repairs it, so that what the user
// fixed is kept. A file the user deletes is written afresh.

#include "base/error.hpp"
#include "base/toml.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowin::config {

namespace fs = std::filesystem;

// The parsed form of config.toml: a table whose keys stay sorted.
using ConfigDocument = base::toml::Table;

// Error codes of this module (besides the plain I/O errors of the file helpers).
inline constexpr std::string_view kInvalidData = "invalid_data";
inline constexpr std::string_view kNotFound = "not_found";

// TALLOWIN_<key>, else TARNIXTTY_<key>; a value that is not valid UTF-8 counts
// as absent. Returned as it is: not trimmed, possibly empty.
[[nodiscard]] std::optional<std::string> env_override(std::string_view key);

// paths::config_dir() / "config.toml", or none.
[[nodiscard]] std::optional<fs::path> file_path();

// Nothing when the file is fine or missing; otherwise the reason ("could not be
// read (…)", "has a mistake in it (…)", "has an [app] that is not a section"),
// after recording the path as unreadable.
[[nodiscard]] std::optional<std::string> check_file(const fs::path& path);
std::string mark_unreadable(const fs::path& path, std::string reason);
// Records any stored file found unusable in this run; true only the first
// time, so that its reader reports it once.
[[nodiscard]] bool note_unreadable(const fs::path& path);
[[nodiscard]] bool unreadable_at_start(const fs::path& path);

// A settings file as a reader sees it: nothing when there is no path or the
// file is missing, unreadable or broken.
[[nodiscard]] std::optional<ConfigDocument> read_document(const std::optional<fs::path>& file);

// Reads a settings file for a write, applying the write guard. A missing file
// gives an empty document (and forgets that the path was broken).
[[nodiscard]] base::Result<ConfigDocument> load_document(const fs::path& path);
// Sets `key` to a text value, replacing what it held.
void insert_key(ConfigDocument& table, std::string_view key, std::string_view text);
// A present, non-empty text sets the key; otherwise the key is removed if there.
void set_or_remove_key(ConfigDocument& table, std::string_view key, std::optional<std::string_view> text);
// An "invalid data" error carrying the TOML writer's own message.
[[nodiscard]] base::Error toml_error(std::string_view message);

// Replaces the top-level entry `name` of config.toml with `section` and writes
// the whole file; returns the path written. Fails with "no config dir
// available" without a configuration folder, and with the guard's sentences.
[[nodiscard]] base::Result<fs::path> write_section(std::string_view name, base::toml::Table section);
// The same for a top-level text entry (the `theme` key).
[[nodiscard]] base::Result<fs::path> write_text(std::string_view name, std::string text);
// write_section on a given file, for callers and tests that know the path.
[[nodiscard]] base::Result<fs::path> write_section_at(const fs::path& file, std::string_view name,
                                                      base::toml::Table section);
// Like write_section, but the keys of `section` go into the table already in
// the file, so keys the user wrote by hand (and keys this program reads but
// does not write) survive; the keys named in `drop` are removed. An entry
// that is not a table is replaced. With `defaults`, a key whose value is its
// default there stays out unless the file's table already holds it, so a
// hand-written file keeps only what the user set or changed.
[[nodiscard]] base::Result<fs::path> merge_section(std::string_view name, base::toml::Table section,
                                                   std::span<const std::string_view> drop = {},
                                                   const base::toml::Table* defaults = nullptr);
[[nodiscard]] base::Result<fs::path> merge_section_at(const fs::path& file, std::string_view name,
                                                      base::toml::Table section,
                                                      std::span<const std::string_view> drop = {},
                                                      const base::toml::Table* defaults = nullptr);
// The same change on a document in hand.
void merge_into(ConfigDocument& doc, std::string_view name, base::toml::Table section,
                std::span<const std::string_view> drop = {}, const base::toml::Table* defaults = nullptr);

// The entries of `after` whose values differ from those of `before` (a
// whole number counts the same as an integer or a float), or that `before`
// lacks: what a save must write to record a change and nothing more.
[[nodiscard]] base::toml::Table changed_entries(const base::toml::Table& before, const base::toml::Table& after);

// The double that a float's shortest text reads as: 0.6f is written 0.6, not
// 0.6000000238418579, and reads back as the same float.
[[nodiscard]] double float_for_file(float value);

// One read-modify-write of config.toml, the only way it is written: loads it
// under the write guard, lets `edit` change the document (its error stops the
// write), and writes it back: only the lines of the keys that changed are
// rewritten or added, so the owner's comments, blank lines, order and spelling
// stay. A change the layout cannot take in place is refused with a sentence
// that says so, and the file stays as it was; only a new or empty file is
// written whole. A file its owner made read-only stays as it was too.
// Edits wait for each other, in this process and in others (an advisory lock
// on ".config.toml.lock" beside the file), and each reads the file afresh, so
// none undoes another.
using DocumentEdit = std::function<base::Result<void>(ConfigDocument&)>;
[[nodiscard]] base::Result<fs::path> edit_document_at(const fs::path& file, const DocumentEdit& edit);
// The file of a configuration folder for a write; "no config dir available" without one.
[[nodiscard]] base::Result<fs::path> file_for_write(const std::optional<fs::path>& config_dir);

// Writes through ".<name>.<pid>.<counter>.<8 hex>.tmp" in the same folder,
// flushed to disk, then renamed over `path`; the file is never left half
// written. It keeps its mode, or is left 0600 when `make_private` (it holds
// API keys, or an older build left it readable by all); a new one is 0600. A
// file its owner made read-only is not written: "the settings file is
// read-only". When `path` is a symbolic link, the file it leads to is
// replaced, in its own folder, and the link stays.
[[nodiscard]] base::Result<void> write_file(const fs::path& path, std::string_view bytes, bool make_private);

// [machines] auto_update; true unless the file says the boolean false.
[[nodiscard]] bool machines_auto_update();
[[nodiscard]] bool machines_auto_update_at(const std::optional<fs::path>& file);

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
// Trims white space, drops every leading "#", and takes exactly six hex digits.
[[nodiscard]] std::optional<Rgb> parse_hex_color(std::string_view text);

// The two public package mirrors machines may reach when nothing else is set.
[[nodiscard]] std::string default_machine_sites();
// [app] machine_sites, or the default; a reason text when the file is broken.
[[nodiscard]] base::Result<std::string> read_machine_sites();
[[nodiscard]] base::Result<std::string> read_machine_sites_at(const std::optional<fs::path>& file);

} // namespace tallowin::config
