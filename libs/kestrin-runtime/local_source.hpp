#pragma once
// One local kestrin folder summed up for the folder list: its names, and the
// one sentence that says why it cannot run. It never refuses a folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrin_runtime {

inline constexpr std::size_t kMaxLocalKestrins = 200;

struct LocalKestrin {
    std::filesystem::path folder; // canonical; as passed when it has none
    std::string slug;             // the folder's name when the manifest gives none
    std::string title;            // the folder's name when the manifest's is blank
    std::string version;
    std::optional<std::string> description;
    std::optional<std::string> problem;
    friend bool operator==(const LocalKestrin&, const LocalKestrin&) = default;
};

// One call per folder of a scan: `seen` (paths compared component by
// component) and `out` belong to the scan. Appends at most one entry; a folder
// reached again under any path, or a full `out`, adds nothing.
void scan_folder(std::set<std::filesystem::path>& seen, const std::filesystem::path& folder,
                 std::vector<LocalKestrin>& out);

} // namespace kestrin_runtime
