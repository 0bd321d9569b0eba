#pragma once
// The secrets and owner records of a program image: the secret names a
// program reads, and the methods of its owner's apps it calls with the scope
// each needs. Reasons read after "the program image is damaged: ".

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vortel_kernel::ice {

struct OwnerEntry {
    std::string app;
    std::string scope;
    std::string method;
    friend bool operator==(const OwnerEntry&, const OwnerEntry&) = default;
};

inline constexpr std::size_t kSecretsRecordBytes = 4161;
inline constexpr std::size_t kOwnerRecordBytes = 32768;

// 1 to 64 of a-z 0-9 . _ -, starting with a-z or 0-9.
[[nodiscard]] bool is_secret_name(std::string_view text);
// 1 to 32 of a-z 0-9 -, starting with a-z.
[[nodiscard]] bool is_app_name(std::string_view text);
// "notes.read" for the app "notes": at most 96 bytes.
[[nodiscard]] bool is_scope_of(std::string_view scope, std::string_view app);
// "/pkg.Service/Method".
[[nodiscard]] bool is_full_method_name(std::string_view text);

// The names in order ("*" first when present), or the first line's reason.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_secrets_record(std::string_view text);
[[nodiscard]] std::expected<std::vector<OwnerEntry>, std::string> read_owner_record(std::string_view text);

} // namespace vortel_kernel::ice
