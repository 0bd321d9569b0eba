/*
 * Loads and saves the persona file and swaps in a newly drafted persona. Adoption runs under the
 * state's lock in a fixed order: read the old card, back it up, write the new card, then change
 * the snapshot and save it. A failure up to the writing of the card stops the adoption with the
 * snapshot untouched; a failed save of the snapshot is only logged. The callbacks run after the
 * lock is released, both on success and on failure.
 */
#include "daemon/persona.hpp"
#include "daemon/log_targets.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <ctime>
#include <fmt/format.h>

namespace tallowin::daemon {
namespace {

// 1 MiB; a larger persona.json counts as unreadable and is set aside.
constexpr std::size_t kMaxPersonaBytes = 1 << 20;

// Used for persona.json, for daemon.md and for its backups, so a backup is as private as the card
// it was copied from.
constexpr base::WriteOptions kPrivate = base::kPrivateFile;

std::string local_stamp(std::chrono::system_clock::time_point now) {
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // The variant that fills the caller's own struct, since adoption may run on a separate thread.
    // In that struct years count from 1900 and months from 0, hence the + 1900 and + 1 below.
    localtime_r(&secs, &local);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

// The pointer leads into the caller's traits, so writing through it changes them. Names must match
// exactly, including case; any other name gives null.
float* trait_named(PersonalityVector& traits, std::string_view name) {
    const std::pair<std::string_view, float PersonalityVector::*> kTraits[] = {
        {"helpful", &PersonalityVector::helpful},       {"blunt", &PersonalityVector::blunt},
        {"curious", &PersonalityVector::curious},       {"perfectionist", &PersonalityVector::perfectionist},
        {"playful", &PersonalityVector::playful},       {"focus", &PersonalityVector::focus},
        {"confidence", &PersonalityVector::confidence}, {"urgency", &PersonalityVector::urgency},
        {"frustration", &PersonalityVector::frustration},
    };
    for (const auto& [trait, member] : kTraits)
        if (trait == name) return &(traits.*member);
    return nullptr;
}

void clamp_all(PersonalityVector& traits) {
    // A new trait has to be added both here and in trait_named: without the first it is never
    // clamped, without the second a draft cannot set it.
    for (float* t : {&traits.helpful, &traits.blunt, &traits.curious, &traits.perfectionist, &traits.playful,
                     &traits.focus, &traits.confidence, &traits.urgency, &traits.frustration})
        *t = clamp_trait(*t);
}

// "daemon.md.bak-<stamp>", or "-2", "-3"… after it when a backup of that
// second exists: two adoptions in one second keep both old cards.
std::filesystem::path free_backup_name(const std::filesystem::path& card, const std::string& stamp) {
    std::filesystem::path first = card;
    // Replaces the "md" extension with "md.bak-" and the stamp, so the card's full name stays
    // readable in the backup's name.
    first.replace_extension("md.bak-" + stamp);
    std::filesystem::path candidate = first;
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as a taken
    // name. Each try starts again from the first name, giving "-3" rather than "-2-3".
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)); ++n)
        candidate = first.string() + "-" + std::to_string(n);
    return candidate;
}

} // namespace

base::Result<std::string> read_daemon_md(const std::filesystem::path& file) {
    // Errors are passed on with their code; adopt_persona relies on that to tell a missing card
    // from an unreadable one.
    return base::read_file(file, kMaxDaemonMdBytes);
}

base::Result<void> save_persona(const PersonaSnapshot& persona, const std::filesystem::path& file) {
    return base::write_file_atomic(file, persona_text(persona), kPrivate);
}

PersonaSnapshot load_persona(const std::filesystem::path& file) {
    PersonaSnapshot persona;
    auto text = base::read_file(file, kMaxPersonaBytes);
    if (text) {
        // Setting the file aside has to come before the save further down, which writes to the
        // same name and would replace what was there.
        if (auto read = read_persona_text(*text)) persona = *std::move(read);
        else (void)base::set_aside_unreadable(file);
    } else if (text.error().code != base::kNotFound) {
        (void)base::set_aside_unreadable(file);
    }
    // The load succeeds even when this save fails, so callers always get a persona they can use.
    if (persona.revision == 0) (void)save_persona(persona, file);
    return persona;
}

void adopt_persona(PersonaState& state, const DraftedPersona& draft, const ChatRecorder& record,
                   std::chrono::system_clock::time_point now, const ShowAdopted& show) {
    // Declared outside the locked block because the closing message and `show` need them once the
    // lock is gone.
    bool backed_up = false;
    std::uint64_t revision = 0;
    {
        // The lock the diary lines of daemon.md are added under: an append
        // never reads the old card and writes it back over the new one.
        std::unique_lock lock(state.mutex);
        auto old_card = read_daemon_md(state.daemon_md);
        // A missing card is no failure: a first adoption has nothing to back up and goes on.
        if (!old_card && old_card.error().code != base::kNotFound) {
            // Released before reporting, so a recorder that takes the same mutex does not block on
            // it.
            lock.unlock();
            // Replacing a card we could not read would lose it without a backup.
            base::log::warn(kDaemonLog, "daemon :: persona adopt aborted — daemon.md unreadable: {}", old_card.error().message);
            record(Speaker::System, "✗ persona adopt aborted — couldn't read daemon.md: " + old_card.error().message);
            return;
        }
        if (old_card && base::valid_utf8(*old_card) && !base::trim(*old_card).empty()) {
            const auto backup = free_backup_name(state.daemon_md, local_stamp(now));
            // The old card has to be on disk under its new name before daemon.md is written; if
            // that fails, the card stays as it was.
            if (auto saved = base::write_file_atomic(backup, *old_card, kPrivate); !saved) {
                lock.unlock();
                base::log::warn(kDaemonLog, "daemon :: persona adopt aborted — backup failed: {}", saved.error().message);
                record(Speaker::System,
                       "✗ persona adopt aborted — couldn't back up daemon.md: " + saved.error().message);
                return;
            }
            backed_up = true;
        }
        if (auto written = base::write_file_atomic(state.daemon_md, draft.identity, kPrivate); !written) {
            lock.unlock();
            base::log::warn(kDaemonLog, "daemon :: persona adopt failed to write daemon.md: {}", written.error().message);
            record(Speaker::System, "✗ persona adopt failed writing daemon.md: " + written.error().message);
            return;
        }
        PersonaSnapshot& persona = state.snapshot;
        persona.name = draft.name;
        // Only the traits named in the draft change; the others keep the value they had.
        for (const auto& [name, value] : draft.traits) {
            if (float* trait = trait_named(persona.traits, name)) *trait = clamp_trait(value);
            else base::log::debug(kDaemonLog, "daemon :: persona adopt: unknown trait `{}`", name);
        }
        // Also brings into range the traits the draft did not mention.
        clamp_all(persona.traits);
        // Copied while the lock is held, so `show` gets the revision of this adoption even if
        // another one follows at once.
        revision = ++persona.revision;
        if (auto saved = save_persona(persona, state.persona_json); !saved)
            base::log::warn(kDaemonLog, "daemon :: persona adopt failed to save persona.json: {}", saved.error().message);
    }
    // `show` may be empty, and calling an empty std::function throws. `record` is called without
    // such a test, so callers must supply one.
    if (show) show(draft.name, revision);
    record(Speaker::System, fmt::format("persona adopted: {} — identity card replaced ({})", draft.name,
                                        backed_up ? "old card backed up" : "no earlier card to back up"));
}

std::jthread start_adoption(PersonaState& state, DraftedPersona draft, ChatRecorder record, ShowAdopted show) {
    // The thread refers to `state`, which must outlive it, and owns the rest. The destructor of
    // std::jthread joins, so dropping the returned thread at once waits for the adoption to end.
    // The time for the backup's name is taken when the thread runs.
    return std::jthread([&state, draft = std::move(draft), record = std::move(record), show = std::move(show)] {
        adopt_persona(state, draft, record, std::chrono::system_clock::now(), show);
    });
}

} // namespace tallowin::daemon
