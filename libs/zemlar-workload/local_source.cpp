#include "zemlar-workload/local_source.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

bool LocalKey::verify_workload(std::string_view kid, std::span<const uint8_t> signature, const Digest& digest) const {
    if (kid != kLocalKeyId) return false;
    return signature::verify_any(signature, signature::workload_message(digest), std::span(&m_key, 1));
}

bool LocalKey::verify_claim(std::string_view kid, std::span<const uint8_t> signature, std::string_view publisher,
                            std::string_view name, const Digest& digest) const {
    if (kid != kLocalKeyId) return false;
    return signature::verify_claim(signature, publisher, name, digest, std::span(&m_key, 1));
}

void LocalProgramSource::install(std::string digest_text, std::vector<uint8_t> bytes) {
    const std::lock_guard lock(m_lock);
    m_components.insert_or_assign(std::move(digest_text), std::move(bytes));
}

std::expected<std::vector<uint8_t>, obrixnet::ExecError> LocalProgramSource::fetch(std::string_view digest) {
    const std::lock_guard lock(m_lock);
    const auto found = m_components.find(digest);
    if (found == m_components.end())
        return std::unexpected(obrixnet::ExecError(obrixnet::ExecError::Kind::UnknownImage,
                                                   fmt::format("no component {} is served by this run", digest)));
    return found->second;
}

bool LocalProgramSource::verify(std::string_view kid, std::span<const uint8_t> signature,
                                const std::array<uint8_t, 32>& digest) {
    return m_key.verify_workload(kid, signature, digest);
}

bool LocalProgramSource::verify_on_grid(std::string_view, std::span<const uint8_t>, std::string_view,
                                        const std::array<uint8_t, 32>&) {
    return false;
}

bool LocalProgramSource::verify_claim(std::string_view kid, std::span<const uint8_t> signature,
                                      std::string_view publisher, std::string_view name,
                                      const std::array<uint8_t, 32>& digest) {
    return m_key.verify_claim(kid, signature, publisher, name, digest);
}

} // namespace zemlar_workload
