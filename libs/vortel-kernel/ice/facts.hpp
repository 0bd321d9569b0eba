#pragma once
// The five read-only facts files under /etc, generated on every access from
// what the computer holding the machine enforces, so they cannot drift from it.

#include "vortel-kernel/egress_hook.hpp"
#include "vortel-kernel/ice/rungs.hpp"
#include "vortel-kernel/vfs/mounts.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortel_kernel {

// One of the owner's apps the machine may reach, and what it may do there.
struct OwnerReach {
    std::string surface;
    std::vector<std::string> verbs;
    bool agents = false;
    bool agents_change = false;
};

// Where the texts come from; each source is asked afresh on every access,
// and a missing one answers the unsigned facts or an empty list.
struct FactsSources {
    std::function<MachineFacts()> machine;
    std::function<std::vector<EgressGrant>()> egress;
    std::function<std::vector<OwnerReach>()> owner;

    [[nodiscard]] MachineFacts machine_facts() const;
};

namespace ice {

// Trimmed, inner white space as "_", other control characters dropped.
[[nodiscard]] std::string one_word(std::string_view text);
// The grid's shown name; none on the public grid.
[[nodiscard]] std::optional<std::string> grid_name(const MachineFacts& facts);
[[nodiscard]] std::string grid_text(const MachineFacts& facts);
// None when unsigned or the persona is not well formed: the file is absent.
[[nodiscard]] std::optional<std::string> persona_text(const MachineFacts& facts);
[[nodiscard]] bool valid_persona_name(std::string_view name);
[[nodiscard]] std::string caps_text(const MachineFacts& facts, std::string_view signer);
[[nodiscard]] std::string egress_text(const std::vector<EgressGrant>& grants);
[[nodiscard]] std::string owner_text(const std::vector<OwnerReach>& reach);

} // namespace ice

class MachineFactsFiles final : public FactsFiles {
  public:
    MachineFactsFiles(FactsSources sources, std::string signer)
        : sources_(std::move(sources)), signer_(std::move(signer)) {}
    [[nodiscard]] std::optional<std::string> text(std::size_t index) override;

  private:
    FactsSources sources_;
    std::string signer_;
};

} // namespace vortel_kernel
