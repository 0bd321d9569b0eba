#include "daemon/tools/memory_tools.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/brain/chat_line.hpp"
#include "daemon/memory/knowledge.hpp"
#include "daemon/memory/recall.hpp"
#include "daemon/persona.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace tallowin::daemon::tools {
namespace {

constexpr std::uint64_t kMaxSearchLimit = 50;

std::string joined_lines(const std::vector<MemoryRecord>& records) {
    std::string out;
    for (const auto& line : knowledge::hit_lines(records)) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

ToolOutcome listed(const std::vector<MemoryRecord>& records, std::string_view query, bool untrusted) {
    if (records.empty()) return {fmt::format("no memories matched '{}'", query), true, untrusted};
    return {fmt::format("{} hit(s) for '{}':\n{}", records.size(), query, joined_lines(records)), true, untrusted};
}

} // namespace

ToolOutcome save_memory(Knowledge* knowledge, const SaveMemory& call) {
    MemoryRecord record = MemoryRecord::fresh(call.memory_kind, call.tags, call.body);
    if (!knowledge) return {fmt::format("save memory: {}", kNotConfigured), false};
    const MemoryKind kind = record.kind;
    const auto kept = knowledge->remember(std::move(record));
    return {
        fmt::format("saved {} memory{}", kind_text(kind), kept ? std::string() : kept_until_close_note(kept.error())),
        true};
}

ToolOutcome search_memory(Knowledge* knowledge, const SearchMemory& call) {
    const std::string_view query = base::trim(call.query);
    if (query.empty()) {
        if (!knowledge) return listed({}, call.query, false);
        return listed(knowledge->recent(static_cast<std::size_t>(call.k)), call.query, false);
    }
    if (!knowledge) return {fmt::format("search memory: {}", kNotConfigured), false};
    auto access = knowledge->require_store();
    if (!access) return {fmt::format("search memory: {}", access.error().message), false};

    KnowledgeSearchRequest request;
    request.query = std::string(query);
    request.store_ids = std::vector<std::string>{access->store_id};
    request.limit = static_cast<std::int32_t>(call.k == 0 ? 1 : std::min(call.k, kMaxSearchLimit));
    request.graph_enrich = false;
    auto hits = access->service->search(request, knowledge->timing().call_timeout);
    if (!hits) {
        const std::string error = timed_out(hits.error()) ? std::string("torvane knowledge search timed out")
                                                          : "torvane knowledge search: " + hits.error().message;
        return {fmt::format("search memory: {}", error), false};
    }

    std::vector<MemoryRecord> records;
    std::set<std::string> seen;
    bool foreign = false;
    for (const auto& hit : *hits) {
        if (records.size() >= call.k) break;
        if (hit.store_id && *hit.store_id != access->store_id)
            base::log::debug("tallowin::daemon::knowledge", "daemon knowledge :: search hit from store {}",
                             *hit.store_id);
        auto record = MemoryRecord::from_document(hit.content);
        if (!record) {
            // Text the Daemon did not write: shown, but never taken as its own words.
            foreign = true;
            record = MemoryRecord{new_uuid_v4(), utc_now(), MemoryKind::Note, {}, hit.content, std::nullopt, 0, {}};
        }
        if (!seen.insert(record->id).second) continue;
        records.push_back(std::move(*record));
    }
    return listed(records, call.query, foreign);
}

ToolOutcome adjust_traits(PersonaState* persona, const AdjustTraits& call) {
    if (!persona) return {"adjust_traits: no persona in this context", false};
    std::lock_guard lock(persona->mutex);
    auto& traits = persona->snapshot.traits;
    (void)apply_delta(traits, call.delta);
    ++persona->snapshot.revision;
    (void)save_persona(persona->snapshot, persona->persona_json);
    return {fmt::format("traits shifted ({}): helpful={:.2f} blunt={:.2f} curious={:.2f} perfectionist={:.2f} "
                        "playful={:.2f} focus={:.2f} confidence={:.2f} urgency={:.2f} frustration={:.2f}",
                        call.delta.reason, traits.helpful, traits.blunt, traits.curious, traits.perfectionist,
                        traits.playful, traits.focus, traits.confidence, traits.urgency, traits.frustration),
            true};
}

ToolOutcome update_user_model(PersonaState* persona, const UpdateUserModel& call) {
    if (!persona) return {"update_user_model: no persona in this context", false};
    std::lock_guard lock(persona->mutex);
    auto& user = persona->snapshot.user_model;
    (void)apply_delta(user, call.delta);
    ++persona->snapshot.revision;
    const Rapport rapport = rapport_of(user, persona->snapshot.traits);
    (void)save_persona(persona->snapshot, persona->persona_json);
    return {fmt::format("user model shifted ({}): patience={:.2f} detail={:.2f} explore↔goal={:.2f} energy={:.2f} "
                        "urgency={:.2f} · {}",
                        call.delta.reason, user.patience, user.detail_preference, user.exploration_vs_goal,
                        user.energy, user.urgency, rapport.fmt()),
            true};
}

ToolOutcome append_daemon_md(PersonaState* persona, const AppendDaemonMd& call) {
    if (!persona) return {"append daemon.md: no persona in this context", false};
    if (auto written = daemon_md::append_line(*persona, call.line); !written)
        return {fmt::format("append daemon.md: {}", written.error().message), false};
    return {fmt::format("noted in daemon.md: {}", call.line), true};
}

} // namespace tallowin::daemon::tools
