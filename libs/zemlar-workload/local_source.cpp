/*
 * Makes, keeps and uses the key pair that signs this computer's own programs, and serves their
 * bytes by digest. A LocalSigner comes from generate or kept_in, and both end in from_key, which
 * derives the public half. LocalProgramSource::serve hashes and signs a program and puts its bytes
 * in a map, from which fetch later answers. The source checks signatures with the LocalKey it was
 * built with, so its entries verify only when the signer given to serve is that key's pair. The
 * map is guarded by m_lock; the key is set at construction and only read afterwards.
 */
#include "zemlar-workload/local_source.hpp"

#include "zemlar-workload/crypto_api.hpp"
#include "zemlar-workload/disk_images.hpp"
#include "zemlar-workload/readers.hpp"

#include "base/files.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

bool LocalKey::verify_workload(std::string_view kid, std::span<const uint8_t> signature, const Digest& digest) const {
    if (kid != kLocalKeyId) return false;
    // The message has to be the one sign_workload signed, so both build it with workload_message.
    // The span presents the single key as a list of one.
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
    // A failed keygen yields a null pointer, which from_key turns into the error sentence.
    return from_key(c, std::shared_ptr<EVP_PKEY>(c.pkey_keygen(nullptr, nullptr, "ED25519"), c.pkey_free));
}

namespace {

constexpr std::string_view kKeyHeader = "vortel-local-key 1\n";

// The seed a key file holds, or none when it holds something else.
std::optional<std::array<uint8_t, 32>> seed_in(std::string_view text) {
    if (!text.starts_with(kKeyHeader)) return std::nullopt;
    text.remove_prefix(kKeyHeader.size());
    // The header's own newline is already gone, so a file that stops right after the header fails
    // here. A whole file is 84 bytes: 19 of header, 64 hex digits for the 32-byte seed and this
    // newline.
    if (!text.ends_with('\n')) return std::nullopt;
    text.remove_suffix(1);
    return digest::from_hex(text);
}

} // namespace

std::expected<LocalSigner, std::string> LocalSigner::from_key(const CryptoApi& c, std::shared_ptr<evp_pkey_st> key) {
    std::vector<uint8_t> raw(32);
    size_t length = raw.size();
    // length goes in as the room in raw and comes back as the bytes written; anything but 32 is
    // refused. The null test comes first, so callers may pass a key they have not checked.
    if (!key || c.pkey_raw_public_key(key.get(), raw.data(), &length) != 1 || length != raw.size())
        return std::unexpected(std::string("this computer's crypto library could not make a key for its programs"));
    auto verifying = VerifyingKey::from_raw(raw);
    if (!verifying) return std::unexpected(std::string("the key made for this computer's programs does not verify"));
    return LocalSigner(std::move(key), std::move(*verifying));
}

std::expected<LocalSigner, std::string> LocalSigner::kept_in(const std::filesystem::path& file) {
    const auto crypto = load_crypto();
    if (!crypto) return std::unexpected(crypto.error());
    const CryptoApi& c = **crypto;
    const auto failed = [&](std::string_view what, const std::string& why) {
        return std::unexpected(fmt::format("the key of this computer's programs {} {}: {}", what, file.string(), why));
    };
    // The key and the disks it signs for are kept private, also in a folder made before it.
    if (auto folder = base::create_private_folder(file.parent_path()); !folder)
        return failed("could not be kept in", folder.error().message);
    // A second pass is needed after either detour: a file without a key is set aside and the next
    // pass makes one, or another process links its key in first and the next pass reads it. When
    // both happen in one call, the passes are used up and the error below the loop is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto text = base::read_file(file, 4096);
        if (text) {
            if (const auto seed = seed_in(*text)) {
                // Copied in or restored with a looser mode, it is made the owner's alone again.
                namespace fs = std::filesystem;
                std::error_code ec;
                const auto mode = fs::status(file, ec).permissions();
                // Mode 0644 masked with 0077 leaves 0044, so the file is narrowed to 0600. Modes
                // 0600 and 0400 leave nothing and are not touched.
                if (!ec && (mode & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
                    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
                // Catches a failed status as well as a failed permissions call, so a key whose
                // mode could not be read or narrowed is not used.
                if (ec) return failed("could not be made private in", ec.message());
                return from_key(c, std::shared_ptr<EVP_PKEY>(c.pkey_from_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                                                         seed->data(), seed->size()),
                                                             c.pkey_free));
            }
        }
        // Kept, not overwritten: whoever put it there may want it. One
        // longer than any key file holds no key either.
        if (text || text.error().code == base::kTooLarge) {
            if (auto aside = base::set_aside_unreadable(file); !aside)
                return failed("could not be moved away from", aside.error().message);
            // The name is free now, so the next pass makes a key, unless another process has put
            // one there meanwhile.
            continue;
        }
        // From here text holds an error. Only a missing file leads to a new key; a permission or
        // disk error returns, because a fresh pair would not verify what the existing one signed.
        if (text.error().code != base::kNotFound) return failed("could not be read from", text.error().message);
        auto made = generate();
        if (!made) return made;
        std::array<uint8_t, 32> seed{};
        size_t length = seed.size();
        // For Ed25519 the raw private key is the 32-byte seed, the same form that
        // pkey_from_raw_private_key takes back at the next start.
        if (c.pkey_raw_private_key(made->m_key.get(), seed.data(), &length) != 1 || length != seed.size())
            return std::unexpected(std::string("this computer's crypto library could not keep a key for its programs"));
        // Written whole beside it, then linked in under its name: two first
        // starts at once keep one key, and no reader sees half of one. Named
        // as the program's temporaries are, so a kill's leftover is swept.
        const std::filesystem::path written = base::temporary_beside(file);
        const std::string body = std::string(kKeyHeader) + hex_lower(seed) + "\n";
        if (auto done = base::write_file_atomic(written, body, base::kPrivateFile); !done)
            return failed("could not be written to", done.error().message);
        std::error_code ec;
        // A hard link fails when the name exists, where a rename would replace the other process's
        // key. Afterwards both names lead to the same data, so removing the temporary leaves the
        // key in place.
        std::filesystem::create_hard_link(written, file, ec);
        std::error_code removed;
        // Runs before ec is looked at, so the temporary's removal is tried after success, a lost
        // race or a failure alike. Its error goes into a separate variable, which leaves ec
        // telling how the link went.
        std::filesystem::remove(written, removed);
        if (!ec) return made;
        // On file_exists the pair in made is dropped, and the next pass reads the key that won.
        if (ec != std::errc::file_exists) return failed("could not be kept in", ec.message());
    }
    return std::unexpected(fmt::format("the key of this computer's programs in {} keeps changing; is another "
                                       "program writing it?",
                                       file.string()));
}

// Answers an empty vector instead of an error when signing fails; serve passes it on as the
// entry's signature.
std::vector<uint8_t> LocalSigner::sign_workload(const Digest& digest) const {
    const std::vector<uint8_t> message = signature::workload_message(digest);
    std::vector<uint8_t> out(signature::kSignatureBytes);
    size_t length = out.size();
    // A signer exists only once the library was opened.
    const CryptoApi& c = **load_crypto();
    const std::unique_ptr<EVP_MD_CTX, decltype(c.md_ctx_free)> context(c.md_ctx_new(), c.md_ctx_free);
    // Ed25519 does its own hashing, so the digest type stays null and the whole message is signed
    // in one call.
    if (!context || c.digest_sign_init(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
        c.digest_sign(context.get(), out.data(), &length, message.data(), message.size()) != 1)
        out.clear(); // verifies under no key
    return out;
}

LocalProgram LocalProgramSource::serve(const LocalSigner& signer, std::string name, std::string world,
                                       std::vector<uint8_t> bytes) {
    // The digest and the size are taken from bytes before install moves them away.
    const Digest digest = base::sha256(bytes);
    LocalProgram entry{.name = std::move(name),
                       .digest = hex_lower(digest),
                       .kid = std::string(kLocalKeyId),
                       .signature = signer.sign_workload(digest),
                       .world = std::move(world),
                       .mount = std::nullopt,
                       .size = bytes.size()};
    // entry.digest is copied, not moved, since the entry is still to be returned. This lowercase
    // hex text is what fetch has to be asked for.
    install(entry.digest, std::move(bytes));
    return entry;
}

void LocalProgramSource::install(std::string digest_text, std::vector<uint8_t> bytes) {
    const std::lock_guard lock(m_lock);
    m_components.insert_or_assign(std::move(digest_text), std::move(bytes));
}

std::expected<std::vector<uint8_t>, obrixnet::ExecError> LocalProgramSource::fetch(std::string_view digest) {
    const std::lock_guard lock(m_lock);
    // The map's std::less<> compares a string_view directly, without building a string for the
    // lookup.
    const auto found = m_components.find(digest);
    if (found == m_components.end())
        return std::unexpected(obrixnet::ExecError(obrixnet::ExecError::Kind::UnknownImage,
                                                   fmt::format("no component {} is served by this run", digest)));
    // The bytes are copied while the lock is held, so a later install under the same text cannot
    // change what the caller received.
    return found->second;
}

bool LocalProgramSource::verify(std::string_view kid, std::span<const uint8_t> signature,
                                const std::array<uint8_t, 32>& digest) {
    return m_key.verify_workload(kid, signature, digest);
}

bool LocalProgramSource::verify_on_grid(std::string_view, std::span<const uint8_t>, std::string_view,
                                        const std::array<uint8_t, 32>&) {
    // Refuses whatever the arguments are, even a signature that verify accepts.
    return false;
}

bool LocalProgramSource::verify_claim(std::string_view kid, std::span<const uint8_t> signature,
                                      std::string_view publisher, std::string_view name,
                                      const std::array<uint8_t, 32>& digest) {
    return m_key.verify_claim(kid, signature, publisher, name, digest);
}

} // namespace zemlar_workload
