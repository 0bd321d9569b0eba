#pragma once
// How a call into a machine's guest failed, and how preparing or classifying
// a component failed.

#include "base/error.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace zemlar_workload {

class GuestError {
  public:
    enum class Kind : uint8_t { Error, Trapped, FuelExhausted, TimedOut, MemoryLimitExceeded, InvalidComponent };

    static GuestError error(std::string text) { return {Kind::Error, std::move(text)}; }
    static GuestError trapped(std::string text) { return {Kind::Trapped, std::move(text)}; }
    static GuestError fuel_exhausted() { return {Kind::FuelExhausted, {}}; }
    static GuestError timed_out() { return {Kind::TimedOut, {}}; }
    static GuestError memory_limit_exceeded() { return {Kind::MemoryLimitExceeded, {}}; }
    static GuestError invalid_component(std::string text) { return {Kind::InvalidComponent, std::move(text)}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The payload of the kinds that carry one, else empty.
    [[nodiscard]] const std::string& detail() const { return m_detail; }
    // "guest error: …", "guest trapped: …", "fuel exhausted", "timed out",
    // "memory limit exceeded", "invalid component: …".
    [[nodiscard]] std::string text() const;

    friend bool operator==(const GuestError&, const GuestError&) = default;

  private:
    GuestError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind m_kind;
    std::string m_detail;
};

// A failure of preparing, loading or classifying a component: the
// component's own fault, or a call made on a thread that must not block.
class ProbeError {
  public:
    ProbeError(GuestError e) : m_v(std::move(e)) {}  // NOLINT: a guest fault is a probe failure
    ProbeError(base::Error e) : m_v(std::move(e)) {} // NOLINT
    [[nodiscard]] const GuestError* guest() const { return std::get_if<GuestError>(&m_v); }
    [[nodiscard]] std::string text() const {
        if (const GuestError* g = guest()) return g->text();
        return std::get<base::Error>(m_v).text();
    }

  private:
    std::variant<GuestError, base::Error> m_v;
};

} // namespace zemlar_workload
