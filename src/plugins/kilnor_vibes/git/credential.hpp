#pragma once
// The short-lived file git's credential helper reads the Meridel's token
// from: a private folder holding "pat", gone again when its owner drops it.

#include <filesystem>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tallowin::plugins::kilnor_vibes {

class PatCredentialFile {
public:
    explicit PatCredentialFile(std::filesystem::path folder) : folder_(std::move(folder)) {}
    PatCredentialFile(PatCredentialFile&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
    PatCredentialFile& operator=(PatCredentialFile&&) = delete;
    ~PatCredentialFile(); // deletes the file, then the folder; errors are ignored

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    [[nodiscard]] std::filesystem::path file() const { return folder_ / "pat"; }

private:
    std::filesystem::path folder_;
};

// Where credential folders go and what each attempt calls its folder.
struct CredentialNames {
    std::filesystem::path parent;
    std::function<std::string()> next;
};
// The private temporary folder and "tallowin-git-{pid}-{ns}-{counter}".
[[nodiscard]] CredentialNames default_credential_names();

// A new 0700 folder holding "pat" (0600) with exactly the token's bytes.
[[nodiscard]] std::expected<PatCredentialFile, std::string> prepare_pat_credential(
    std::string_view token, const CredentialNames& names = default_credential_names());

// Removes the credential folders of processes no longer running, which a
// crash mid-push would leave behind. Returns how many went.
std::size_t remove_stale_pat_credentials(const std::filesystem::path& parent);

} // namespace tallowin::plugins::kilnor_vibes
