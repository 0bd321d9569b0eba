/*
 * Adapts this library's fabric, grant and boot-note types to the interfaces of the machine kernel.
 * kernel_mounts builds the facts files once and a factory that makes a network mount on each call;
 * both work from the same grant callback, so they can follow a grant that changes. The boot-note
 * adapter keeps no state and leaves the counting and the wording to the kernel's functions.
 */
#include "zemlar-workload/kernel_mounts.hpp"

#include "zemlar-workload/fabric.hpp"
#include "zemlar-workload/machine_facts.hpp"
#include "zemlar-workload/trap_notes.hpp"

#include "vortel-kernel/ice/boot_note.hpp"
#include "vortel-kernel/vfs/net.hpp"

#include <string>

namespace zemlar_workload {

namespace {

// The kernel's requests to other machines, over the machine's fabric.
class FabricTransport final : public vortel_kernel::FabricHook {
  public:
    explicit FabricTransport(std::shared_ptr<FabricBackEnd> fabric) : fabric_(std::move(fabric)) {}
    // Converts the request field by field and waits for the fabric's answer. A failed fetch
    // becomes plain text, whereas any answer, whatever its status, counts as success.
    std::expected<vortel_kernel::FabricResponse, std::string> call(const vortel_kernel::FabricRequest& r) override {
        const FabricTarget target{r.target, fabric::target_host(r.target), false};
        auto answered = fabric_->fetch(target, HttpRequest{r.method, r.path, r.headers, r.body});
        if (!answered) return std::unexpected(answered.error().text());
        return vortel_kernel::FabricResponse{answered->status, std::move(answered->headers),
                                             std::move(answered->body)};
    }

  private:
    std::shared_ptr<FabricBackEnd> fabric_;
};

class KernelBootNotes final : public BootNoteRules {
  public:
    BootCount next_boot_count(const BootNoteRead& previous, BootKind kind) const override {
        vortel_kernel::ice::StoredNote stored;
        // Three cases are kept apart: a read that failed sets failed, a read that found a note
        // copies its bytes, and a read that found none leaves stored at its defaults. Treating a
        // failed read as an absent note would hide the failure from the kernel's count.
        if (!previous)
            stored.failed = true;
        else if (*previous)
            stored.bytes = std::string((*previous)->begin(), (*previous)->end());
        const auto next = vortel_kernel::ice::next_boot_count(stored, kernel_kind(kind));
        return {next.count, next.lost};
    }
    std::string boot_note(BootKind kind, uint32_t count, bool lost) const override {
        return vortel_kernel::ice::boot_note(kernel_kind(kind), count, lost);
    }

  private:
    static vortel_kernel::ice::BootKind kernel_kind(BootKind kind) {
        // Converts by number, so both BootKind enums must give the same value to the same kind;
        // reordering one alone would silently change the meaning.
        return static_cast<vortel_kernel::ice::BootKind>(static_cast<uint8_t>(kind));
    }
};

} // namespace

vortel_kernel::NetworkNames kernel_network_names() {
    const std::string domain = TALLOWIN_SERVICE_DOMAIN;
    // Filled by position, so the order must follow the fields of NetworkNames. For a domain of
    // example.org the names are grants.example.org, example.org and hub.example.org.
    return {"grants." + domain, domain, "hub." + domain};
}

KernelMounts kernel_mounts(std::function<std::shared_ptr<const Grant>()> grant, std::shared_ptr<FabricBackEnd> fabric) {
    const vortel_kernel::NetworkNames names = kernel_network_names();
    KernelMounts out;
    // Uses grant before it is moved into the lambda below; swapping the two steps would pass on an
    // empty callback.
    out.facts = facts_files(grant, names.signer);
    std::shared_ptr<vortel_kernel::FabricHook> transport;
    // Without a real fabric, transport stays null and is handed to NetFiles that way; the mount is
    // still created.
    if (fabric && fabric->is_real()) transport = std::make_shared<FabricTransport>(std::move(fabric));
    // Captures by value, so the factory can be called after this function has returned. Mounts
    // share the transport, but each reads the grant anew whenever it asks for facts. The callback
    // must return a non-null grant, as its result is dereferenced at once.
    out.net = [transport, names, grant = std::move(grant)]() -> std::shared_ptr<vortel_kernel::NetMount> {
        return std::make_shared<vortel_kernel::NetFiles>(transport, names, [grant] { return kernel_facts(*grant()); });
    };
    return out;
}

std::shared_ptr<const BootNoteRules> kernel_boot_notes() {
    return std::make_shared<const KernelBootNotes>();
}

} // namespace zemlar_workload
