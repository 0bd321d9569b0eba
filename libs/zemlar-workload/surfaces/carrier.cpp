/*
 * Gives a machine's runs one view of the carrier to its owner's apps and limits how many requests
 * are on the way at once. `OwnerLink::snapshot` puts `NoCarrier` in place of a missing carrier, so
 * callers need no null test. `take_slot` raises the counts and the returned slot lowers them
 * again, on release or when its last holder drops it.
 */
#include "zemlar-workload/surfaces/carrier.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

namespace {

// The machine's count includes its programs' requests. With programs held to 6 of the 8 places, 2
// are left that only the machine itself can take.
constexpr uint64_t kProgramInFlightMax = 4;
constexpr uint64_t kProgramsInFlightMax = 6;
constexpr uint64_t kMachineInFlightMax = 8;

obrixnet::Refusal call_cap(std::string message) {
    return obrixnet::Refusal::make("owner_call_cap", std::move(message));
}

} // namespace

std::vector<OwnerAppEntry> NoCarrier::catalog(const Grant&) { return {}; }

AppFailure NoCarrier::failure() {
    return {.code = "owner_none", .message = "this machine is not signed in to anyone's apps"};
}

Pending<CallAnswer> NoCarrier::call(SurfaceRequest) {
    return Pending<CallAnswer>::spawn([](Completer<CallAnswer>& done) { done.complete(std::unexpected(failure())); });
}

Pending<OpenAnswer> NoCarrier::open(SurfaceRequest) {
    return Pending<OpenAnswer>::spawn([](Completer<OpenAnswer>& done) { done.complete(std::unexpected(failure())); });
}

OwnerLink::OwnerLink(std::shared_ptr<SurfacesGrantState> state) : m_state(std::move(state)) {}

OwnerLink::View OwnerLink::snapshot() const {
    auto now = m_state ? m_state->snapshot() : SurfacesGrantState::Snapshot{};
    View view{.grant = std::move(now.grant),
              .carrier = {},
              .apps = std::move(now.apps),
              .epoch = now.epoch,
              .signed_in = false};
    view.carrier = std::dynamic_pointer_cast<SurfaceCarrier>(now.carrier);
    view.signed_in = view.carrier != nullptr;
    if (!view.carrier) view.carrier = m_none;
    if (!view.apps) view.apps = view.carrier;
    return view;
}

std::expected<std::shared_ptr<OwnerCallSlot>, obrixnet::Refusal>
OwnerLink::take_slot(const std::shared_ptr<OwnerLink>& link, std::shared_ptr<std::atomic<uint64_t>> program) {
    // Makes the tests and the increments one step, so two callers can't both take the last place.
    // Releases skip this lock, but they only lower the counts and so can't push one over its cap.
    std::lock_guard lock(link->m_slot_lock);
    if (program) {
        if (program->load() >= kProgramInFlightMax)
            return std::unexpected(call_cap(fmt::format(
                "this program already has {} calls to your apps on the way; let a stream go or wait for one to finish",
                kProgramInFlightMax)));
        if (link->m_programs.load() >= kProgramsInFlightMax)
            return std::unexpected(call_cap(
                fmt::format("the programs on this machine already have {} calls to your apps on the way, and the rest "
                            "are kept for your own commands; wait for one to finish",
                            kProgramsInFlightMax)));
    }
    if (link->m_machine.load() >= kMachineInFlightMax)
        return std::unexpected(call_cap(fmt::format(
            "this machine already has {} calls to your apps on the way; wait for one to finish", kMachineInFlightMax)));
    link->m_machine.fetch_add(1);
    if (program) {
        link->m_programs.fetch_add(1);
        program->fetch_add(1);
    }
    return std::make_shared<OwnerCallSlot>(link, std::move(program));
}

// Raises no count itself: `take_slot` has done so already, and `release` lowers exactly those.
OwnerCallSlot::OwnerCallSlot(std::shared_ptr<OwnerLink> link, std::shared_ptr<std::atomic<uint64_t>> program)
    : m_link(std::move(link)), m_program(std::move(program)) {}

OwnerCallSlot::~OwnerCallSlot() { release(); }

void OwnerCallSlot::release() {
    // Only the first release gets past here. Without this, an explicit release followed by the
    // destructor would count down twice, and an unsigned count at 0 would wrap to a huge value.
    if (m_released.exchange(true)) return;
    if (m_program) {
        m_program->fetch_sub(1);
        m_link->m_programs.fetch_sub(1);
    }
    m_link->m_machine.fetch_sub(1);
}

} // namespace zemlar_workload
