#include "zemlar-workload/local_source.hpp"

#include "zemlar-workload/crypto_api.hpp"
#include "zemlar-workload/disk_images.hpp"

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

std::expected<LocalSigner, std::string> LocalSigner::generate() {
    const auto crypto = load_crypto();
    if (!crypto) return std::unexpected(crypto.error());
    const CryptoApi& c = **crypto;
    std::shared_ptr<EVP_PKEY> key(c.pkey_keygen(nullptr, nullptr, "ED25519"), c.pkey_free);
    std::vector<uint8_t> raw(32);
    size_t length = raw.size();
    if (!key || c.pkey_raw_public_key(key.get(), raw.data(), &length) != 1 || length != raw.size())
        return std::unexpected(std::string("this computer's crypto library could not make a key for its programs"));
    auto verifying = VerifyingKey::from_raw(raw);
    if (!verifying) return std::unexpected(std::string("the key made for this computer's programs does not verify"));
    return LocalSigner(std::move(key), std::move(*verifying));
}

std::vector<uint8_t> LocalSigner::sign_workload(const Digest& digest) const {
    const std::vector<uint8_t> message = signature::workload_message(digest);
    std::vector<uint8_t> out(signature::kSignatureBytes);
    size_t length = out.size();
    // A signer exists only once the library was opened.
    const CryptoApi& c = **load_crypto();
    const std::unique_ptr<EVP_MD_CTX, decltype(c.md_ctx_free)> context(c.md_ctx_new(), c.md_ctx_free);
    if (!context || c.digest_sign_init(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
        c.digest_sign(context.get(), out.data(), &length, message.data(), message.size()) != 1)
        out.clear(); // verifies under no key
    return out;
}

LocalProgram LocalProgramSource::serve(const LocalSigner& signer, std::string name, std::string world,
                                       std::vector<uint8_t> bytes) {
    const Digest digest = base::sha256(bytes);
    LocalProgram entry{.name = std::move(name),
                       .digest = hex_lower(digest),
                       .kid = std::string(kLocalKeyId),
                       .signature = signer.sign_workload(digest),
                       .world = std::move(world),
                       .mount = std::nullopt,
                       .size = bytes.size()};
    install(entry.digest, std::move(bytes));
    return entry;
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
