#pragma once
// What the kestrin store window and the kestrins window show and what their
// controls do, without drawing: the store's sections and rows, the buttons a
// row offers, its plain-words permission lines, the two-click removal mark,
// and the kestrins window's keyboard highlight and badges. The views draw
// these; the frame keeps the states and carries out the actions.

#include "kestrin/catalog/access.hpp"
#include "kestrin/host/builtins.hpp"
#include "kestrin/host/origin.hpp"
#include "kestrin/host/records.hpp"
#include "kestrin/host/store_thread.hpp"

#include "kestrin-runtime/local_source.hpp"
#include "kestrin-runtime/manifest.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tallowin::kestrin {

// (scope, repository): one kestrin of one catalog.
using CatalogKey = std::pair<CatalogScope, std::string>;

struct KestrinStoreState {
    // As the store thread last sent it.
    std::vector<InstalledKestrin> installed;
    // The installed kestrin whose "remove" was clicked once.
    std::optional<std::filesystem::path> pending_removal;
    std::optional<CatalogListing> workspace_list;
    std::optional<CatalogListing> public_list;
    std::map<CatalogKey, std::string> install_failures;
    std::set<CatalogKey> installs_in_flight;
    bool open = false;

    [[nodiscard]] const std::optional<CatalogListing>& list(CatalogScope scope) const {
        return scope == CatalogScope::Workspace ? workspace_list : public_list;
    }
};

struct KestrinsWindowState {
    bool open = false;
    // Among the rows that can be opened.
    std::size_t selected = 0;
    // The room typed to open a kestrin in; empty for the one it used last.
    std::string room;
    // Why the typed room can't be used, until it is changed.
    std::optional<std::string> room_problem;
};

// A built-in kestrin whose manifest reads and passes its checks.
struct IncludedKestrin {
    std::string_view name;
    kestrin_runtime::Manifest manifest;
};
// In the table's order; the others are left out without a word.
[[nodiscard]] std::vector<IncludedKestrin> included_kestrins(std::span<const BuiltinKestrin> table);

// Built-in rows are never looked up in the catalog maps.
enum class RowScope : std::uint8_t { Workspace = 0, Public = 1, BuiltIn = 2 };

struct StoreRow {
    std::string title;
    std::string version;
    std::optional<std::string> description;
    const kestrin_runtime::Manifest* manifest = nullptr;
    std::optional<std::filesystem::path> installed_folder;
    std::optional<std::string> repository;
    bool update_available = false;
    bool not_in_catalog = false;
};

struct OpenInTile {
    std::filesystem::path folder;
    friend bool operator==(const OpenInTile&, const OpenInTile&) = default;
};
struct InstallFromCatalog {
    CatalogScope scope = CatalogScope::Public;
    std::string repository;
    friend bool operator==(const InstallFromCatalog&, const InstallFromCatalog&) = default;
};
struct RemoveInstalled {
    std::filesystem::path folder;
    friend bool operator==(const RemoveInstalled&, const RemoveInstalled&) = default;
};
struct OpenAccountSettings {
    friend bool operator==(const OpenAccountSettings&, const OpenAccountSettings&) = default;
};
struct RefreshCatalogs {
    friend bool operator==(const RefreshCatalogs&, const RefreshCatalogs&) = default;
};
// One a frame; a later click replaces an earlier one.
using StoreAction =
    std::variant<std::monostate, OpenInTile, InstallFromCatalog, RemoveInstalled, OpenAccountSettings, RefreshCatalogs>;

// "a", "a and b", "a, b and c".
[[nodiscard]] std::string join_with_and(std::span<const std::string> texts);

// "It reads keyboard input and remembers small data." and "Not in tallowin
// yet: it opens links.": what it does, and what it asks for that tallowin
// does not offer yet.
struct PermissionLines {
    std::optional<std::string> does;
    std::optional<std::string> not_yet;
    friend bool operator==(const PermissionLines&, const PermissionLines&) = default;
};
[[nodiscard]] PermissionLines permission_lines(const kestrin_runtime::Manifest& manifest);

// "sha256:" and the lower-case hex SHA-256 of the text.
[[nodiscard]] std::string text_digest(std::string_view text);
// The catalog has something newer than the installed copy: another version,
// or a manifest whose digest differs from the record's (letter case aside).
[[nodiscard]] bool kestrin_update_available(const InstallRecord& record, std::string_view catalog_version,
                                            std::string_view catalog_manifest);

// The line under a catalog section's title when there is no list to show.
struct SectionStatus {
    std::string text;
    std::optional<std::string_view> button; // "sign in…", "settings…" or "try again"
    StoreAction on_click;
};

struct StoreSection {
    CatalogScope scope = CatalogScope::Public;
    std::string_view title;
    std::optional<std::string> detail; // "from <label>"
    std::optional<SectionStatus> status;
    std::vector<StoreRow> rows; // catalog rows, then installed rows
};
// A catalog section's rows borrow from `state`.
[[nodiscard]] StoreSection catalog_section(const KestrinStoreState& state, CatalogScope scope);
[[nodiscard]] StoreRow included_row(const IncludedKestrin& kestrin);

// What a row's buttons do, the first being drawn rightmost.
enum class RowPress : std::uint8_t { Open, Install, MarkRemoval, Keep, Remove };
struct RowButton {
    std::string_view label;
    std::string_view hover;
    RowPress press;
};

struct RowLook {
    std::string title;   // cleaned
    std::string version; // cleaned, may be empty
    bool update_available = false;
    std::optional<std::string> description;
    PermissionLines permissions;
    bool not_in_catalog = false;
    bool confirming = false; // the removal warning shows
    std::optional<std::string> failure;
    bool installing = false; // "installing…" in place of the buttons
    std::vector<RowButton> buttons;
};
inline constexpr std::string_view kRemovalWarning =
    "Its tiles close. What it saved stays on this computer, for if you install it again.";
inline constexpr std::string_view kLeftTheCatalog = "It isn't in the catalog any more; your copy keeps working.";

// What a row shows; a built-in row offers "open" alone.
[[nodiscard]] RowLook row_look(const KestrinStoreState& state, const StoreRow& row, RowScope scope, bool built_in);
// A button pressed: the removal mark moved or cleared, and the action;
// `open_folder` is a built-in row's folder.
[[nodiscard]] StoreAction press_row(KestrinStoreState& state, const StoreRow& row, RowScope scope,
                                    const std::optional<std::filesystem::path>& open_folder, RowPress press);

// Escape in the store window: a waiting removal is forgotten first; else the
// window closes. True when it closed.
bool store_escape(KestrinStoreState& state);

// What the frame does after a store event reached the state.
struct StoreEventEffect {
    bool rescan = false; // the local source looks through its folders again
    std::optional<std::string> info;
    std::optional<std::string> warn;
};
[[nodiscard]] StoreEventEffect take_store_event(KestrinStoreState& state, StoreEvent event);
// The install asked for: its old failure forgotten, the row "installing…".
void begin_install(KestrinStoreState& state, const InstallFromCatalog& install);

// Installed kestrins the listed catalog of their scope has an update for.
[[nodiscard]] std::size_t updates_count(const KestrinStoreState& state);

// The kestrins window.
// Indexes of the rows without a problem, in order.
[[nodiscard]] std::vector<std::size_t> openable_rows(std::span<const kestrin_runtime::LocalKestrin> list);
struct ListKeys {
    bool down = false;
    bool up = false;
    bool enter = false;
};
// Clamps and moves the highlight (wrapping); the folder Enter opens.
[[nodiscard]] std::optional<std::filesystem::path>
kestrins_window_keys(KestrinsWindowState& state, std::span<const kestrin_runtime::LocalKestrin> list, ListKeys keys);

struct Badge {
    std::string text;
    float size = 11;
};
[[nodiscard]] Badge origin_badge(KestrinOrigin origin, const std::filesystem::path& folder);
// "kestrin store…" or "kestrin store (2 to update)…".
[[nodiscard]] std::string store_button_label(std::size_t updates);
// Where a kestrin of the user's own goes.
[[nodiscard]] std::string making_a_kestrin_line(const std::optional<std::filesystem::path>& user_folder);

// A modal window's size in points: the wanted size held to the screen less 24
// and to at least 240 × 160; the height is at most the screen's less 100.
struct ModalSize {
    float width = 0;
    float height = 0;
    friend bool operator==(const ModalSize&, const ModalSize&) = default;
};
[[nodiscard]] ModalSize modal_size(float screen_width, float screen_height, float wanted_width, float wanted_height);
inline constexpr float kStoreWidth = 680, kStoreHeight = 600;
inline constexpr float kKestrinsWidth = 620, kKestrinsHeight = 480;

} // namespace tallowin::kestrin
