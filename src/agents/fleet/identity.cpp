/*
 * Settles which id and name this computer goes by, and gives back usable text even when the disk,
 * the environment or the host name gives nothing good. The id comes from the data folder; when
 * none can be read there, a new one is minted, written back and returned whether or not the write
 * worked. A failed write is logged and not passed on, so such an id differs at the next start.
 */
#include "agents/fleet/identity.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/random.hpp"
#include "platform/user.hpp"

#include <cstdlib>

namespace tallowin::fleet {

namespace {

constexpr const char* kIdentityLog = "tallowin::agents::fleet";

std::string mint_and_keep(const std::filesystem::path& folder) {
    std::string id = base::uuid_text(platform::random_uuid_v4());
    if (auto made = base::create_private_folders(folder); !made) {
        base::log::warn(kIdentityLog, "fleet :: could not create {}: {}", folder.string(), made.error().message);
        return id;
    }
    // Flushed before the move and the folder after it, so a crash keeps the
    // old id or the new one.
    if (auto kept = base::write_file_atomic(folder / "instance-id", id + "\n"); !kept)
        base::log::warn(kIdentityLog, "fleet :: could not keep this computer's instance id: {}", kept.error().message);
    return id;
}

} // namespace

std::string instance_id(const std::optional<std::filesystem::path>& data_dir) {
    if (!data_dir) return base::uuid_text(platform::random_uuid_v4());
    const auto path = *data_dir / "instance-id";
    auto text = base::read_file(path, 4096);
    // A file that can't be read or isn't UTF-8 is replaced without the warning below.
    if (!text || !base::valid_utf8(*text)) return mint_and_keep(*data_dir);
    if (auto id = base::parse_uuid(base::trim(*text))) return base::uuid_text(*id);
    base::log::warn(kIdentityLog, "fleet :: {} is not an instance id; minting a new one", path.string());
    return mint_and_keep(*data_dir);
}

std::string computer_name_from(const char* computer_name_env, std::optional<std::string> host) {
    std::string_view raw;
    // A set but blank variable still shuts the host name out: "   " gives "this machine".
    if (computer_name_env) raw = computer_name_env;
    else if (host) raw = *host;
    if (!base::valid_utf8(raw)) return "this machine";
    const auto trimmed = base::trim(raw);
    return trimmed.empty() ? std::string("this machine") : std::string(trimmed);
}

std::string computer_name() { return computer_name_from(std::getenv("COMPUTERNAME"), platform::host_name()); }

} // namespace tallowin::fleet
