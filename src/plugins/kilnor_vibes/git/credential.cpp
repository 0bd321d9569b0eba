/*
 * Puts the token into a file inside a fresh private folder and ties both to an owner whose
 * destructor deletes them. Folder names carry the process id, which lets a later sweep tell
 * folders left by dead processes from those still in use. The name format is therefore shared
 * between the naming and the sweep and must change in both together.
 */
#include "plugins/kilnor_vibes/git/credential.hpp"

#include "base/text.hpp"
#include "platform/file_lock.hpp"
#include "platform/helpers.hpp"
#include "platform/private_file.hpp"
#include "platform/process_list.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <system_error>

namespace tallowin::plugins::kilnor_vibes {
namespace fs = std::filesystem;
namespace {

constexpr int kAttempts = 4;
constexpr std::string_view kFolderPrefix = "tallowin-git-";

std::unexpected<std::string> credential_error(std::string_view why) {
    return std::unexpected(fmt::format("could not prepare git's credential for kilnor: {}", why));
}

std::string attempt_name() {
    // Unique among concurrent calls: the process, the moment and a number that only grows.
    static std::atomic<std::uint64_t> counter{0};
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
    // The id must come straight after the prefix, as the sweep reads it there:
    // "tallowin-git-4242-987-0" belongs to process 4242.
    return fmt::format("{}{}-{}-{}", kFolderPrefix, platform::current_pid(), nanos, counter.fetch_add(1));
}

// A new folder only this user may enter; an existing one is a failure, never reused.
std::expected<void, std::string> make_own_folder(const fs::path& folder) {
    std::error_code ec;
    // An existing directory gives false with no error code, hence the message made by hand.
    if (!fs::create_directory(folder, ec)) return std::unexpected(ec ? ec.message() : fmt::format("`{}` exists", folder.string()));
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
        fs::remove(folder, ec);
        return std::unexpected(ec.message());
    }
    return {};
}

} // namespace

PatCredentialFile::~PatCredentialFile() {
    // A moved-from owner has an empty folder; without this return, file() would be a bare "pat" in
    // the current directory and be deleted.
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove(file(), ec);
    fs::remove(folder_, ec);
}

CredentialNames default_credential_names() { return {platform::private_temp_folder(), attempt_name}; }

std::expected<PatCredentialFile, std::string> prepare_pat_credential(std::string_view token,
                                                                      const CredentialNames& names) {
    std::string last_error;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const fs::path folder = names.parent / names.next();
        auto made = make_own_folder(folder);
        if (!made) {
            last_error = std::move(made).error();
            // Only a folder that could not be made is tried again, under the next name; a failed
            // write below ends the call.
            continue;
        }
        // Owns the folder before the token is written, so a failed write also removes it.
        PatCredentialFile credential(folder);
        if (auto written = platform::create_private_file(credential.file(), token); !written)
            return credential_error(written.error().message);
        return credential;
    }
    return credential_error(last_error);
}

std::size_t remove_stale_pat_credentials(const fs::path& parent) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // is_directory follows links, so links are ruled out first.
        if (!name.starts_with(kFolderPrefix) || it->is_symlink(ec) || !it->is_directory(ec)) continue;
        const std::string_view rest = std::string_view(name).substr(kFolderPrefix.size());
        const auto pid = base::parse_decimal(rest.substr(0, rest.find('-')));
        // The range check keeps the cast below from cutting a large number down to some other
        // process's id.
        if (!pid || *pid == 0 || *pid > 0xFFFF'FFFFu || !rest.contains('-')) continue;
        if (platform::process_alive(static_cast<std::uint32_t>(*pid))) continue;
        std::error_code gone;
        // On failure remove_all returns the largest count, not zero, so the error code has to be
        // checked too.
        if (fs::remove_all(it->path(), gone) > 0 && !gone) ++removed;
    }
    return removed;
}

} // namespace tallowin::plugins::kilnor_vibes
