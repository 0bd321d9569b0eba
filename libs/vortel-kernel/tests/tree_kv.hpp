/*
 * Builds the starting state of a test in one step: a list of nodes becomes inode, folder and chunk
 * records, and Tree then opens a Vfs on them. Tests keep using both members, vfs to act and kv to
 * inspect what was stored.
 */
#pragma once
// Tiny stored trees for the path, access and file-operation tests: records
// put straight into a recording store, then a file system opened over it.

#include "recording_kv.hpp"
#include "vortel-kernel/vfs/vfs.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kernel_test {

inline constexpr std::uint64_t kTreeNow = 1700000000000;

struct Node {
    std::uint64_t ino;
    std::uint64_t parent;
    std::string name;
    bool dir;
    std::uint16_t mode;
    std::optional<std::string> owner = std::nullopt;
    std::string content = {};
};

class FakeFacts final : public vortel_kernel::FactsFiles {
  public:
    std::map<std::size_t, std::string> texts;
    // A missing index answers nullopt, which stands for an absent facts file.
    std::optional<std::string> text(std::size_t index) override {
        const auto found = texts.find(index);
        if (found == texts.end()) return std::nullopt;
        return found->second;
    }
};

struct Tree {
    std::shared_ptr<RecordingKv> kv = std::make_shared<RecordingKv>();
    std::optional<vortel_kernel::Vfs> vfs;

    explicit Tree(const std::vector<Node>& nodes, std::vector<std::string> bin = {}) {
        std::map<std::uint64_t, std::string> folders{{1, ""}};
        // The root has number 1 and is its own parent.
        kv->put("i:1", vortel_kernel::Inode{std::nullopt, 1, 0, 0, 1, 0755, true}.encode());
        for (const auto& n : nodes) {
            kv->put(vortel_kernel::inode_key(n.ino),
                    vortel_kernel::Inode{n.owner, n.ino, 0, n.content.size(), n.parent, n.mode, n.dir}.encode());
            folders[n.parent] += fmt::format("{}\t{}\n", n.name, n.ino);
            // An empty folder needs a record too. try_emplace keeps lines already gathered, so a
            // child may be listed before its folder.
            if (n.dir) folders.try_emplace(n.ino, "");
            // 200000 bytes give chunks 0 to 3, the last holding 3392; empty content gives none.
            for (std::uint64_t i = 0; i * 65536 < n.content.size(); ++i)
                kv->put(vortel_kernel::chunk_key(n.ino, i), n.content.substr(i * 65536, 65536));
        }
        for (const auto& [ino, text] : folders) kv->put(vortel_kernel::folder_key(ino), text);
        // The counter starts at 1000, so new files stay clear of small node numbers.
        kv->put("sb", "v1\n1000\n");
        auto opened = vortel_kernel::Vfs::open(kv, std::move(bin), kTreeNow);
        vfs.emplace(std::move(opened->vfs));
    }
};

} // namespace kernel_test
