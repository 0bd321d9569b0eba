#include "kestrin/catalog/catalog.hpp"

#include "kestrin/catalog/messages.hpp"
#include "kestrin/catalog/registry.hpp"
#include "kestrin/host/builtins.hpp"
#include "kestrin/host/store_thread.hpp"

#include "base/files.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "kestrin-runtime/bundle.hpp"
#include "shared_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

namespace tallowin::kestrin::catalog {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

bool blank(std::string_view text) { return base::trim(text).empty(); }

std::optional<kestrin_runtime::Manifest> listed_manifest(std::string_view text) {
    if (text.size() > kMaxListedManifestBytes) return std::nullopt;
    auto manifest = kestrin_runtime::Manifest::from_json(text);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

CatalogListing listing_of(CatalogScope scope, ListResult& result) {
    if (!result) return {scope, ListFailed{std::move(result.error())}};
    if (scope == CatalogScope::Public && !result->configured) return {scope, NotOffered{}};
    return {scope, Listed{std::move(result->catalog_label), entries_of(result->kestrins)}};
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The digest text, and the bytes' own digest equal to it in any letter case.
bool arrived_intact(std::string_view digest, std::span<const std::uint8_t> bytes) {
    return is_sha256_digest(digest) &&
           kestrin_runtime::bundle::same_digest(digest, kestrin_runtime::bundle::sha256_digest(bytes));
}

} // namespace

std::vector<CatalogEntry> entries_of(const std::vector<AvailableKestrin>& kestrins) {
    std::vector<CatalogEntry> out;
    for (const auto& k : kestrins) {
        if (blank(k.repository)) continue;
        if (out.size() == kMaxListed) break;
        out.push_back({.manifest = listed_manifest(k.manifest_json),
                       .repository = k.repository,
                       .version = k.version,
                       .manifest_json = k.manifest_json});
    }
    return out;
}

Refreshed refresh(const CatalogAccess& access, const rpc_channel::ChannelOptions& options, std::stop_token stop) {
    const auto both = [](const auto& state) {
        return std::array{CatalogListing{CatalogScope::Workspace, state}, CatalogListing{CatalogScope::Public, state}};
    };
    if (const auto* out = std::get_if<NotSignedIn>(&access)) return {both(*out), false};
    if (std::holds_alternative<Unreachable>(access)) return {both(Unreachable{}), false};
    auto lists = list_kestrins(std::get<Ready>(access).target, options, std::move(stop));
    const bool answered = lists[0].has_value() || lists[1].has_value();
    return {{listing_of(CatalogScope::Workspace, lists[0]), listing_of(CatalogScope::Public, lists[1])}, answered};
}

std::string folder_name(CatalogScope scope, std::string_view repository) {
    const std::string_view word = scope_word(scope);
    const auto slash = repository.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? repository : repository.substr(slash + 1);
    std::string name;
    // Characters, not bytes: a letter outside ASCII is one hyphen.
    for (std::size_t at = 0; at < last.size() && name.size() < 40;) {
        const auto ch = base::decode_utf8(last, at);
        at += ch.length;
        const char32_t c = ch.cp;
        if (c >= 'A' && c <= 'Z')
            name += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            name += static_cast<char>(c);
        else
            name += '-';
    }
    const auto first = name.find_first_not_of('-');
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('-') - first + 1);
    if (name.empty()) name = "kestrin";
    std::string keyed(word);
    keyed += '\n';
    keyed += repository;
    return fmt::format("{}-{}-{}", word, name, base::hex(base::sha256(keyed), 6));
}

std::expected<InstalledKestrin, std::string> pull(const CatalogAccess& access, const fs::path& installed_dir,
                                                  CatalogScope scope, std::string_view repository,
                                                  const rpc_channel::ChannelOptions& options, std::stop_token stop) {
    if (std::holds_alternative<NotSignedIn>(access)) return std::unexpected(std::string(kSignInFirst));
    if (std::holds_alternative<Unreachable>(access)) return std::unexpected(std::string(kCatalogNotYet));
    auto pulled = pull_kestrin(std::get<Ready>(access).target, scope, repository, options, std::move(stop));
    if (!pulled) return std::unexpected(std::move(pulled.error()));
    return install(std::move(*pulled), installed_dir, scope, repository, system_clock::now());
}

std::expected<InstalledKestrin, std::string> install(PulledKestrin pulled, const fs::path& installed_dir,
                                                     CatalogScope scope, std::string_view repository,
                                                     system_clock::time_point now) {
    // Every check comes before the first write: a refused kestrin leaves nothing.
    if (pulled.repository != repository) return std::unexpected(std::string(kDifferentKestrin));
    if (!is_sha256_digest(pulled.manifest_digest)) return std::unexpected(std::string(kNoPublishedVersion));
    if (!arrived_intact(pulled.config_digest, pulled.config)) return std::unexpected(std::string(kDescriptionBroken));
    if (!arrived_intact(pulled.wasm_digest, pulled.wasm)) return std::unexpected(std::string(kModuleBroken));
    if (!pulled.server_wasm.empty() || !pulled.server_wasm_digest.empty())
        return std::unexpected(std::string(kNeedsServer));
    auto bundle = kestrin_runtime::Bundle::from_parts(pulled.config, std::move(pulled.wasm), {}, pulled.wasm_digest,
                                                      {kestrin_runtime::BundleSource::Registry{pulled.reference}});
    if (!bundle) return std::unexpected(bundle.error().text());
    if (bundle->manifest.needs_server()) return std::unexpected(std::string(kNeedsServer));

    const fs::path folder = installed_dir / folder_name(scope, repository);
    if (auto made = base::create_private_folders(folder); !made)
        return std::unexpected(save_error_sentence(made.error().message));
    const std::string module_name = bundle->manifest.slug + ".wasm";
    if (auto removed = remove_other_modules(folder, module_name); !removed)
        return std::unexpected(save_error_sentence(removed.error()));
    if (auto written = write_file_if_changed(folder / module_name, *bundle->module); !written)
        return std::unexpected(save_error_sentence(written.error().message));
    if (auto written = write_file_if_changed(folder / "kestrin.json", pulled.config); !written)
        return std::unexpected(save_error_sentence(written.error().message));

    InstallRecord record{.scope = std::string(scope_word(scope)),
                         .repository = std::string(repository),
                         .reference = pulled.reference,
                         .manifest_digest = ascii_lower(pulled.manifest_digest),
                         .config_digest = ascii_lower(pulled.config_digest),
                         .wasm_digest = ascii_lower(pulled.wasm_digest),
                         .slug = bundle->manifest.slug,
                         .title = bundle->manifest.title,
                         .installed_at = time_text(now)};
    // Written last: only a folder with a readable record counts as installed.
    if (auto written = base::write_file_atomic(folder / "install.json", install_record_text(record)); !written)
        return std::unexpected(save_error_sentence(written.error().message));
    return InstalledKestrin{.manifest = std::move(bundle->manifest), .folder = folder, .record = std::move(record)};
}

std::string stamp_text(system_clock::time_point when) {
    const auto whole = floor<seconds>(when);
    const auto nanos = duration_cast<nanoseconds>(when - whole).count();
    const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(whole));
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            out += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            out += fmt::format(".{:06}", nanos / 1'000);
        else
            out += fmt::format(".{:09}", nanos);
    }
    return out + "+00:00";
}

void stamp_checked(const fs::path& path, system_clock::time_point when) {
    (void)base::create_private_folders(path.parent_path());
    (void)base::write_file_atomic(path, stamp_text(when));
}

} // namespace tallowin::kestrin::catalog
