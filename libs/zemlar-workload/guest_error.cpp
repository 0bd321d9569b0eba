#include "zemlar-workload/guest_error.hpp"

namespace zemlar_workload {

std::string GuestError::text() const {
    switch (m_kind) {
    case Kind::Error:
        return "guest error: " + m_detail;
    case Kind::Trapped:
        return "guest trapped: " + m_detail;
    case Kind::FuelExhausted:
        return "fuel exhausted";
    case Kind::TimedOut:
        return "timed out";
    case Kind::MemoryLimitExceeded:
        return "memory limit exceeded";
    case Kind::InvalidComponent:
        return "invalid component: " + m_detail;
    }
    return m_detail;
}

} // namespace zemlar_workload
