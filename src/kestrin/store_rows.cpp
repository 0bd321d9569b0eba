#include "kestrin/store_rows.hpp"

#include "kestrin/verbs/catalog.hpp"

#include "kestrin-runtime/bundle.hpp"
#include "platform/helpers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tallowin::kestrin {
namespace {

using kestrin_runtime::Capability;

enum class Line : std::uint8_t { None, Does, NotYet };
struct CapabilityWords {
    std::string_view words;
    Line line;
};
// By capability, in capability order. Host calls speak for themselves.
constexpr std::array<CapabilityWords, kestrin_runtime::kCapabilityCount> kCapabilityWords{{
    {"", Line::None},
    {"shows pictures", Line::Does},
    {"reads keyboard input", Line::Does},
    {"reads mouse / touch", Line::Does},
    {"reads a gamepad", Line::Does},
    {"plays sound", Line::NotYet},
    {"uses randomness", Line::Does},
    {"reads the clock", Line::Does},
    {"remembers small data", Line::Does},
    {"saves files", Line::NotYet},
    {"acts in other apps on your behalf", Line::None},
    {"runs cheat-proof rules on the server", Line::NotYet},
    {"syncs live with others", Line::Does},
    {"asks the AI a question (with consent)", Line::NotYet},
    {"posts a message", Line::NotYet},
    {"sends you a notification", Line::Does},
    {"opens links", Line::NotYet},
    {"updates its own card", Line::Does},
}};

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::optional<CatalogScope> scope_of(const InstallRecord& record) {
    if (record.scope == scope_word(CatalogScope::Workspace)) return CatalogScope::Workspace;
    if (record.scope == scope_word(CatalogScope::Public)) return CatalogScope::Public;
    return std::nullopt;
}

const Listed* listed(const std::optional<CatalogListing>& list) {
    return list ? std::get_if<Listed>(&list->result) : nullptr;
}

std::string_view last_part(std::string_view repository) {
    const auto slash = repository.rfind('/');
    return slash == std::string_view::npos ? repository : repository.substr(slash + 1);
}

std::optional<SectionStatus> status_of(const std::optional<CatalogListing>& list, CatalogScope scope,
                                       bool has_installed) {
    const std::string_view noun = scope == CatalogScope::Workspace ? "your Meridel's kestrins" : "the public kestrins";
    if (!list) return SectionStatus{"looking…", std::nullopt, {}};
    return std::visit(
        [&](const auto& result) -> std::optional<SectionStatus> {
            using T = std::decay_t<decltype(result)>;
            if constexpr (std::is_same_v<T, NotSignedIn>) {
                if (result.reason == 2)
                    return SectionStatus{fmt::format("Choose a Meridel in settings to see {}.", noun), "settings…",
                                         OpenAccountSettings{}};
                if (result.reason == 1)
                    return SectionStatus{fmt::format("Sign in to obrix to see {}.", noun), "sign in…",
                                         OpenAccountSettings{}};
                return SectionStatus{"Reading your sign-in…", std::nullopt, {}};
            } else if constexpr (std::is_same_v<T, Unreachable>) {
                return SectionStatus{
                    fmt::format("tallowin can't reach {} yet. They'll show up here once it can.", noun),
                    std::nullopt,
                    {}};
            } else if constexpr (std::is_same_v<T, NotOffered>) {
                return SectionStatus{"There are no public kestrins here yet.", std::nullopt, {}};
            } else if constexpr (std::is_same_v<T, ListFailed>) {
                return SectionStatus{verbs::clean_text(result.sentence, 200), "try again", RefreshCatalogs{}};
            } else {
                if (!result.entries.empty() || has_installed) return std::nullopt;
                return SectionStatus{scope == CatalogScope::Public ? "Nothing here yet."
                                                                   : "Nothing has been published to your Meridel yet.",
                                     std::nullopt,
                                     {}};
            }
        },
        list->result);
}

bool installed_in(const InstalledKestrin& kestrin, CatalogScope scope) { return scope_of(kestrin.record) == scope; }

} // namespace

std::vector<IncludedKestrin> included_kestrins(std::span<const BuiltinKestrin> table) {
    std::vector<IncludedKestrin> out;
    for (const BuiltinKestrin& entry : table) {
        auto manifest = kestrin_runtime::Manifest::from_json(entry.manifest);
        if (!manifest || !manifest->validate().empty()) continue;
        out.push_back({entry.slug, std::move(*manifest)});
    }
    return out;
}

std::string join_with_and(std::span<const std::string> texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += i + 1 == texts.size() ? " and " : ", ";
        out += texts[i];
    }
    return out;
}

PermissionLines permission_lines(const kestrin_runtime::Manifest& manifest) {
    std::vector<std::string> does, not_yet;
    const std::vector<Capability> set = manifest.capability_set();
    for (const Capability c : set) {
        const CapabilityWords& words = kCapabilityWords[static_cast<std::size_t>(c)];
        if (words.line == Line::Does)
            does.emplace_back(words.words);
        else if (words.line == Line::NotYet)
            not_yet.emplace_back(words.words);
    }
    if (std::ranges::find(set, Capability::HostCall) != set.end() && manifest.host_calls)
        for (const std::string& call : *manifest.host_calls)
            if (const verbs::VerbLookup found = verbs::catalog(call); found.known)
                does.push_back(verbs::clean_text(found.text, 120));
    PermissionLines lines;
    if (!does.empty()) lines.does = fmt::format("It {}.", join_with_and(does));
    if (!not_yet.empty()) lines.not_yet = fmt::format("Not in tallowin yet: it {}.", join_with_and(not_yet));
    return lines;
}

std::string text_digest(std::string_view text) {
    return kestrin_runtime::bundle::sha256_digest(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

bool kestrin_update_available(const InstallRecord& record, std::string_view catalog_version,
                              std::string_view catalog_manifest) {
    if (!catalog_version.empty() && catalog_version != record.reference) return true;
    return !catalog_manifest.empty() && !kestrin_runtime::bundle::same_digest(text_digest(catalog_manifest), record.config_digest);
}

StoreSection catalog_section(const KestrinStoreState& state, CatalogScope scope) {
    StoreSection section;
    section.scope = scope;
    section.title = scope == CatalogScope::Workspace ? "from your Meridel" : "public";
    const std::optional<CatalogListing>& list = state.list(scope);
    const Listed* entries = listed(list);
    if (entries && !trimmed(entries->label).empty())
        section.detail = fmt::format("from {}", verbs::clean_text(trimmed(entries->label), 40));
    std::vector<const InstalledKestrin*> mine;
    for (const InstalledKestrin& k : state.installed)
        if (installed_in(k, scope)) mine.push_back(&k);
    section.status = status_of(list, scope, !mine.empty());
    if (entries)
        for (const CatalogEntry& entry : entries->entries) {
            StoreRow row;
            const auto copy = std::ranges::find_if(
                mine, [&](const InstalledKestrin* k) { return k->record.repository == entry.repository; });
            if (entry.manifest && !trimmed(entry.manifest->title).empty())
                row.title = entry.manifest->title;
            else
                row.title = std::string(last_part(entry.repository));
            row.version = entry.version;
            if (entry.manifest) {
                row.description = entry.manifest->description;
                row.manifest = &*entry.manifest;
            }
            row.repository = entry.repository;
            if (copy != mine.end()) {
                row.installed_folder = (*copy)->folder;
                row.update_available = kestrin_update_available((*copy)->record, entry.version, entry.manifest_json);
            }
            section.rows.push_back(std::move(row));
        }
    for (const InstalledKestrin* k : mine) {
        if (entries && std::ranges::any_of(entries->entries,
                                           [&](const CatalogEntry& e) { return e.repository == k->record.repository; }))
            continue;
        StoreRow row;
        row.title = k->manifest.title;
        row.version = k->record.reference;
        row.description = k->manifest.description;
        row.manifest = &k->manifest;
        row.installed_folder = k->folder;
        row.repository = k->record.repository;
        row.not_in_catalog = entries != nullptr;
        section.rows.push_back(std::move(row));
    }
    return section;
}

StoreRow included_row(const IncludedKestrin& kestrin) {
    StoreRow row;
    row.title = kestrin.manifest.title;
    row.version = kestrin.manifest.version;
    row.description = kestrin.manifest.description;
    row.manifest = &kestrin.manifest;
    return row;
}

RowLook row_look(const KestrinStoreState& state, const StoreRow& row, RowScope scope, bool built_in) {
    RowLook look;
    look.title = verbs::clean_text(row.title, 60);
    if (!row.version.empty()) look.version = verbs::clean_text(row.version, 24);
    look.update_available = row.update_available;
    if (row.description && !trimmed(*row.description).empty())
        look.description = verbs::clean_text(*row.description, 160);
    if (row.manifest) look.permissions = permission_lines(*row.manifest);
    look.not_in_catalog = row.not_in_catalog;
    if (scope != RowScope::BuiltIn && row.repository) {
        const CatalogKey key{static_cast<CatalogScope>(scope), *row.repository};
        look.installing = state.installs_in_flight.contains(key);
        if (const auto failed = state.install_failures.find(key); failed != state.install_failures.end())
            look.failure = verbs::clean_text(failed->second, 200);
    }
    look.confirming =
        row.installed_folder && state.pending_removal && same_path(*row.installed_folder, *state.pending_removal);
    if (built_in) {
        look.buttons.push_back({"open", "open it in a tile", RowPress::Open});
    } else if (look.installing) {
        // "installing…" stands alone until the pull's result.
    } else if (look.confirming) {
        look.buttons.push_back({"keep", "don't remove it", RowPress::Keep});
        look.buttons.push_back({"remove", "remove it from this computer", RowPress::Remove});
    } else if (row.installed_folder) {
        look.buttons.push_back({"remove", "remove it from this computer", RowPress::MarkRemoval});
        look.buttons.push_back({"open", "open it in a tile", RowPress::Open});
        if (row.update_available) look.buttons.push_back({"update", "get the newest version", RowPress::Install});
    } else {
        look.buttons.push_back({"install", "keep it on this computer", RowPress::Install});
    }
    return look;
}

StoreAction press_row(KestrinStoreState& state, const StoreRow& row, RowScope scope,
                      const std::optional<std::filesystem::path>& open_folder, RowPress press) {
    switch (press) {
    case RowPress::Open:
        if (open_folder) return OpenInTile{*open_folder};
        if (row.installed_folder) return OpenInTile{*row.installed_folder};
        return {};
    case RowPress::Install:
        if (scope == RowScope::BuiltIn || !row.repository) return {};
        return InstallFromCatalog{static_cast<CatalogScope>(scope), *row.repository};
    case RowPress::MarkRemoval:
        state.pending_removal = row.installed_folder;
        return {};
    case RowPress::Keep:
        state.pending_removal.reset();
        return {};
    case RowPress::Remove:
        state.pending_removal.reset();
        if (row.installed_folder) return RemoveInstalled{*row.installed_folder};
        return {};
    }
    return {};
}

bool store_escape(KestrinStoreState& state) {
    if (state.pending_removal) {
        state.pending_removal.reset();
        return false;
    }
    state.open = false;
    return true;
}

StoreEventEffect take_store_event(KestrinStoreState& state, StoreEvent event) {
    StoreEventEffect effect;
    if (auto* placed = std::get_if<BuiltinsPlaced>(&event)) {
        if (!placed->result)
            effect.warn = fmt::format("kestrins :: the included kestrins aren't on disk: {}", placed->result.error());
        else {
            if (*placed->result > 0)
                effect.info =
                    fmt::format("kestrins :: put {} file(s) of the included kestrins on disk", *placed->result);
            effect.rescan = true;
        }
    } else if (auto* list = std::get_if<InstalledList>(&event)) {
        state.installed = std::move(list->kestrins);
    } else if (auto* listing = std::get_if<CatalogListing>(&event)) {
        (listing->scope == CatalogScope::Workspace ? state.workspace_list : state.public_list) = std::move(*listing);
    } else if (auto* pulled = std::get_if<InstallFinished>(&event)) {
        CatalogKey key{pulled->scope, pulled->repository};
        state.installs_in_flight.erase(key);
        if (pulled->result)
            state.install_failures.erase(key);
        else
            state.install_failures[std::move(key)] = pulled->result.error();
        effect.rescan = true;
    } else if (auto* removed = std::get_if<RemoveFinished>(&event)) {
        if (removed->error)
            effect.warn = fmt::format("kestrins :: {} wasn't removed: {}", removed->folder, *removed->error);
        else
            effect.rescan = true;
    }
    return effect;
}

void begin_install(KestrinStoreState& state, const InstallFromCatalog& install) {
    CatalogKey key{install.scope, install.repository};
    state.install_failures.erase(key);
    state.installs_in_flight.insert(std::move(key));
}

std::size_t updates_count(const KestrinStoreState& state) {
    std::size_t count = 0;
    for (const InstalledKestrin& k : state.installed) {
        const auto scope = scope_of(k.record);
        const Listed* entries = scope ? listed(state.list(*scope)) : nullptr;
        if (!entries) continue;
        const auto entry = std::ranges::find_if(
            entries->entries, [&](const CatalogEntry& e) { return e.repository == k.record.repository; });
        if (entry != entries->entries.end() && kestrin_update_available(k.record, entry->version, entry->manifest_json))
            ++count;
    }
    return count;
}

std::vector<std::size_t> openable_rows(std::span<const kestrin_runtime::LocalKestrin> list) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!list[i].problem) out.push_back(i);
    return out;
}

std::optional<std::filesystem::path>
kestrins_window_keys(KestrinsWindowState& state, std::span<const kestrin_runtime::LocalKestrin> list, ListKeys keys) {
    const std::vector<std::size_t> rows = openable_rows(list);
    if (rows.empty()) return std::nullopt;
    const std::size_t n = rows.size();
    state.selected = std::min(state.selected, n - 1);
    if (keys.down) state.selected = (state.selected + 1) % n;
    if (keys.up) state.selected = (state.selected + n - 1) % n;
    if (keys.enter) return list[rows[state.selected]].folder;
    return std::nullopt;
}

Badge origin_badge(KestrinOrigin origin, const std::filesystem::path& folder) {
    switch (origin) {
    case KestrinOrigin::BuiltIn:
        return {"included", 11};
    case KestrinOrigin::Public:
        return {"installed", 11};
    case KestrinOrigin::Meridel:
        return {"from your Meridel", 11};
    case KestrinOrigin::Local:
        break;
    }
    return {verbs::clean_text(platform::tilde_path(folder.string()), 120), 10};
}

std::string store_button_label(std::size_t updates) {
    if (updates == 0) return "kestrin store…";
    return fmt::format("kestrin store ({} to update)…", updates);
}

std::string making_a_kestrin_line(const std::optional<std::filesystem::path>& user_folder) {
    const std::string where = user_folder ? platform::tilde_path(user_folder->string()) : "the kestrins folder";
    return fmt::format("Making a kestrin? Put its folder in {}, or drop its kestrin.json on the window, and it shows "
                       "up here.",
                       where);
}

ModalSize modal_size(float screen_width, float screen_height, float wanted_width, float wanted_height) {
    const float width = std::max(std::min(wanted_width, screen_width - 24), 240.0f);
    const float height = std::max(std::min(std::min(wanted_height, screen_height - 100), screen_height - 24), 160.0f);
    return {width, height};
}

} // namespace tallowin::kestrin
