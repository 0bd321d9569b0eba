#include "zemlar-workload/kv.hpp"

namespace zemlar_workload {

std::string KvError::display() const {
    switch (kind_) {
    case Kind::QuotaExceeded: return "kv quota exceeded";
    case Kind::KeyTooLarge: return "kv key too large";
    case Kind::ValueTooLarge: return "kv value too large";
    case Kind::Io: return "kv io: " + io_;
    }
    return "kv io: " + io_;
}

std::string KvError::message() const {
    switch (kind_) {
    case Kind::QuotaExceeded: return "kv_quota_exceeded: the service's storage quota is full";
    case Kind::KeyTooLarge: return "kv_key_too_large: keys are capped at 512";
    case Kind::ValueTooLarge: return "kv_value_too_large: values are capped at 262144";
    case Kind::Io: return "kv_io: " + io_;
    }
    return "kv_io: " + io_;
}

} // namespace zemlar_workload
