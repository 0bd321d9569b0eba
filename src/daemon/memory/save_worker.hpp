#pragma once
// Saving a memory the operator approved: the memory gate judges it, the
// salience floor filters it, the knowledge handle keeps it, and the outcome
// comes back as a Tool line in the chat and as a tool result.

#include "daemon/daemon.hpp"
#include "daemon/memory/knowledge.hpp"
#include "daemon/turn/gate_parse.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tallowin::daemon {

struct MemorySaveJob {
    WorkerHandles handles;
    std::string kind_text; // as the brain wrote it
    std::string body;
    std::vector<std::string> tags;
    std::string title; // of the approved call, for the tool result
    std::shared_ptr<Guarded<std::string>> terminal_context;
    std::shared_ptr<Gate> gate;
    std::shared_ptr<Knowledge> knowledge;
    float salience_floor = 0.35f;
};

struct MemorySaveOutcome {
    std::string text;
    bool saved = false;
};

// The decision and the text: "⨯ skipped …", "✓ saved …" or "✗ save …".
[[nodiscard]] MemorySaveOutcome decide_memory_save(Knowledge& knowledge, std::string_view kind_text,
                                                   std::string body, std::vector<std::string> tags,
                                                   const gate::MemoryVerdict& verdict, float floor);

// The body of the "daemon-mem-gate" thread.
void save_memory_worker(MemorySaveJob job);

} // namespace tallowin::daemon
