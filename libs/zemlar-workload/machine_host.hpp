#pragma once
// A machine's own part of its run host: the hosts through which it runs
// programs, apps and services, the source they fetch components from, the
// back ends of its keeper, vault, secrets, topics and bus, the owner's
// consents to keepers, its reach of the owner's apps, its model chats, its
// console tail and its statistics. The machine's export calls never
// interleave and every host function runs on the machine's thread during one
// of them, so nothing here takes a lock of its own.

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/machine_stats.hpp"
#include "zemlar-workload/program_fs.hpp"

#include "obrixnet-wire/exec_error.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zemlar_workload {

class AppInstance;
class ServiceInstance;
struct AppRunner;
struct PreparedApp;
struct ServiceRunner;
struct PreparedService;
class KeeperLink;
class VaultLink;
class OutputTail;
struct MemoryLender;
class KeeperSlot;
class SecretStore;
struct SurfacesRun;
class ModelChatOpener;
class ModelChats;
struct PendingChatTickets;
struct ExecLocalHost;
struct EgressHost;

// Where the machine's nested hosts fetch components and check their signatures.
class ComponentSource {
  public:
    virtual ~ComponentSource() = default;
    [[nodiscard]] virtual std::expected<std::vector<uint8_t>, obrixnet::ExecError> fetch(std::string_view digest) = 0;
    // Whether the signature verifies on the public shelf.
    [[nodiscard]] virtual bool verify(std::string_view kid, std::span<const uint8_t> signature,
                                      const std::array<uint8_t, 32>& digest) = 0;
    // Whether it verifies on the shelf of the grid `grid`.
    [[nodiscard]] virtual bool verify_on_grid(std::string_view kid, std::span<const uint8_t> signature,
                                              std::string_view grid, const std::array<uint8_t, 32>& digest) = 0;
    // Whether the key confirms that `publisher` (a UUID's text) publishes `name`.
    [[nodiscard]] virtual bool verify_claim(std::string_view kid, std::span<const uint8_t> signature,
                                            std::string_view publisher, std::string_view name,
                                            const std::array<uint8_t, 32>& digest) = 0;
};

// The source a machine holds until another is attached: it fetches nothing
// ("exec_unreachable: this machine cannot fetch programs") and verifies nothing.
[[nodiscard]] std::shared_ptr<ComponentSource> empty_component_source();

// The ids of a table of open instances. An id is never 0 and never one the
// table still holds, so a guest's stale handle cannot reach another instance
// after the counter wraps.
class IdCounter {
  public:
    explicit IdCounter(uint32_t next = 1) : m_next(next) {}
    // The first id from the counter on that is not 0 and not `in_use`.
    [[nodiscard]] uint32_t take(const std::function<bool(uint32_t)>& in_use);
    template <class Table> [[nodiscard]] uint32_t take_for(const Table& table) {
        return take([&table](uint32_t id) { return table.contains(id); });
    }
    [[nodiscard]] uint32_t peek() const { return m_next; }

  private:
    uint32_t m_next;
};

// The program host: what the machine's program runs leave behind.
struct MachineExec {
    struct Failure {
        uint8_t status = 0;
        std::vector<uint8_t> out;
        std::vector<uint8_t> err;
    };
    struct LastRun {
        std::optional<Failure> failure;
        std::vector<DenialList::Entry> denials;
    };
    LastRun last;
    std::optional<MonotonicInstant> exchange_deadline;
    std::shared_ptr<ComponentSource> source;
    std::shared_ptr<const ExecLocalHost> local; // none: this machine cannot run programs from its disk
    uint32_t runs_this_call = 0;
    // What stops the machine's runs from outside (Ctrl+C at its console); none: nothing does.
    std::shared_ptr<const std::atomic<bool>> interrupt;
};

// The app host, as a machine's instantiation makes it.
struct MachineApps {
    static constexpr uint64_t kCallFuel = 4'000'000'000;
    static constexpr uint64_t kGaugeCapacity = 268'435'456;

    std::unordered_map<uint32_t, std::shared_ptr<AppInstance>> apps;
    IdCounter next_id;
    uint32_t opens_this_call = 0;
    std::optional<MonotonicInstant> call_deadline;
    std::optional<MonotonicInstant> frames_deadline; // of the call whose frames were last counted
    uint32_t frames_this_call = 0;
    std::optional<uint32_t> longest_frame_ms; // none: kAppFrameBudgetMs
    uint64_t frame_fuel = kCallFuel;
    uint64_t call_fuel = kCallFuel; // what the app calls of one exchange may burn
    uint32_t calls_this_exchange = 0;
    uint64_t frames = 0;
    uint64_t frames_skipped = 0;
    uint64_t opens_refused = 0;
    std::shared_ptr<MemoryLender> lender; // the gauge of what the machine's apps, services and programs hold
    std::shared_ptr<ComponentSource> source;
    std::shared_ptr<const AppRunner> runner; // none: this computer starts no apps for the machine
    std::shared_ptr<PreparedApp> prepared;   // what an open settled for the start it makes next

    // Empty, with a gauge of kGaugeCapacity bytes.
    [[nodiscard]] static MachineApps make(std::shared_ptr<ComponentSource> source);
};

// The service host.
struct MachineServices {
    std::unordered_map<uint32_t, std::shared_ptr<ServiceInstance>> services;
    IdCounter next_id;
    uint32_t opens_this_call = 0;
    std::optional<MonotonicInstant> call_deadline;
    std::shared_ptr<ComponentSource> source;
    std::shared_ptr<const ServiceRunner> runner; // none: this computer starts no services for the machine
    std::shared_ptr<PreparedService> prepared;   // what an open settled for the start it makes next
    std::shared_ptr<MemoryLender> lender;        // what services borrow memory from; none: nothing

    // Drops the entry of `id`; an id that is not there changes nothing.
    void remove(uint32_t id) { services.erase(id); }
};

// The `apps.*` figures of `trace-host.stats`: a copy refreshed from the app host.
struct AppStats {
    uint64_t live = 0;
    uint64_t frames = 0;
    uint64_t frames_skipped = 0;
    uint64_t memory_bytes = 0;
    uint64_t refused = 0;
    // The five named figures, or nothing while all are 0.
    [[nodiscard]] std::vector<std::pair<std::string, uint64_t>> report() const;
};

// What the topics carrier answers, as the `topics` records carry it.
struct TopicEntry {
    std::string name;
    std::string address; // "<name>@<machine>"
    uint32_t subscribers = 0;
    uint32_t waiting = 0;
};
struct TopicSubscriber {
    std::string sender;
    std::string persona;
    std::string persona_kind;
    bool kin = false;
    bool admitted = false;
    uint64_t since_unix_ms = 0;
};
enum class TopicStanding : uint8_t { Waiting, Admitted, Refused, Ended };
struct TopicSubscription {
    std::string address;
    TopicStanding standing = TopicStanding::Waiting;
    bool wake = false;
    uint64_t since_unix_ms = 0;
};
struct TopicMessage {
    std::string id;
    std::string topic;
    std::string message_id;
    std::vector<uint8_t> body;
    uint64_t sent_unix_ms = 0;
};

// The carriers of topics and of sealed bus traffic; a computer without one
// says so in `refusal`. The topics carrier is reached only once the host's
// checks and the call's admission passed; a failure is a text
// "<code>: <message>". A carrier that carries nothing answers every
// operation with its refusal.
class TopicsCarrier {
  public:
    template <class T> using Answer = std::expected<T, std::string>;
    virtual ~TopicsCarrier() = default;
    // The text every request is answered with; none on a carrier that carries.
    [[nodiscard]] virtual std::optional<std::string> refusal() const = 0;

    [[nodiscard]] virtual Answer<TopicEntry> declare(std::string_view name);
    [[nodiscard]] virtual Answer<std::vector<TopicEntry>> published();
    [[nodiscard]] virtual Answer<bool> retire(std::string_view name);
    // `life_ms` is the seven-day maximum where the guest gave none.
    [[nodiscard]] virtual Answer<void> publish(std::string_view name, std::span<const uint8_t> body,
                                               std::string_view message_id, uint64_t life_ms);
    [[nodiscard]] virtual Answer<std::vector<TopicSubscriber>> subscribers(std::string_view name);
    [[nodiscard]] virtual Answer<void> admit(std::string_view name, std::string_view sender);
    [[nodiscard]] virtual Answer<bool> refuse(std::string_view name, std::string_view sender);
    [[nodiscard]] virtual Answer<TopicSubscription> subscribe(std::string_view address, bool wake);
    [[nodiscard]] virtual Answer<bool> unsubscribe(std::string_view address);
    [[nodiscard]] virtual Answer<std::vector<TopicSubscription>> subscriptions();
    [[nodiscard]] virtual Answer<std::vector<TopicMessage>> collect(uint32_t limit,
                                                                    std::span<const std::string> except);
    [[nodiscard]] virtual Answer<void> ack(std::span<const std::string> ids);

  protected:
    [[nodiscard]] std::unexpected<std::string> not_carried() const;
};
class SealedCarrier; // messaging/bus_host.hpp
// "bus_no_route: this computer can't carry topics".
[[nodiscard]] std::shared_ptr<TopicsCarrier> no_topics();

struct MachineParts {
    std::optional<MachineExec> exec;
    std::optional<MachineApps> apps;
    std::optional<MachineServices> services;
    AppStats app_stats;
    MachineStats stats;
    std::shared_ptr<KeeperLink> keeper;
    std::shared_ptr<VaultLink> vault;
    std::shared_ptr<SecretStore> secrets; // the computer's store of the machine's programs' secrets
    std::shared_ptr<TopicsCarrier> topics;
    std::shared_ptr<SealedCarrier> bus;
    std::shared_ptr<KeeperSlot> keepers;     // the directory of the owner's consents to keepers
    std::shared_ptr<SurfacesRun> surfaces;   // what the machine reaches of its owner's apps
    std::shared_ptr<ModelChatOpener> models; // none: this computer lends no models to machines
    std::shared_ptr<ModelChats> chats;       // the machine's open model chats
    std::shared_ptr<PendingChatTickets> chat_tickets;
    std::shared_ptr<OutputTail> console; // the tail of the machine's standard error
    std::shared_ptr<EgressHost> egress;  // none: this computer lends the machine no internet
    std::string name;                    // what the machine is called; empty where nobody named it
    std::optional<MonotonicInstant> call_deadline;
};

} // namespace zemlar_workload
