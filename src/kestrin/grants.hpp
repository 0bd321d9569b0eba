#pragma once
// Keeping the user's yes to a kestrin: the grant joins the list (replacing one
// for the same build, and a kestrin keeps its eight newest), the whole list is
// written to grants.json, and tiles still waiting on a consent sheet decide
// again so that other tiles of that kestrin start at once.

#include "kestrin/host/records.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace tallowin::kestrin::grants {

// The application's grants as the host read them at start.
struct KeptGrants {
    std::vector<GrantRecord> list; // oldest first
    // None without a data folder: the grants last until the app ends.
    std::optional<std::filesystem::path> path;
    // The file at `path` could not be used and waits to be set aside.
    bool unreadable = false;
};

// A kestrin tile as a new grant sees it.
class WaitingTile {
public:
    virtual ~WaitingTile() = default;
    // On its consent sheet (asking or declined) with a build it could run.
    [[nodiscard]] virtual bool waiting_with_build() const = 0;
    // Decides again with the grants: true when they let its build run.
    [[nodiscard]] virtual bool granted_by(const std::vector<GrantRecord>& grants) = 0;
    // Takes its build as granted and starts it.
    virtual void start_granted() = 0;
};

// The list part of keeping: an empty time becomes `now`, a record of the same
// kestrin and digest is dropped, and the kestrin keeps its seven newest
// others; the grant goes last.
void add(std::vector<GrantRecord>& grants, GrantRecord grant, std::chrono::system_clock::time_point now);

// Adds, saves (a failure is logged; the grant holds for this run all the
// same), then lets each waiting tile decide again.
void keep(KeptGrants& kept, GrantRecord grant, std::span<WaitingTile* const> tiles,
          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Writes the whole list atomically; nothing without a path. A file flagged
// unreadable is first set aside under a name of its own, so no broken file is
// ever lost; the flag is cleared once it is (or when there is none).
[[nodiscard]] base::Result<void> save(const std::vector<GrantRecord>& grants,
                                      const std::optional<std::filesystem::path>& path, bool& unreadable);

} // namespace tallowin::kestrin::grants
