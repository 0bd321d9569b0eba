/*
 * Turns grants and install records into JSON text and back, reads them from disk under size
 * limits, and lists the installed kestrins in a stable order. A bad grants file is logged and
 * reported to the caller, while a bad installed folder is passed over without a word. Sorting uses
 * a small lower-casing routine that decodes UTF-8, maps one letter at a time and encodes it again.
 */
#include "kestrin/host/records.hpp"

#include "base/files.hpp"
#include "base/log.hpp"

#include <algorithm>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

namespace tallowin::kestrin {

namespace fs = std::filesystem;

namespace {
constexpr const char* kGrantsLog = "tallowin::kestrin::grants";
}

std::string time_text(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    // The tm fields count years from 1900 and months from 0, so 125 and 0 print as "2025-01".
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

base::Result<StoreFile> parse_grants(std::string_view text) { return base::json::from_text<StoreFile>(text); }

base::Result<InstallRecord> parse_install_record(std::string_view text) {
    return base::json::from_text<InstallRecord>(text);
}

std::string grants_text(const std::vector<GrantRecord>& grants) {
    return base::json::to_text(StoreFile{.version = 1, .grants = grants}, base::json::Style::Pretty);
}

std::string install_record_text(const InstallRecord& record) {
    return base::json::to_text(record, base::json::Style::Pretty);
}

LoadedGrants load_grants(const fs::path& path) {
    auto text = base::read_file(path, kMaxGrantsFileBytes);
    if (!text) {
        const auto& error = text.error();
        // No file is the normal state before the first grant: no warning, and `unreadable` stays
        // false.
        if (error.code == base::kNotFound) return {};
        if (error.code == base::kTooLarge)
            base::log::warn(kGrantsLog,
                            "kestrins :: {} is too big to be a grants file; it will be set aside, and kestrins will ask again",
                            path.string());
        else
            base::log::warn(kGrantsLog, "kestrins :: {} can't be read: {}", path.string(), error.message);
        return {.grants = {}, .unreadable = true};
    }
    auto file = parse_grants(*text);
    if (!file) {
        base::log::warn(kGrantsLog, "kestrins :: {} can't be read ({}); it will be set aside, and kestrins will ask again",
                        path.string(), file.error().message);
        return {.grants = {}, .unreadable = true};
    }
    return {.grants = std::move(file->grants), .unreadable = false};
}

std::optional<std::string> read_capped(const fs::path& path) {
    auto bytes = base::read_file(path, kMaxRecordBytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::vector<InstalledKestrin> list_installed(const fs::path& installed_dir) {
    std::vector<InstalledKestrin> out;
    std::error_code ec;
    fs::directory_iterator it(installed_dir, ec);
    // A folder that is missing or can't be opened gives an empty list.
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error partway ends the walk but keeps what was found so far.
        if (ec) break;
        // symlink_status does not follow links, so a link to a folder is not seen as a directory
        // and is skipped.
        const auto status = it->symlink_status(ec);
        if (ec || !fs::is_directory(status)) continue;
        const fs::path folder = it->path();
        const auto record_text = read_capped(folder / "install.json");
        if (!record_text) continue;
        auto record = parse_install_record(*record_text);
        // The parser takes any text as scope, so the two known values are checked here.
        if (!record || (record->scope != "public" && record->scope != "workspace")) continue;
        const auto manifest_text = read_capped(folder / "kestrin.json");
        if (!manifest_text) continue;
        auto manifest = kestrin_runtime::Manifest::from_json(*manifest_text);
        if (!manifest) continue;
        out.push_back({.manifest = std::move(*manifest), .folder = folder, .record = std::move(*record)});
    }
    // Each title is lowered once, and the sort moves light key and index pairs. `out` must stay
    // untouched until the sort is over, since the comparison reads its folders through the
    // indexes.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(lower_title(out[i].record.title), i);
    std::ranges::stable_sort(keys, [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        // Equal titles fall back to the folder, so the result does not depend on the order in
        // which the system lists the directory.
        return out[a.second].folder < out[b.second].folder;
    });
    std::vector<InstalledKestrin> sorted;
    sorted.reserve(out.size());
    // Each index occurs once, so no entry is moved from twice.
    for (const auto& key : keys) sorted.push_back(std::move(out[key.second]));
    return sorted;
}

namespace {

char32_t lower_letter(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    // 0xC9 becomes 0xE9. 0xD7 is the multiplication sign, which has no lower case.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    // Must come before the pair rule, which would turn this even code point into 0x179, another
    // capital letter.
    if (c == 0x178) return 0xFF;
    // Here a capital and its small letter are neighbours. The four exceptions don't fit that:
    // 0x130 would wrongly become the dotless i at 0x131, and the other three are already small.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Pairs start on even code points up to U+0137 and from U+014A, on odd ones between.
        const bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // 0x100 becomes 0x101 and 0x139 becomes 0x13A, while 0x101 and 0x13A stay.
        if (odd_pairs ? (c % 2 == 1) : (c % 2 == 0)) return c + 1;
        return c;
    }
    // 0x3A2 is an unassigned gap in the Greek capitals.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    // This row lies 80 below its small letters, so 0x401 becomes 0x451; the main alphabet in the
    // next line lies 32 below.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Six bits go into each trailing byte and the rest into the first: 0x451 gives 0xD1 0x91.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string lower_title(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The top bits of the first byte give the length; 0 marks a byte that can't start a
        // character, such as a stray trailing byte.
        const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // The length is checked before the loop reads ahead, so a character cut off at the end of
        // the text is never read past it.
        bool whole = len != 0 && i + len <= text.size();
        for (std::size_t k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole) { // not UTF-8 here: the byte as it stands
            // Only one byte is passed over, so decoding picks up again at the next: after a lone
            // 0xE2, an "A" is still lowered to "a".
            out += text[i++];
            continue;
        }
        // The mask strips the length bits from the first byte; each trailing byte then adds six
        // bits.
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        append_utf8(out, lower_letter(c));
        i += len;
    }
    return out;
}

} // namespace tallowin::kestrin
