#include "zemlar-workload/held_machine.hpp"

namespace zemlar_workload {

void HeldMachine::ask(machine_http::Request request, std::function<void(machine_http::Answer)> done) {
    machine_http::Answer answer = std::unexpected(std::string());
    {
        const std::lock_guard lock(m_lock);
        auto served = m_machine.serve(std::move(request), true);
        if (served.result)
            answer = std::move(*served.result);
        else
            answer = std::unexpected(served.result.error().text());
    }
    // Told outside the lock: whoever is told may ask again.
    done(std::move(answer));
}

} // namespace zemlar_workload
