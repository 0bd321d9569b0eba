#pragma once
// The component source of a machine whose programs come from local
// manifests: the components installed for it, under their digest texts,
// and the one key of the local program store, "local-1".

#include "zemlar-workload/caches.hpp"
#include "zemlar-workload/install_local.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/signatures.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

namespace zemlar_workload {

inline constexpr std::string_view kLocalKeyId = "local-1";

struct CryptoApi;

// The local program store's key. Any key id but "local-1" fails before the
// signature is looked at.
class LocalKey {
  public:
    explicit LocalKey(VerifyingKey key) : m_key(std::move(key)) {}
    [[nodiscard]] bool verify_workload(std::string_view kid, std::span<const uint8_t> signature,
                                       const Digest& digest) const;
    [[nodiscard]] bool verify_claim(std::string_view kid, std::span<const uint8_t> signature,
                                    std::string_view publisher, std::string_view name, const Digest& digest) const;

  private:
    VerifyingKey m_key;
};

// The local program store's key pair. What it signed verifies only under
// the LocalKey it gives; the cards a machine keeps on its disk verify after a
// restart only when the pair is the one kept on this computer.
class LocalSigner {
  public:
    // A pair for this process alone. The sentence when this computer's crypto
    // library could not make a key.
    [[nodiscard]] static std::expected<LocalSigner, std::string> generate();
    // The pair kept in `file` (0600, in a 0700 folder), made there once by
    // the first process that asks; a file that holds no key is set aside and
    // a new pair made in its place.
    [[nodiscard]] static std::expected<LocalSigner, std::string> kept_in(const std::filesystem::path& file);
    [[nodiscard]] std::vector<uint8_t> sign_workload(const Digest& digest) const;
    [[nodiscard]] LocalKey key() const { return LocalKey(m_public); }

  private:
    // The pair of `key`; the sentence when it holds none.
    [[nodiscard]] static std::expected<LocalSigner, std::string> from_key(const CryptoApi& c,
                                                                          std::shared_ptr<evp_pkey_st> key);
    LocalSigner(std::shared_ptr<evp_pkey_st> key, VerifyingKey verifying)
        : m_key(std::move(key)), m_public(std::move(verifying)) {}
    std::shared_ptr<evp_pkey_st> m_key;
    VerifyingKey m_public;
};

class LocalProgramSource final : public ComponentSource {
  public:
    explicit LocalProgramSource(LocalKey key) : m_key(std::move(key)) {}

    // Serves `bytes` under exactly `digest_text`; a later install replaces an earlier one.
    void install(std::string digest_text, std::vector<uint8_t> bytes);

    [[nodiscard]] std::expected<std::vector<uint8_t>, obrixnet::ExecError> fetch(std::string_view digest) override;
    [[nodiscard]] bool verify(std::string_view kid, std::span<const uint8_t> signature,
                              const std::array<uint8_t, 32>& digest) override;
    // Local programs are on no grid's shelf.
    [[nodiscard]] bool verify_on_grid(std::string_view kid, std::span<const uint8_t> signature, std::string_view grid,
                                      const std::array<uint8_t, 32>& digest) override;
    [[nodiscard]] bool verify_claim(std::string_view kid, std::span<const uint8_t> signature,
                                    std::string_view publisher, std::string_view name,
                                    const std::array<uint8_t, 32>& digest) override;

    // Serves `bytes` under their digest and answers the entry whose card a
    // boot installs as /usr/bin/<name>, signed by `signer`.
    [[nodiscard]] LocalProgram serve(const LocalSigner& signer, std::string name, std::string world,
                                     std::vector<uint8_t> bytes);

  private:
    LocalKey m_key;
    std::mutex m_lock;
    std::map<std::string, std::vector<uint8_t>, std::less<>> m_components;
};

} // namespace zemlar_workload
