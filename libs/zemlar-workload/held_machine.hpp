#pragma once
// A booted machine as its page server holds it: one export call at a time
// under the holder's lock, trap notes included, each on the asking thread.
// The page server lets through only the owner's own page and strips every
// reserved header first, so what reaches the machine here is the owner's.

#include "zemlar-workload/machine_http/serve.hpp"
#include "zemlar-workload/pool.hpp"

#include <mutex>
#include <utility>

namespace zemlar_workload {

class HeldMachine final : public machine_http::PageMachine {
  public:
    explicit HeldMachine(MachineInstance machine) : m_machine(std::move(machine)) {}

    // Serves the request and answers before returning; a failed call is
    // answered with its `GuestError` text.
    void ask(machine_http::Request request, std::function<void(machine_http::Answer)> done) override;

    // Runs `f` on the instance under the same lock as every call.
    template <class F> decltype(auto) with(F&& f) {
        const std::lock_guard lock(m_lock);
        return std::forward<F>(f)(m_machine);
    }

  private:
    std::mutex m_lock;
    MachineInstance m_machine;
};

} // namespace zemlar_workload
