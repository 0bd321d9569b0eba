/*
 * Checks and parses two line-based records of a program image. read_secrets_record and
 * read_owner_record split the text at newlines, test each line with the small name predicates and
 * stop at the first bad line with a reason. Both demand strictly rising byte order, which makes a
 * repeated line an error without a separate search. The predicates keep no state and also serve on
 * their own, as in owner_text, which filters the owner's reach with them.
 */
#include "vortel-kernel/ice/records.hpp"

#include "vortel-kernel/text.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace vortel_kernel::ice {
namespace {

constexpr std::size_t kMaxSecretNames = 64;
constexpr std::size_t kMaxOwnerLines = 256;

bool is_identifier(std::string_view text) {
    const auto word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    return !text.empty() && !(text.front() >= '0' && text.front() <= '9') && std::ranges::all_of(text, word);
}

} // namespace

bool is_secret_name(std::string_view text) {
    return !text.empty() && text.size() <= 64 && lower_or_digit(text.front()) &&
           std::ranges::all_of(text, [](char c) { return lower_or_digit(c) || c == '.' || c == '_' || c == '-'; });
}

bool is_app_name(std::string_view text) {
    return !text.empty() && text.size() <= 32 && text.front() >= 'a' && text.front() <= 'z' &&
           std::ranges::all_of(text, [](char c) { return lower_or_digit(c) || c == '-'; });
}

bool is_scope_of(std::string_view scope, std::string_view app) {
    // The length test comes before the index, so `scope[app.size()]` exists, and it also refuses a
    // scope with nothing after the dot. For "notes.read" and "notes", byte 5 is the dot and "read"
    // is left to check.
    if (scope.size() > 96 || scope.size() <= app.size() + 1 || !scope.starts_with(app) || scope[app.size()] != '.')
        return false;
    return std::ranges::all_of(scope.substr(app.size() + 1),
                               [](char c) { return lower_or_digit(c) || c == '_' || c == '.'; });
}

bool is_full_method_name(std::string_view text) {
    if (text.empty() || text.size() > 200 || text.front() != '/') return false;
    const auto slash = text.find('/', 1);
    if (slash == std::string_view::npos || slash == 1) return false;
    // "/pkg.Service/Method" has its second slash at 12, so "pkg.Service" is split at its dots and
    // "Method" is tested whole. A third slash fails, since is_identifier does not take one.
    return std::ranges::all_of(base::split(text.substr(1, slash - 1), '.'), is_identifier) &&
           is_identifier(text.substr(slash + 1));
}

std::expected<std::vector<std::string>, std::string> read_secrets_record(std::string_view text) {
    if (text.size() > kSecretsRecordBytes)
        return std::unexpected(fmt::format("its secrets record is longer than {} bytes", kSecretsRecordBytes));
    if (text.empty()) return std::unexpected("its secrets record is empty");
    std::vector<std::string> names;
    std::size_t counted = 0;
    for (const auto line : base::split(text, '\n')) {
        if (line.empty()) return std::unexpected("its secrets record has an empty line");
        const bool star = line == "*";
        if (!star && !is_secret_name(line))
            return std::unexpected("its secrets record names something that is not a secret name");
        // "*" sorts below the letters and digits a name can start with, so this same test forces
        // it to the front.
        if (!names.empty() && !(std::string_view(names.back()) < line))
            return std::unexpected("its secrets record is out of order or lists something twice");
        // The star is not counted. 64 names of 64 bytes, the star and 64 newlines make 4096 + 1 +
        // 64 = 4161 bytes, exactly the record's limit, so this test matters when names are
        // shorter.
        if (!star && counted++ == kMaxSecretNames)
            return std::unexpected(fmt::format("its secrets record names more than {} secrets", kMaxSecretNames));
        names.emplace_back(line);
    }
    return names;
}

std::expected<std::vector<OwnerEntry>, std::string> read_owner_record(std::string_view text) {
    if (text.size() > kOwnerRecordBytes)
        return std::unexpected(fmt::format("its owner record is longer than {} bytes", kOwnerRecordBytes));
    if (text.empty()) return std::unexpected("its owner record is empty");
    std::vector<OwnerEntry> entries;
    // (app, method) pairs so far, sorted, so a method under a second scope is caught.
    std::vector<std::pair<std::string_view, std::string_view>> methods;
    std::string_view previous;
    for (const auto line : base::split(text, '\n')) {
        if (line.empty()) return std::unexpected("its owner record has an empty line");
        if (entries.size() == kMaxOwnerLines)
            return std::unexpected(fmt::format("its owner record has more than {} lines", kMaxOwnerLines));
        const auto parts = base::split(line, ' ');
        if (parts.size() != 3)
            return std::unexpected("its owner record has a line that is not an app, a scope and a method");
        const auto app = parts[0], scope = parts[1], method = parts[2];
        if (!is_app_name(app)) return std::unexpected("its owner record names something that is not an app's name");
        if (!is_scope_of(scope, app))
            return std::unexpected("its owner record names a scope that is not one of its app's");
        if (!is_full_method_name(method))
            return std::unexpected("its owner record names something that is not a full method name");
        if (!entries.empty() && !(previous < line))
            return std::unexpected("its owner record is out of order or lists something twice");
        const std::pair key{app, method};
        const auto place = std::ranges::lower_bound(methods, key);
        // Two lines can differ and still clash: "notes notes.read /p.S/M" and "notes notes.write
        // /p.S/M" are in order but share app and method, so the second is refused. The same method
        // under another app is accepted.
        if (place != methods.end() && *place == key)
            return std::unexpected("its owner record lists one of an app's methods twice");
        // Inserting at the lower bound keeps `methods` sorted, which the next search depends on.
        methods.insert(place, key);
        previous = line;
        // The entries own copies and may outlive `text`; `methods` and `previous` only view it and
        // end with the call.
        entries.push_back(OwnerEntry{std::string(app), std::string(scope), std::string(method)});
    }
    return entries;
}

} // namespace vortel_kernel::ice
