#include "zemlar-workload/trap_notes.hpp"

#include "zemlar-workload/logging.hpp"
#include "zemlar-workload/machine_output.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/text.hpp"

#include <algorithm>

namespace zemlar_workload {

namespace {

constexpr std::string_view kTrapLogTarget = "zemlar_workload::machine";
constexpr size_t kTitleChars = 512;
constexpr size_t kFrameChars = 120;

} // namespace

std::string trap_note(const std::optional<TrapRecord>& trap, std::span<const uint8_t> output) {
    const std::string_view title = trap ? std::string_view(trap->message) : std::string_view("the machine stopped");
    std::string note = "trap: ";
    note += base::first_chars(title, kTitleChars);
    note += '\n';

    std::string frames;
    if (trap && !trap->frames.empty()) {
        frames = "backtrace:\n";
        for (const std::string& line : trap->frames) {
            frames += "  ";
            frames += base::first_chars(line, kFrameChars);
            frames += '\n';
        }
    }

    const size_t used = note.size() + frames.size() + 9;
    const size_t room = used >= kTrapNoteBytes ? 0 : kTrapNoteBytes - used;
    const size_t take = std::min(room, output.size());
    std::string said =
        base::lossy_utf8(std::string_view(reinterpret_cast<const char*>(output.data()) + (output.size() - take), take));
    // Replacement characters are longer than the bytes they stand for.
    size_t drop = 0;
    while (said.size() - drop > room)
        drop += base::decode_utf8(said, drop).length;
    said.erase(0, drop);

    if (!said.empty()) {
        note += "stderr:\n";
        note += said;
        if (!said.ends_with('\n')) note += '\n';
    }
    note += frames;
    if (note.size() > kTrapNoteBytes) note.resize(kTrapNoteBytes);
    return note;
}

std::optional<KvError> leave_boot_note(KvNamespace& disk, const BootNoteRules& rules, BootKind kind) {
    const BootCount next = rules.next_boot_count(disk.get(kBootNoteKey), kind);
    const std::string text = rules.boot_note(kind, next.count, next.lost);
    if (auto wrote = disk.set(kBootNoteKey, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        !wrote)
        return std::move(wrote).error();
    return std::nullopt;
}

std::vector<uint8_t> MachineInstance::stderr_tail() const {
    return console ? console->snapshot() : std::vector<uint8_t>{};
}

void MachineInstance::leave_trap_notes() {
    if (!dead) return;
    RunHost& run = host();
    if (!run.kv) return;
    KvNamespace& disk = *run.kv;

    if (boot_notes) {
        const BootNoteRead previous = disk.get(kBootNoteKey);
        const BootCount next = boot_notes->next_boot_count(previous, BootKind::Trap);
        const std::string text = boot_notes->boot_note(BootKind::Trap, next.count, next.lost);
        auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        if (auto wrote = disk.set(kBootNoteKey, bytes); !wrote)
            logging::write_record(base::log::Level::Debug, kTrapLogTarget,
                                  "a machine trapped and the note for its next boot could not be left",
                                  {{"error", wrote.error().display()}});
    }

    const std::vector<uint8_t> said = stderr_tail();
    const std::string note = trap_note(trap, said);
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(note.data()), note.size());
    if (auto wrote = disk.set(kBootTrapKey, bytes); !wrote)
        logging::write_record(base::log::Level::Debug, kTrapLogTarget,
                              "a machine trapped and what it said could not be left for its next boot",
                              {{"error", wrote.error().display()}});
}

} // namespace zemlar_workload
