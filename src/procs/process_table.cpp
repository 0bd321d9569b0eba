/*
 * Copies the process list into a map by process id and answers questions about parent links from
 * that copy. Names and parents stay as they were at the snapshot, whereas creation times are
 * looked up when first needed and then remembered, which is why the questions take a table that is
 * not const. foreground_child walks down from a shell and ancestors walks up from a process. Both
 * pass each link through is_descendant, because a parent id may meanwhile belong to another
 * process.
 */
#include "procs/process_table.hpp"

#include "platform/process_list.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <vector>

namespace tallowin::procs {
namespace {

// Deeper chains of same-named processes count as a running program.
constexpr int kMaxSameProgramGenerations = 24;
// A floor for the space reserved, not a limit: 300 processes reserve 896 places, 1,500 reserve
// 1,500.
constexpr std::size_t kTypicalProcessCount = 896;
constexpr std::size_t kMaxAncestors = 24;

} // namespace

ProcessTable::ProcessTable(std::unordered_map<std::uint32_t, ProcessEntry> entries, CreationTime creation_time)
    : entries_(std::move(entries)), creation_time_(std::move(creation_time)) {}

std::optional<ProcessTable> ProcessTable::snapshot(const std::filesystem::path& proc_root) {
    auto processes = platform::list_processes(proc_root);
    if (!processes) return std::nullopt;
    std::unordered_map<std::uint32_t, ProcessEntry> entries;
    entries.reserve(std::max(kTypicalProcessCount, processes->size()));
    for (auto& process : *processes) {
        // If an id is listed twice, the later entry wins.
        entries.insert_or_assign(process.pid, ProcessEntry{platform::text::ascii_lower(platform::text::to_valid_utf8(
                                                               process.name)),
                                                           process.parent_pid});
    }
    // The root is captured by value because the lookup runs later, when the argument may be gone.
    return ProcessTable(std::move(entries), [root = proc_root](std::uint32_t pid) {
        return platform::process_creation_time(pid, root);
    });
}

std::uint64_t ProcessTable::start_time(std::uint32_t pid) {
    if (auto it = start_times_.find(pid); it != start_times_.end()) return it->second;
    // Without a lookup function the time is unknown, 0. That 0 is stored like any other value, so
    // a failed lookup is not repeated.
    std::uint64_t value = creation_time_ ? creation_time_(pid) : 0;
    start_times_.insert_or_assign(pid, value);
    return value;
}

bool ProcessTable::is_descendant(std::uint32_t child, std::uint32_t parent) {
    // These tests come first because they cost no time lookup. The recorded parent id is not
    // compared here: the caller must already have taken the pair from an entry.
    if (parent == 0 || child == parent || entries_.empty() || !entries_.contains(parent)) return false;
    std::uint64_t child_time = start_time(child);
    // An unknown time on either side lets the link stand: a child's 0 is accepted outright, and a
    // parent's 0 is never above the child's time. Equal times pass too.
    return child_time == 0 || child_time >= start_time(parent);
}

bool foreground_child(ProcessTable& table, std::uint32_t shell_pid) {
    std::uint32_t parent = shell_pid;
    for (int pass = 1;; ++pass) {
        if (table.entries().empty()) return false;
        std::vector<std::uint32_t> children;
        for (const auto& [pid, entry] : table.entries())
            if (entry.parent_pid == parent && table.is_descendant(pid, parent)) children.push_back(pid);
        if (children.empty()) return false;
        // Two genuine children count as a running program whatever their names are.
        if (children.size() >= 2) return true;
        std::uint32_t child = children.front();
        auto c = table.entries().find(child);
        auto p = table.entries().find(parent);
        // An empty name cannot show that the child is the same program, so it counts as another
        // one.
        if (c == table.entries().end() || p == table.entries().end() || c->second.image_name.empty() ||
            c->second.image_name != p->second.image_name)
            return true;
        // Also what ends the loop if the entries form a circle. A 24th same-named generation gives
        // true; with 23, pass 24 finds no children and gives false above.
        if (pass == kMaxSameProgramGenerations) return true;
        parent = child;
    }
}

std::vector<std::uint32_t> ancestors(ProcessTable& table, std::uint32_t pid) {
    std::vector<std::uint32_t> out;
    std::uint32_t current = pid;
    while (out.size() < kMaxAncestors) {
        auto it = table.entries().find(current);
        if (it == table.entries().end()) break;
        const std::uint32_t parent = it->second.parent_pid;
        if (parent == pid || !table.is_descendant(current, parent)) break;
        // Catches a circle that does not include the starting process: from 5 with parents 100,
        // 101, 100 the walk ends with 100 and 101.
        if (std::ranges::find(out, parent) != out.end()) break;
        out.push_back(parent);
        current = parent;
    }
    return out;
}

} // namespace tallowin::procs
