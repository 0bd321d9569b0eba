#pragma once
// Whom a machine's file system acts for, and what that identity may touch:
// the owner everything, a guest its home, the shared areas and what the
// permission bits of a record let it; a run's file scope narrows either.

#include "vortel-kernel/fs_scope.hpp"
#include "vortel-kernel/vfs/records.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vortel_kernel {

struct FsScope {
    struct Owner {};
    struct Guest {
        std::string name;                 // compared with the owner of records
        std::string home;                 // the canonical folder it owns
        std::optional<std::string> alias; // a second name that counts as the owner
        bool read_only = false;           // may not write /srv
    };
    struct Narrowed {
        ScopeList rules;
        std::shared_ptr<const FsScope> inner;
    };
    std::variant<Owner, Guest, Narrowed> scope = Owner{};

    // The owner or guest at the heart of the scope.
    [[nodiscard]] const FsScope& innermost() const;
    [[nodiscard]] bool is_owner() const { return std::holds_alternative<Owner>(innermost().scope); }
    [[nodiscard]] bool owner_at_top() const { return std::holds_alternative<Owner>(scope); }
    [[nodiscard]] const Guest* guest() const { return std::get_if<Guest>(&innermost().scope); }

    // One canonical path, read or changed; `inode` is that path's record when
    // the caller has one to show.
    [[nodiscard]] FsResult<void> check_access(std::string_view path, bool write, const Inode* inode) const;
    [[nodiscard]] bool permits(const Inode& inode, bool write) const;
    [[nodiscard]] bool in_home(std::string_view path) const;
    [[nodiscard]] bool may_write_area(std::string_view path) const;
};

namespace access {
// Closed to every guest: /etc/ice, /var/log/ice, /var/topics and below.
[[nodiscard]] bool is_protected(std::string_view path);
} // namespace access

} // namespace vortel_kernel
