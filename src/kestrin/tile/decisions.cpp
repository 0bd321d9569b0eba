/*
 * Turns a manifest, and the place its build came from, into a refusal, a grant or a consent ask.
 * `open` first reduces the manifest to sorted, de-duplicated asks, narrows these to what tallowin
 * supports, and then looks for a stored grant that covers both sets. When none does, it fills in
 * the sheet together with the record to keep on a yes. `covers` later compares that record field
 * by field, so the two must build the source key, title, capability names and verbs in the same
 * way.
 */
#include "kestrin/tile/decisions.hpp"

#include "kestrin/verbs/catalog.hpp"
#include "platform/helpers.hpp"

#include "base/sha256.hpp"

#include <algorithm>
#include <array>

namespace tallowin::kestrin::tile {

namespace {

using kestrin_runtime::capability_name;

// Rows are found by the enum's number, so they must stand in `Capability` order. Turning
// `supported` on widens what `granted_of` passes, and a stored grant whose `granted` list lacks
// the name then stops covering and the user is asked again.
constexpr std::array<CapabilityRow, kestrin_runtime::kCapabilityCount> kCapabilityRows{{
    {Capability::Canvas, "draws on a canvas", true, std::nullopt},
    {Capability::Image, "shows pictures", true, std::nullopt},
    {Capability::InputKeyboard, "reads keyboard input", true, std::nullopt},
    {Capability::InputPointer, "reads mouse / touch", true, std::nullopt},
    {Capability::InputGamepad, "reads a gamepad", true, "tallowin has no gamepad reader yet, so it gets nothing"},
    {Capability::Audio, "plays sound", false, std::nullopt},
    {Capability::Randomness, "uses randomness", true, std::nullopt},
    {Capability::Wallclock, "reads the clock", true, std::nullopt},
    {Capability::StorageKv, "remembers small data", true, "kept on this computer"},
    {Capability::StorageFs, "saves files", false, std::nullopt},
    {Capability::HostCall, "acts in other apps on your behalf", true, "only the requests listed below"},
    {Capability::ServerLogic, "runs cheat-proof rules on the server", false, std::nullopt},
    {Capability::Realtime, "syncs live with others", true, "between its own tiles on this computer"},
    {Capability::Ai, "asks the AI a question (with consent)", false, std::nullopt},
    {Capability::PostMessage, "posts a message", false, "a terminal has nowhere to post"},
    {Capability::Notify, "sends you a notification", true, "a line on its tile"},
    {Capability::OpenUrl, "opens links", false, std::nullopt},
    {Capability::SetEmbed, "updates its own card", true, "its tile's name"},
}};

// Changes A to Z only, whatever the locale; other bytes pass through, so "B.example" and
// "b.example" end up as one image host.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

template <class Range>
std::string joined(const Range& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

bool holds(const std::vector<std::string>& list, std::string_view item) {
    return std::ranges::find(list, item) != list.end();
}

// The stored grant lets this build run as it asks.
bool covers(const GrantRecord& grant, std::string_view key, const kestrin_runtime::Manifest& manifest,
            const KestrinAsks& asks, const GrantedAsks& granted, std::string_view title) {
    // The key is compared as text, so "/k//hello" does not match a grant for "/k/hello". Version
    // and digest play no part, which lets a rebuild with the same asks run.
    if (grant.source != key || grant.slug != manifest.slug) return false;
    std::vector<Capability> kept;
    // A stored name that no longer parses is dropped: it covers nothing, but does not spoil the
    // rest of the grant.
    for (const std::string& name : grant.capabilities)
        if (auto c = kestrin_runtime::parse_capability(name)) kept.push_back(*c);
    // The asks need only be a subset of the grant, so a build that asks for less than before is
    // still covered.
    for (Capability c : asks.capabilities)
        if (std::ranges::find(kept, c) == kept.end()) return false;
    for (const std::string& call : asks.host_calls)
        if (!holds(grant.host_calls, call)) return false;
    for (const std::string& host : asks.image_hosts)
        if (!holds(grant.image_hosts, host)) return false;
    if (grant.title != title) return false;
    // Checked apart from the asked names: a capability agreed to while unsupported is missing from
    // `granted`, so once it gains support the user is asked again.
    for (Capability c : granted.capabilities)
        if (!holds(grant.granted, capability_name(c))) return false;
    for (const std::string& verb : kestrin_verbs::walk_grants(granted.host_calls))
        if (!holds(grant.granted_verbs, verb)) return false;
    return true;
}

std::string origin_sentence_of(const KestrinSource& source) {
    if (const auto* folder = std::get_if<FolderSource>(&source)) return std::string(origin_sentence(folder->origin));
    return "from your workspace";
}

std::string from_of(const KestrinSource& source) {
    if (const auto* folder = std::get_if<FolderSource>(&source)) {
        if (folder->origin != KestrinOrigin::Local) return {};
        return verbs::clean_text(platform::tilde_path(folder->path.string()), 300);
    }
    // Only a workspace is left here; a third kind of source would make `std::get` throw.
    return verbs::clean_text(std::get<WorkspaceSource>(source).name, 300);
}

} // namespace

std::string source_key(const KestrinSource& source) {
    if (const auto* folder = std::get_if<FolderSource>(&source)) return "folder:" + folder->path.string();
    return "host:" + std::get<WorkspaceSource>(source).name;
}

// Sets sort the entries and drop repeats, so reordering a manifest's lists changes neither the
// digest nor the grant. A missing list counts as an empty one.
KestrinAsks asks_of(const kestrin_runtime::Manifest& manifest) {
    KestrinAsks asks;
    asks.capabilities = manifest.capability_set();
    if (manifest.host_calls) asks.host_calls.insert(manifest.host_calls->begin(), manifest.host_calls->end());
    if (manifest.image_hosts)
        for (const std::string& host : *manifest.image_hosts) asks.image_hosts.insert(ascii_lower(host));
    return asks;
}

bool GrantedAsks::has(Capability c) const { return std::ranges::find(capabilities, c) != capabilities.end(); }

GrantedAsks granted_of(const KestrinAsks& asks) {
    GrantedAsks granted;
    for (Capability c : asks.capabilities)
        if (capability_row(c).supported) granted.capabilities.push_back(c);
    // Host calls listed without the HOST_CALL capability are still shown on the sheet, but the
    // running build gets none.
    if (std::ranges::find(asks.capabilities, Capability::HostCall) != asks.capabilities.end())
        granted.host_calls = asks.host_calls;
    return granted;
}

const CapabilityRow& capability_row(Capability c) { return kCapabilityRows[static_cast<std::size_t>(c)]; }

// The digest covers these exact bytes, so a changed label, order or line end gives the same asks
// another digest.
std::string consent_text(const KestrinAsks& asks) {
    std::vector<std::string_view> names;
    for (Capability c : asks.capabilities) names.push_back(capability_name(c));
    return "kestrin-consent/1\ncapabilities:" + joined(names) + "\nhostCalls:" + joined(asks.host_calls) +
           "\nimageHosts:" + joined(asks.image_hosts) + "\n";
}

OpenOutcome open(std::span<const GrantRecord> grants, const KestrinSource& source,
                 const kestrin_runtime::Manifest& manifest) {
    // Comes before the search, so no stored grant can make a build that needs a server run here.
    if (manifest.needs_server()) return Refused{std::string(kServerRefusal)};
    const std::string key = source_key(source);
    const KestrinAsks asks = asks_of(manifest);
    const GrantedAsks granted = granted_of(asks);
    const std::string title = verbs::clean_text(manifest.title, 60);
    // A stale grant is passed over and the search goes on. The result carries the asks worked out
    // now, not the lists in the record.
    for (const GrantRecord& grant : grants)
        if (covers(grant, key, manifest, asks, granted, title)) return Granted{granted};

    auto ask = std::make_shared<ConsentAsk>();
    ask->title = title;
    ask->version = verbs::clean_text(manifest.version, 24);
    ask->origin = origin_sentence_of(source);
    ask->from = from_of(source);
    // An author made up of control characters cleans to nothing and is left unset.
    if (manifest.author)
        if (std::string author = verbs::clean_text(*manifest.author, 60); !author.empty()) ask->author = author;
    for (Capability c : asks.capabilities) ask->capability_rows.push_back(capability_row(c));
    for (const std::string& call : asks.host_calls) {
        const verbs::VerbLookup found = verbs::catalog(call);
        ask->host_call_rows.push_back({call, verbs::clean_text(found.text, 200), found.known});
    }
    ask->asks = granted;
    GrantRecord& grant = ask->grant;
    grant.source = key;
    grant.slug = manifest.slug;
    grant.digest = "sha256:" + base::hex(base::sha256(consent_text(asks)));
    for (Capability c : asks.capabilities) grant.capabilities.emplace_back(capability_name(c));
    grant.host_calls.assign(asks.host_calls.begin(), asks.host_calls.end());
    grant.image_hosts.assign(asks.image_hosts.begin(), asks.image_hosts.end());
    for (Capability c : granted.capabilities) grant.granted.emplace_back(capability_name(c));
    const std::set<std::string> verbs = kestrin_verbs::walk_grants(granted.host_calls);
    grant.granted_verbs.assign(verbs.begin(), verbs.end());
    grant.title = title;
    return Ask{std::move(ask)};
}

} // namespace tallowin::kestrin::tile
