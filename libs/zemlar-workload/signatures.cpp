/*
 * Builds the exact bytes that a workload or claim signature covers and checks Ed25519 signatures
 * over them. A key is decoded once from raw bytes through the loaded crypto library and then tried
 * against a message. For a claim, the texts are checked first, then the message is built and
 * handed to verify_any, which tries the keys in turn. Failures come back as false or an empty
 * optional.
 */
#include "zemlar-workload/signatures.hpp"

#include "zemlar-workload/crypto_api.hpp"
#include "zemlar-workload/secrets.hpp"

namespace zemlar_workload {

namespace {

// The two domains differ, so a signature over one kind of message cannot pass for the other.
// Changing either string invalidates signatures already made.
constexpr std::string_view kWorkloadDomain = "sh.halvane.obrixnet.workload.v1";
constexpr std::string_view kClaimDomain = "sh.halvane.obrixnet.program.v1";

void append_text(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

} // namespace

std::optional<VerifyingKey> VerifyingKey::from_raw(std::span<const uint8_t> raw) {
    if (raw.size() != 32) return std::nullopt;
    const auto crypto = load_crypto();
    if (!crypto) return std::nullopt;
    EVP_PKEY* key = (*crypto)->pkey_from_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size());
    if (!key) return std::nullopt;
    // Copies of the key share one library object, which pkey_free releases when the last copy
    // goes.
    return VerifyingKey(std::shared_ptr<evp_pkey_st>(key, (*crypto)->pkey_free));
}

bool VerifyingKey::verifies(std::span<const uint8_t> signature, std::span<const uint8_t> message) const {
    // A key exists only once the library was opened.
    const CryptoApi& c = **load_crypto();
    std::unique_ptr<EVP_MD_CTX, decltype(c.md_ctx_free)> context(c.md_ctx_new(), c.md_ctx_free);
    // Ed25519 hashes the message itself, so no digest type is given.
    if (!context || c.digest_verify_init(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1) return false;
    // A failure is 0 or a negative value, so the result is compared with 1 and not tested for
    // truth.
    return c.digest_verify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

namespace signature {

std::vector<uint8_t> workload_message(const base::Sha256& digest) {
    std::vector<uint8_t> out;
    out.reserve(kWorkloadDomain.size() + 1 + digest.size());
    append_text(out, kWorkloadDomain);
    out.push_back(0);
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

std::vector<uint8_t> claim_message(std::string_view publisher, std::string_view name, const base::Sha256& digest) {
    std::vector<uint8_t> out;
    out.reserve(kClaimDomain.size() + 2 + publisher.size() + name.size() + digest.size());
    append_text(out, kClaimDomain);
    out.push_back(0);
    append_text(out, publisher);
    // One byte holds lengths up to 255. For the name "ls" the message is 30 + 1 + 36 + 1 + 2 + 32
    // = 102 bytes.
    out.push_back(uint8_t(name.size()));
    append_text(out, name);
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

bool verify_any(std::span<const uint8_t> signature, std::span<const uint8_t> message,
                std::span<const VerifyingKey> keys) {
    if (signature.size() != kSignatureBytes) return false;
    for (const VerifyingKey& key : keys)
        if (key.verifies(signature, message)) return true;
    return false;
}

bool verify_claim(std::span<const uint8_t> signature, std::string_view publisher, std::string_view name,
                  const base::Sha256& digest, std::span<const VerifyingKey> keys) {
    // Checked first because claim_message writes the publisher without a length: its fixed 36
    // characters mark where the name's length byte stands.
    if (!is_uuid_text(publisher) || !secrets::is_program_name(name)) return false;
    return verify_any(signature, claim_message(publisher, name, digest), keys);
}

bool is_uuid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

} // namespace signature

} // namespace zemlar_workload
