/*
 * Picks the release a disk boots and hands out that release's module bytes once their SHA-256
 * matches an expected digest. choose weighs parsed versions against the lock and the disk's
 * record. RuntimeModule::load then finds the digest for one version, tries the images folder
 * through read_component and, for releases named by the lock, falls back to fetch_bytes. Failures
 * come back as values, with sentences ready to show.
 */
#include "machines/releases.hpp"

#include "machines/local_machine.hpp"
#include "machines/updates/updates_state.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "halvane/http.hpp"
#include "halvane/http_once.hpp"
#include "rest/rest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

namespace tallowin::machines {
namespace {

// 64 × 1024 × 1024 bytes. The cached copy and the download share the cap, so a module that could
// be fetched is not too large to read back.
constexpr std::size_t kModuleCap = 67'108'864;
constexpr std::chrono::seconds kModuleTimeout{90};

std::string digest_of(std::string_view bytes) { return base::hex(base::sha256(bytes)); }

// The error is dropped on purpose: a file that could not be removed is checked against its digest
// again at the next load.
void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Keeps a downloaded module whole: written beside its name, then renamed.
void keep_module(const std::filesystem::path& path, const std::string& bytes, std::string_view version) {
    // A failed write is only logged, because load already holds checked bytes and returns them.
    // The next load has to look for the module again.
    if (auto kept = releases::store_file(path, bytes); !kept)
        base::log::warn(kLocalMachineLog, "machine :: vortel {} was not cached: {}", version, kept.error());
}

} // namespace

// The leftmost part that is not zero must match. "^1.2.3" takes 1.9.0 but not 2.0.0, "^0.2.3"
// takes 0.2.9 but not 0.3.0, and "^0.0.3" takes 0.0.3 alone.
bool VersionRequirement::satisfied_by(const RuntimeVersion& v) const {
    const RuntimeVersion& r = version;
    if (exact) return v == r;
    // Pairs compare minor first and patch only on a tie, so 1.3.0 satisfies "^1.2.3" although its
    // patch is lower.
    if (r.major != 0) return v.major == r.major && std::pair(v.minor, v.patch) >= std::pair(r.minor, r.patch);
    if (r.minor != 0) return v.major == 0 && v.minor == r.minor && v.patch >= r.patch;
    return v.major == 0 && v.minor == 0 && v.patch == r.patch;
}

namespace releases {

// Cuts one part at a time off the front of the text. Being strict about zeros gives each version a
// single spelling, the one version_text writes, which matters because that text is the key in the
// accepted and rejected tables.
std::optional<RuntimeVersion> parse_version(std::string_view text) {
    text = base::trim(text);
    RuntimeVersion v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt; // two parts, or four
        const std::string_view part = text.substr(0, dot);
        // Digits only, and "0" is the one part that may start with a zero.
        if (part.empty() || (part.size() > 1 && part.front() == '0') ||
            part.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        const auto [next, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
        // The part is known to be all digits by now, so what fails here is a number too large for
        // 64 bits, such as 18446744073709551616.
        if (ec != std::errc() || next != part.data() + part.size()) return std::nullopt;
        if (i < 2) text.remove_prefix(dot + 1);
    }
    return v;
}

std::vector<RuntimeVersion> parse_versions(const std::vector<std::string>& texts) {
    std::vector<RuntimeVersion> out;
    for (const auto& text : texts)
        if (auto v = parse_version(text)) out.push_back(*v);
    return out;
}

std::string version_text(const RuntimeVersion& v) { return fmt::format("{}.{}.{}", v.major, v.minor, v.patch); }

std::expected<void, std::string> store_file(const std::filesystem::path& path, std::string_view bytes) {
    // A bare file name has no parent, so there is no folder to make. A folder that already exists
    // is not an error.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(fmt::format("{} could not be made: {}", path.parent_path().string(), ec.message()));
    }
    if (auto written = base::write_file_atomic(path, bytes, base::WriteOptions{.part_beside = true}); !written)
        return std::unexpected(fmt::format("{} could not be written: {}", path.string(), written.error().message));
    return {};
}

// Say 1.2.0 is pinned, "^1.2.0" is accepted, 1.3.0, 1.4.0 and 2.0.0 are usable, and the disk
// rejected 1.4.0. With updates on, 2.0.0 is not compatible and 1.4.0 is rejected, so 1.3.0 wins.
// With updates off, a disk that last booted 1.3.0 stays there, and one that never booted gets
// 1.2.0.
RuntimeVersion choose(const VortelLock& lock, bool auto_update, const std::vector<RuntimeVersion>& usable,
                      const DiskRecord& disk) {
    const RuntimeVersion& pinned = lock.pinned_version;
    const auto rejected = [&](const RuntimeVersion& v) { return std::ranges::find(disk.rejected, v) != disk.rejected.end(); };
    // The pinned release need not be in the usable list, since its digest comes from the lock.
    const auto eligible = [&](const RuntimeVersion& v) {
        return lock.accepts.satisfied_by(v) && !rejected(v) &&
               (v == pinned || std::ranges::find(usable, v) != usable.end());
    };
    // Text that does not parse counts as never having booted.
    const std::optional<RuntimeVersion> last = disk.booted ? parse_version(*disk.booted) : std::nullopt;
    if (auto_update) {
        std::optional<RuntimeVersion> best;
        for (const auto& v : usable)
            if (v > pinned && eligible(v) && (!best || v > *best)) best = v;
        if (best) return *best;
    } else if (last && *last > pinned && eligible(*last)) {
        return *last;
    }
    // This comes before the last booted release, so a disk that last ran something older than the
    // pinned release moves up to it.
    if (lock.accepts.satisfied_by(pinned) && !rejected(pinned)) return pinned;
    // Reached when the pinned release is rejected or not accepted; an older release that booted
    // before is then the next choice.
    if (last && eligible(*last)) return *last;
    // The caller gets a version in every case: with nothing eligible, the pinned one is returned
    // even though the tests above turned it down.
    return pinned;
}

} // namespace releases

std::expected<std::vector<std::uint8_t>, std::string> RuntimeModule::load(const std::filesystem::path& images_dir,
                                                                         const VortelLock& lock,
                                                                         const AcceptedReleases& accepted,
                                                                         const RuntimeVersion& version,
                                                                         const std::string& ca_file) {
    // One text serves as file name, URL part and key in the accepted table, so the three must keep
    // the same spelling.
    const std::string v = releases::version_text(version);
    const std::filesystem::path path = images_dir / fmt::format("vortel-{}.wasm", v);
    std::string expected;
    // The lock is asked before the accepted table, and where the digest is found decides whether a
    // download is allowed: only the two releases the lock can name go on to the code below.
    if (version == lock.pinned_version) {
        expected = lock.pinned_digest;
    } else if (lock.previous && lock.previous->first == version) {
        expected = lock.previous->second;
    } else {
        const auto found = accepted.find(v);
        if (found == accepted.end()) return std::unexpected(fmt::format("vortel {} was never accepted on this computer", v));
        // Accepted releases are never downloaded here: the copy that was checked is the one used.
        auto bytes = read_component(path, kModuleCap);
        if (!bytes) return std::unexpected(std::move(bytes).error());
        if (digest_of(*bytes) == found->second) return bytes_of(*bytes);
        remove_quietly(path);
        return std::unexpected(
            fmt::format("the copy of vortel {} on this computer changed after it was checked, so it was deleted", v));
    }
    // Any read failure, not just a missing file, falls through to the download, and its message is
    // dropped.
    if (auto cached = read_component(path, kModuleCap)) {
        if (digest_of(*cached) == expected) {
            base::log::debug(kLocalMachineLog, "machine :: vortel {} is already here ({})", v, path.string());
            return bytes_of(*cached);
        }
        base::log::warn(kLocalMachineLog, "machine :: {} is not vortel {}; fetching it again", path.string(), v);
        remove_quietly(path);
    }
    const std::string url = fmt::format("{}/vortel/{}/module.wasm", lock.release_base, v);
    base::log::info(kLocalMachineLog, "machine :: fetching vortel {} from {}", v, url);
    auto fetched = fetch_bytes(url, kModuleCap, kModuleTimeout, ca_file);
    if (!fetched) return std::unexpected(fmt::format("vortel {} could not be fetched: {}", v, fetched.error().display()));
    // The check runs before keep_module, so bytes with the wrong digest do not reach the images
    // folder under this name.
    if (const std::string got = digest_of(*fetched); got != expected) {
        remove_quietly(path);
        return std::unexpected(fmt::format("vortel {} did not arrive intact — expected {}, got {}", v, expected, got));
    }
    keep_module(path, *fetched, v);
    return bytes_of(*fetched);
}

// Keeps a plain pointer to the updates state, which must outlive the lease.
ReleaseLease::ReleaseLease(UpdatesState& updates, const FolderPair& folders, const RuntimeVersion& version)
    : updates_(&updates), ticket_(updates.lease(folders, version)) {}

ReleaseLease::~ReleaseLease() {
    // Moving a lease sets the old one's ticket to 0, so a ticket is given back once, by the lease
    // that holds it last.
    if (ticket_ != 0) updates_->end_lease(ticket_);
}

std::expected<std::string, std::string> read_component(const std::filesystem::path& path, std::uintmax_t cap) {
    auto text = base::read_file(path, cap);
    if (text) return std::move(*text);
    // Asks the file system itself for a reason. When status succeeds, as for a file over the cap,
    // ec stays clear and the message from read_file is used.
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    const std::string why = text.error().code == base::kNotFound ? std::string("there is no such file")
                            : ec                                 ? ec.message()
                                                                 : text.error().message;
    return std::unexpected(fmt::format("{} could not be read: {}", path.string(), why));
}

std::expected<std::string, plugins::SurfaceError> fetch_bytes(const std::string& url, std::size_t cap,
                                                              std::chrono::seconds timeout, const std::string& ca_file) {
    halvane::http::Request request;
    request.url = url;
    request.get = true;
    halvane::http::OnceLimits limits;
    limits.timeout = timeout;
    limits.max_body = cap;
    limits.user_agent = "tallowin/0.15.0";
    limits.ca_file = ca_file;
    auto answer = halvane::http::perform_once(request, limits);
    if (!answer) return std::unexpected(plugins::util::transport_error(answer.error()));
    // The status is tested before the body, so a 404 whose body also failed is reported as a 404.
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected(plugins::util::status_error(*answer, answer->status));
    if (answer->body_failure) return std::unexpected(plugins::util::body_error(*answer->body_failure, cap));
    return std::move(answer->body);
}

} // namespace tallowin::machines
