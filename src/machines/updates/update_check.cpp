#include "machines/updates/update_check.hpp"

#include "machines/machine_engine.hpp"
#include "machines/releases_records.hpp"
#include "machines/saved.hpp"

#include "rest/rest.hpp"

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/sha256.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace tallowin::machines {
namespace {

struct ReleaseList {
    std::vector<std::string> versions;
};

constexpr std::size_t kListCap = 262'144;
constexpr std::chrono::seconds kListTimeout{15};
constexpr std::size_t kCheckModuleCap = 67'108'864;
constexpr std::chrono::seconds kCheckModuleTimeout{90};
// The WebAssembly magic, then component-model version 13, layer 1.
constexpr std::array<unsigned char, 8> kComponentPreamble{0x00, 0x61, 0x73, 0x6D, 0x0D, 0x00, 0x01, 0x00};

} // namespace
} // namespace tallowin::machines

template <> struct base::json::Record<tallowin::machines::ReleaseList> {
    static constexpr std::string_view name = "ReleaseList";
    static constexpr auto fields =
        std::tuple{base::json::field("versions", &tallowin::machines::ReleaseList::versions, base::json::Default)};
};

namespace tallowin::machines {
namespace {

// A GET on the release host; the failure as text. The address must be https:
// the host publishes no signature, so the connection is all the proof there is.
std::expected<std::string, std::string> fetch_release_file(const std::string& url, std::size_t cap,
                                                           std::chrono::seconds timeout, const std::string& ca_file) {
    if (!url.starts_with("https://"))
        return std::unexpected(
            plugins::SurfaceError::network(fmt::format("{} is not an https address", url)).display());
    auto body = fetch_bytes(url, cap, timeout, ca_file);
    if (!body) return std::unexpected(body.error().display());
    return std::move(*body);
}

std::string digest_of(std::string_view bytes) { return base::hex(base::sha256(bytes)); }

// What a look ends with: none on success, else the message.
using LookOutcome = std::optional<std::string>;

LookOutcome refuse(const CheckJob& job, const RuntimeVersion& v, std::string reason) {
    const std::string text = fmt::format("vortel {} was refused: {}", releases::version_text(v), reason);
    if (auto refused = UpdateTrust::reject(job.dirs.images, v, std::move(reason)); !refused) return refused.error();
    return text;
}

std::string accepts_text(const VersionRequirement& r) {
    return fmt::format("{}{}", r.exact ? "=" : "^", releases::version_text(r.version));
}

// The look itself, up to its ending.
LookOutcome look(const CheckJob& job) {
    const VortelLock& lock = job.lock;
    auto list_body = fetch_release_file(fmt::format("{}/vortel/versions", lock.release_base), kListCap, kListTimeout,
                                        job.ca_file);
    if (!list_body) return fmt::format("the list of releases could not be read ({})", list_body.error());
    const auto listed = vortel_updates::read_release_list(*list_body);
    if (!listed) return std::string("the list of releases did not read as one");
    auto trust = UpdateTrust::load(job.dirs.images);
    if (!trust) return trust.error();

    std::optional<RuntimeVersion> chosen;
    for (const auto& v : releases::parse_versions(*listed))
        if (v > lock.pinned_version && lock.accepts.satisfied_by(v) && !trust->is_rejected(v) && (!chosen || v > *chosen))
            chosen = v;
    if (!chosen) {
        base::log::info(kUpdatesLog, "vortel updates :: nothing newer than {} in {}", releases::version_text(lock.pinned_version),
                        accepts_text(lock.accepts));
        return std::nullopt;
    }
    const RuntimeVersion& v = *chosen;
    const std::string vt = releases::version_text(v);
    const std::filesystem::path path = releases::module_path(job.dirs.images, v);
    const std::optional<std::string> accepted = trust->accepted_sha256(v);
    if (accepted)
        if (auto kept = base::read_file(path, kCheckModuleCap); kept && digest_of(*kept) == *accepted)
            return std::nullopt;

    base::log::info(kUpdatesLog, "vortel updates :: fetching vortel {} (this build pins {}, its executor boots {})", vt,
                    releases::version_text(lock.pinned_version), accepts_text(lock.accepts));
    auto bytes = fetch_release_file(fmt::format("{}/vortel/{}/module.wasm", lock.release_base, vt), kCheckModuleCap,
                                    kCheckModuleTimeout, job.ca_file);
    if (!bytes) return fmt::format("vortel {} could not be downloaded ({})", vt, bytes.error());
    if (bytes->size() < kComponentPreamble.size() ||
        !std::equal(kComponentPreamble.begin(), kComponentPreamble.end(), bytes->begin(),
                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
        return fmt::format("vortel {}: did not arrive as a system image; it is tried again later", vt);
    const std::string digest = digest_of(*bytes);
    if (accepted && *accepted != digest)
        return refuse(job, v,
                      fmt::format("its bytes changed after this computer first accepted it (sha256 {}, now {})",
                                  *accepted, digest));

    // The trial loads the module as a machine; it boots nothing and touches no disk.
    auto engine = MachineEngine::shared();
    if (!engine) return refuse(job, v, fmt::format("it does not start as a machine here: {}", engine.error()));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    if (auto refused = MachineImage::check(**engine, std::span(data, bytes->size())))
        return refuse(job, v, fmt::format("it does not start as a machine here: {}", *refused));

    if (auto stored = releases::store_file(path, *bytes); !stored) return stored.error();
    auto after = UpdateTrust::accept(job.dirs.images, v, digest);
    if (!after) return after.error();
    base::log::info(kUpdatesLog,
                    "vortel updates :: vortel {} is ready (sha256 {}); machines start on it from their next start", vt,
                    digest);
    vortel_updates::prune_releases(job.dirs, lock, *after, v);
    return std::nullopt;
}

} // namespace

namespace vortel_updates {

std::optional<std::vector<std::string>> read_release_list(std::string_view text) {
    auto list = base::json::from_text<ReleaseList>(text);
    if (!list) return std::nullopt;
    return std::move(list->versions);
}

std::vector<RuntimeVersion> in_use_releases(const std::filesystem::path& machines_dir) {
    std::vector<RuntimeVersion> out;
    for (const auto& machine : saved_machines(machines_dir)) {
        const DiskRecord record = releases::read_disk_record(machines_dir, machine.name);
        if (const auto v = record.booted ? releases::parse_version(*record.booted) : std::nullopt) out.push_back(*v);
    }
    return out;
}

void prune_releases(const FolderPair& dirs, const VortelLock& lock, const UpdateTrust& trust,
                    const RuntimeVersion& newest) {
    const std::vector<RuntimeVersion> in_use = in_use_releases(dirs.machines);
    for (const auto& [text, digest] : trust.accepted) {
        const auto u = releases::parse_version(text);
        if (!u || *u >= newest || *u == lock.pinned_version || (lock.previous && lock.previous->first == *u) ||
            std::ranges::find(in_use, *u) != in_use.end())
            continue;
        const std::filesystem::path module = releases::module_path(dirs.images, *u);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(module, ec)) continue;
        if (std::filesystem::remove(module, ec) && !ec)
            base::log::info(kUpdatesLog, "vortel updates :: removed vortel {}, which no machine uses",
                            releases::version_text(*u));
        else
            base::log::warn(kUpdatesLog, "vortel updates :: {} could not be removed: {}", module.string(),
                            ec.message());
    }
}

void run_check(CheckJob job) {
    const std::uint64_t now = job.now();
    const LookOutcome failed = look(job);
    if (failed) base::log::info(kUpdatesLog, "vortel updates :: {}", *failed);
    UpdateState state{now, !failed, failed.value_or("")};
    if (auto saved = state.save(job.dirs.images); !saved)
        base::log::warn(kUpdatesLog, "vortel updates :: {}", saved.error());
    auto trust = UpdateTrust::load(job.dirs.images);
    std::vector<RuntimeVersion> ready =
        trust ? job.updates->ready(job.dirs.images, job.lock, *trust) : std::vector<RuntimeVersion>{};
    job.updates->publish(job.dirs, std::move(state), std::move(ready));
    // `done` goes with the job, last.
}

} // namespace vortel_updates
} // namespace tallowin::machines
