/*
 * Works out which scopes of the owner's apps a run may use now, and lets stream messages out only
 * while that holds. `compute_reach` keeps what the grant, the catalog, the declaration and the
 * reading mode all allow; `reach_for_run` and `recheck` feed it from one snapshot of the shared
 * grant state. `stream_next` runs `recheck` before it takes a message from the queue the stream's
 * task fills, and does so with the stream's lock let go.
 */
#include "zemlar-workload/surfaces.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zemlar_workload {

namespace {

constexpr size_t kSurfaceNameMax = 32;
constexpr size_t kScopeMax = 96;

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool surface_name_ok(std::string_view name) {
    if (name.empty() || name.size() > kSurfaceNameMax || !(name.front() >= 'a' && name.front() <= 'z')) return false;
    return std::ranges::all_of(name, [](char c) { return lower_or_digit(c) || c == '-'; });
}

// Outside reading-only runs everything passes. Inside one, `all` lets any scope through and
// `by_suffix` only those such as "mail.read"; "mail.send" stays out, and with neither flag nothing
// passes.
bool mode_allows(std::string_view scope, bool reading_only, bool by_suffix, bool all) {
    if (!reading_only || all) return true;
    return by_suffix && scope.ends_with(".read");
}

// No declaration means no limit, but an empty one allows nothing.
bool declared_has(const DeclaredReach* declared, std::string_view surface, std::string_view scope) {
    if (!declared) return true;
    return std::ranges::any_of(*declared,
                               [&](const auto& pair) { return pair.first == surface && pair.second == scope; });
}

} // namespace

void SurfacesGrantState::set(Snapshot next) {
    std::vector<Watch> woken;
    {
        std::lock_guard lock(m_lock);
        // Counted on from the current epoch, so whatever the caller put in `next.epoch` is lost.
        // Carriers are compared by pointer: at epoch 4 a new carrier gives 5, while a changed
        // grant with the same carrier stays at 4.
        next.epoch = m_current.epoch + (next.carrier != m_current.carrier ? 1 : 0);
        m_current = std::move(next);
        // One pass drops the watchers whose handles are gone and takes a strong hold on the rest,
        // so a callback stays alive until it has run below even if its holder lets go meanwhile.
        std::erase_if(m_watchers, [&](const auto& w) {
            auto live = w.lock();
            if (live) woken.push_back(std::move(live));
            return !live;
        });
    }
    // `m_lock` is not recursive: a callback that calls `snapshot` would deadlock if it ran under
    // the lock.
    for (const auto& w : woken)
        (*w)();
}

SurfacesGrantState::Watch SurfacesGrantState::watch(std::function<void()> changed) {
    auto w = std::make_shared<const std::function<void()>>(std::move(changed));
    std::lock_guard lock(m_lock);
    // Only a weak reference is kept, so the caller must hold on to the returned handle or the
    // watch ends.
    m_watchers.push_back(w);
    return w;
}

// A moved-from `std::function` is left in an unspecified state, so `cancel` is swapped for null;
// otherwise the old entry's destructor could cancel the stream the new entry now owns.
SurfaceStreamEntry::SurfaceStreamEntry(SurfaceStreamEntry&& other) noexcept
    : surface(std::move(other.surface)), method(std::move(other.method)), scope(std::move(other.scope)),
      carrier(std::move(other.carrier)), state(std::move(other.state)), wake(std::move(other.wake)),
      cancel(std::exchange(other.cancel, nullptr)) {}

SurfaceStreamEntry& SurfaceStreamEntry::operator=(SurfaceStreamEntry&& other) noexcept {
    if (this != &other) {
        // The stream held so far is cancelled before its `cancel` is overwritten, or its task
        // would run on with no way to stop it from here.
        stop();
        surface = std::move(other.surface);
        method = std::move(other.method);
        scope = std::move(other.scope);
        carrier = std::move(other.carrier);
        state = std::move(other.state);
        wake = std::move(other.wake);
        cancel = std::exchange(other.cancel, nullptr);
    }
    return *this;
}

SurfaceStreamEntry::~SurfaceStreamEntry() { stop(); }

void SurfaceStreamEntry::stop() {
    // Emptied before the call, so a second `stop`, or the destructor after one, does nothing.
    if (auto c = std::exchange(cancel, nullptr)) c();
}

namespace surfaces {

obrixnet::Refusal look_refusal() {
    return obrixnet::Refusal::make("owner_denied", "a look at this machine reaches none of your apps");
}

bool is_app_name(std::string_view surface) { return surface_name_ok(surface); }

bool is_scope_of(std::string_view scope, std::string_view surface) {
    if (scope.size() > kScopeMax || !surface_name_ok(surface) || !scope.starts_with(surface)) return false;
    const std::string_view rest = scope.substr(surface.size());
    // For "mail", the scope "mail.read" leaves ".read" and passes; "mailbox.read" leaves
    // "box.read" and fails on the dot, and "mail." fails on the length.
    if (rest.size() < 2 || rest.front() != '.') return false;
    return std::ranges::all_of(rest.substr(1), [](char c) { return lower_or_digit(c) || c == '_' || c == '.'; });
}

std::vector<SurfaceReach> compute_reach(const Grant* grant, OwnerAppsProvider* apps, const DeclaredReach* declared,
                                        bool reading_only) {
    std::vector<SurfaceReach> out;
    if (!grant || !grant->is_signed || !grant->rung(RungKind::Owner) || !apps) return out;
    const auto catalog = apps->catalog(*grant);
    for (const auto& granted : grant->owner_apps) {
        // Only surfaces already in `out` are skipped, so a repeated grant entry still counts when
        // the earlier one yielded no scope.
        if (std::ranges::any_of(out, [&](const auto& r) { return r.surface == granted.surface; })) continue;
        auto entry = std::ranges::find(catalog, granted.surface, &OwnerAppEntry::surface);
        if (entry == catalog.end()) continue;
        SurfaceReach reach{.surface = granted.surface,
                           .scopes = {},
                           .reading_by_suffix = granted.reading_by_suffix && entry->reading_by_suffix,
                           .reading_all = granted.reading_all && entry->reading_all};
        for (const auto& scope : granted.scopes) {
            if (std::ranges::find(entry->scopes, scope) == entry->scopes.end()) continue;
            if (!is_scope_of(scope, granted.surface)) continue;
            if (!mode_allows(scope, reading_only, reach.reading_by_suffix, reach.reading_all)) continue;
            if (!declared_has(declared, granted.surface, scope)) continue;
            if (std::ranges::find(reach.scopes, scope) != reach.scopes.end()) continue;
            reach.scopes.push_back(scope);
        }
        // `recheck` relies on this: a surface missing from the reach means access to that app is
        // lost altogether.
        if (!reach.scopes.empty()) out.push_back(std::move(reach));
    }
    return out;
}

namespace {

std::vector<SurfaceReach> reach_with(const SurfacesRun& run, const SurfacesGrantState::Snapshot& now) {
    // Without an owner context, neither a declaration nor the reading mode narrows the grant.
    const DeclaredReach* declared = run.owner ? &run.owner->declared : nullptr;
    const bool reading_only = run.owner && run.owner->reading_only;
    // A carrier that offers its own catalogue stands in for a missing one.
    OwnerAppsProvider* apps = now.apps ? now.apps.get() : dynamic_cast<OwnerAppsProvider*>(now.carrier.get());
    return compute_reach(now.grant.grant.get(), apps, declared, reading_only);
}

} // namespace

std::vector<SurfaceReach> reach_for_run(const SurfacesRun& run) {
    if (!run.grants) return {};
    return reach_with(run, run.grants->snapshot());
}

std::optional<obrixnet::Refusal> recheck(const SurfacesRun& run, const SurfaceStreamEntry& entry) {
    // All the tests below read this one snapshot, so carrier and grant belong together. With no
    // grant state the carrier is null and the first test refuses.
    const auto now = run.grants ? run.grants->snapshot() : SurfacesGrantState::Snapshot{};
    if (!now.carrier || now.carrier != entry.carrier)
        return obrixnet::Refusal::make("owner_unreachable", "this computer stopped carrying calls to your apps");
    const Grant* grant = now.grant.grant.get();
    if (!grant || !grant->is_signed || !grant->rung(RungKind::Owner))
        return obrixnet::Refusal::make("owner_none", "this machine may not act as its owner in their apps");
    const auto reach = reach_with(run, now);
    auto surface = std::ranges::find(reach, entry.surface, &SurfaceReach::surface);
    if (surface == reach.end())
        return obrixnet::Refusal::make("owner_denied",
                                       fmt::format("this machine may no longer act as you in {}", entry.surface));
    if (std::ranges::find(surface->scopes, entry.scope) == surface->scopes.end())
        return obrixnet::Refusal::make(
            "owner_denied",
            fmt::format("what this machine may do as you in {} changed, so this answer was stopped", entry.surface));
    return std::nullopt;
}

std::expected<StreamItem, obrixnet::Refusal> stream_next(SurfacesRun& run, uint32_t handle) {
    if (run.owner && run.owner->in_look) return std::unexpected(look_refusal());
    auto found = run.streams.entries.find(handle);
    if (found == run.streams.entries.end())
        return std::unexpected(obrixnet::Refusal::make("owner_invalid", "that stream is not one of this program's"));
    SurfaceStreamEntry& entry = found->second;
    SurfaceStream& stream = *entry.state;

    bool must_check = false;
    {
        std::lock_guard lock(stream.lock);
        // A stream that has ended and been drained has nothing left to hand out, so it keeps its
        // own ending even after the grant is withdrawn.
        must_check = !stream.queue.empty() || stream.status == SurfaceStream::Status::Open;
    }
    if (must_check) {
        if (auto refused = recheck(run, entry)) {
            entry.stop();
            std::lock_guard lock(stream.lock);
            // Messages that arrived before the refusal are dropped as well, so none of them
            // reaches the guest afterwards.
            stream.closed = true;
            stream.queue.clear();
            stream.queued_bytes = 0;
            stream.status = SurfaceStream::Status::Failed;
            stream.failure = std::move(*refused);
        }
    }

    std::unique_lock lock(stream.lock);
    if (!stream.queue.empty()) {
        std::vector<uint8_t> message = std::move(stream.queue.front());
        stream.queue.pop_front();
        stream.queued_bytes -= std::min<uint64_t>(stream.queued_bytes, message.size());
        lock.unlock();
        if (entry.wake) entry.wake();
        return StreamItem{.kind = StreamItem::Kind::Message, .message = std::move(message)};
    }
    // Reached only with an empty queue: messages queued before an end or a failure come out first.
    switch (stream.status) {
    case SurfaceStream::Status::Open:
        return StreamItem{.kind = StreamItem::Kind::Pending, .message = {}};
    case SurfaceStream::Status::Finished:
        return StreamItem{.kind = StreamItem::Kind::End, .message = {}};
    case SurfaceStream::Status::Failed:
        break;
    }
    // The failure is copied, not moved out, so asking again gives the same refusal.
    return std::unexpected(stream.failure.value_or(
        obrixnet::Refusal::make("owner_unreachable", "this computer stopped carrying calls to your apps")));
}

} // namespace surfaces
} // namespace zemlar_workload
