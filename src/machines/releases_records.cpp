/*
 * Keeps two kinds of TOML record: one trust file in the images folder, with accepted digests and
 * refusals, and one small file per disk. Both pass through read_record and store, so a missing
 * file reads as an empty record and a save rewrites the whole file under its header. They differ
 * on bad content: UpdateTrust::load returns an error, which stops change_trust before it saves,
 * while read_disk_record logs a warning and goes on with an empty record.
 */
#include "machines/releases_records.hpp"

#include "machines/local_machine.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/toml.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <mutex>
#include <optional>
#include <system_error>

namespace tallowin::machines {
namespace {

constexpr std::string_view kTrustFile = "vortel-trust.toml";
// 1 << 20 is 1,048,576 bytes, or 1 MiB; a larger record is a read failure and not an empty record.
constexpr std::uintmax_t kRecordCap = 1u << 20;

constexpr std::string_view kTrustHeader =
    "# The vortel releases tallowin accepted for local machines on this computer, with\n"
    "# the sha256 of the bytes it accepted the first time, and the releases it refused\n"
    "# and why. Bytes for a release that ever differ from these are refused for good.\n"
    "# Written by tallowin; deleting it makes it trust the next download afresh.\n";
constexpr std::string_view kDiskHeader =
    "# The vortel release this machine's disk last booted, and releases that would not\n"
    "# boot it. Written by tallowin.\n";

// The text of a record file; none when there is no such file.
std::expected<std::optional<std::string>, std::string> read_record(const std::filesystem::path& path) {
    auto text = base::read_file(path, kRecordCap);
    if (text) return std::optional<std::string>(std::move(*text));
    // Only a missing file becomes an empty result. If other failures did too, change_trust would
    // save a nearly empty record over a file it could not read, and the digests in it would be
    // lost.
    if (text.error().code == base::kNotFound) return std::optional<std::string>();
    return std::unexpected(fmt::format("{} could not be read: {}", path.string(), text.error().message));
}

// A table of strings keyed by version text; why not when a value is not a string.
std::expected<std::map<std::string, std::string, std::less<>>, std::string> string_table(const base::toml::Table& doc,
                                                                                         std::string_view key) {
    std::map<std::string, std::string, std::less<>> out;
    const ::toml::node* node = doc.get(key);
    // A missing table is an empty one, so a file with only one of the two tables still loads.
    if (!node) return out;
    const auto* table = node->as_table();
    if (!table) return std::unexpected(fmt::format("{} is not a table", key));
    for (const auto& [name, value] : *table) {
        // value_exact does not convert, so a bare number or date is refused instead of being
        // turned into text.
        const auto text = value.value_exact<std::string>();
        if (!text) return std::unexpected(fmt::format("the {} entry of {} is not a string", key, name.str()));
        out.emplace(std::string(name.str()), *text);
    }
    return out;
}

// The header, then the body, through a ".part" beside the file.
std::expected<void, std::string> store(const std::filesystem::path& path, std::string_view header,
                                       std::string_view body) {
    // The file is built anew from the header and the body, so comments or extra keys added by hand
    // do not survive the next save.
    std::string text(header);
    text += body;
    return releases::store_file(path, text);
}

// `[name]` and a `"<version>" = "<text>"` line an entry.
void table_text(std::string& out, std::string_view name, const std::map<std::string, std::string, std::less<>>& rows) {
    // The table heading is written even with no rows. Rows come out in the map's text order, which
    // puts "1.10.0" before "1.9.0".
    out += fmt::format("[{}]\n", name);
    for (const auto& [key, value] : rows) out += fmt::format("{} = {}\n", releases::toml_quoted(key), releases::toml_quoted(value));
}

} // namespace

// Both tables are read before either is put into the result, so a fault in one fails the whole
// load. Keys and digests are taken as plain strings; whether a key is a version is not checked
// here.
std::expected<UpdateTrust, std::string> UpdateTrust::load(const std::filesystem::path& images_dir) {
    const std::filesystem::path path = images_dir / kTrustFile;
    auto text = read_record(path);
    if (!text) return std::unexpected(std::move(text).error());
    UpdateTrust trust;
    if (!*text) return trust;
    auto doc = base::toml::parse(**text);
    if (!doc) return std::unexpected(releases::does_not_read(path, doc.error().message));
    auto accepted = string_table(*doc, "accepted");
    if (!accepted) return std::unexpected(releases::does_not_read(path, accepted.error()));
    auto rejected = string_table(*doc, "rejected");
    if (!rejected) return std::unexpected(releases::does_not_read(path, rejected.error()));
    trust.accepted = std::move(*accepted);
    trust.rejected = std::move(*rejected);
    return trust;
}

std::expected<void, std::string> UpdateTrust::save(const std::filesystem::path& images_dir) const {
    std::string body;
    table_text(body, "accepted", accepted);
    body += '\n';
    table_text(body, "rejected", rejected);
    return store(images_dir / kTrustFile, kTrustHeader, body);
}

namespace {

// Loads the trust file, changes it and saves it, under one process-wide lock
// so that two writers never lose each other's entries.
template <typename Change>
std::expected<UpdateTrust, std::string> change_trust(const std::filesystem::path& images_dir, Change&& change) {
    static std::mutex trust_lock;
    const std::lock_guard held(trust_lock);
    auto trust = UpdateTrust::load(images_dir);
    // Leaving here keeps a trust file that did not load as it is on disk, since the save below is
    // not reached.
    if (!trust) return trust;
    change(*trust);
    // When the save fails the changed record is thrown away, so a caller never gets entries that
    // were not stored.
    if (auto saved = trust->save(images_dir); !saved) return std::unexpected(std::move(saved).error());
    return trust;
}

} // namespace

std::expected<UpdateTrust, std::string> UpdateTrust::reject(const std::filesystem::path& images_dir,
                                                            const RuntimeVersion& version, std::string reason) {
    return change_trust(images_dir, [&](UpdateTrust& trust) {
        // A second refusal replaces the reason of the first. The accepted table is not touched, so
        // a version can stand in both tables and callers have to ask about each.
        trust.rejected.insert_or_assign(releases::version_text(version), std::move(reason));
    });
}

std::expected<UpdateTrust, std::string> UpdateTrust::accept(const std::filesystem::path& images_dir,
                                                            const RuntimeVersion& version, std::string digest) {
    // The digest first accepted stays for ever.
    return change_trust(images_dir, [&](UpdateTrust& trust) {
        // If 1.3.0 was accepted with digest A and this is called with digest B, the call succeeds
        // and the returned record still holds A. A caller that must know which one counts has to
        // look in the result.
        trust.accepted.try_emplace(releases::version_text(version), std::move(digest));
    });
}

std::optional<std::string> UpdateTrust::accepted_sha256(const RuntimeVersion& version) const {
    // The lookup compares text, so an entry typed by hand as "01.3.0" is not found for 1.3.0.
    const auto found = accepted.find(releases::version_text(version));
    if (found == accepted.end()) return std::nullopt;
    return found->second;
}

bool UpdateTrust::is_rejected(const RuntimeVersion& version) const {
    return rejected.contains(releases::version_text(version));
}

namespace releases {

std::string does_not_read(const std::filesystem::path& path, std::string_view why) {
    // Parser messages can run over several lines and the sentence has room for one: "bad key\r\nat
    // 3" gives "bad key", with the "\r" cut off below. Without a line break the whole text is
    // kept.
    const std::string_view first = why.substr(0, why.find('\n'));
    return fmt::format("{} does not read ({})", path.string(),
                       first.ends_with('\r') ? first.substr(0, first.size() - 1) : first);
}

std::filesystem::path disk_record_path(const std::filesystem::path& machines_dir, std::string_view name) {
    return machines_dir / fmt::format("{}.vortel.toml", name);
}

DiskRecord read_disk_record(const std::filesystem::path& machines_dir, std::string_view name) {
    const std::filesystem::path path = disk_record_path(machines_dir, name);
    // Gives back a new record, so a booted value already read is dropped when the rejected list
    // turns out bad. To choose, such a disk looks as if it had never booted or rejected anything.
    const auto fail = [&](const std::string& why) {
        base::log::warn(kLocalMachineLog, "machine {} :: {}", name, why);
        return DiskRecord{};
    };
    auto text = read_record(path);
    if (!text) return fail(text.error());
    DiskRecord record;
    if (!*text) return record;
    auto doc = base::toml::parse(**text);
    if (!doc) return fail(releases::does_not_read(path, doc.error().message));
    if (const ::toml::node* booted = doc->get("booted")) {
        auto value = booted->value_exact<std::string>();
        if (!value) return fail(releases::does_not_read(path, "booted is not a string"));
        // An empty string means no booted release, which matches save_disk_record leaving an empty
        // one out.
        if (!value->empty()) record.booted = std::move(*value);
    }
    if (const ::toml::node* rejected = doc->get("rejected")) {
        const auto* list = rejected->as_array();
        if (!list) return fail(releases::does_not_read(path, "rejected is not a list"));
        for (const auto& item : *list) {
            auto value = item.value_exact<std::string>();
            if (!value) return fail(releases::does_not_read(path, "rejected holds something other than text"));
            // Text that is not a version is skipped and does not fail the file; it is gone after
            // the next save. An item that is not a string fails the whole record above.
            if (auto v = parse_version(*value)) record.rejected.push_back(*v);
        }
    }
    return record;
}

std::expected<void, std::string> save_disk_record(const std::filesystem::path& machines_dir, std::string_view name,
                                                  const DiskRecord& record) {
    // A disk that booted 1.3.0 and rejected 1.4.0 gets the lines booted = "1.3.0" and rejected =
    // ["1.4.0"]. An empty record writes the header alone, which reads back as an empty record.
    std::string body;
    if (record.booted && !record.booted->empty()) body += fmt::format("booted = {}\n", toml_quoted(*record.booted));
    if (!record.rejected.empty()) {
        std::vector<std::string> items;
        for (const auto& v : record.rejected) items.push_back(toml_quoted(version_text(v)));
        body += fmt::format("rejected = [{}]\n", fmt::join(items, ", "));
    }
    return store(disk_record_path(machines_dir, name), kDiskHeader, body);
}

// Builds a TOML basic string, quotes included, that can serve as a key or a value. Version keys
// need the quotes, because a bare 1.3.0 would be read as a dotted key.
std::string toml_quoted(std::string_view text) {
    // A TOML file must be UTF-8; control characters are written as escapes.
    const std::string valid = base::lossy_utf8(text);
    std::string out = "\"";
    for (const char c : valid) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

std::filesystem::path module_path(const std::filesystem::path& images_dir, const RuntimeVersion& version) {
    // RuntimeModule::load builds the same name on its own, such as "vortel-1.3.0.wasm". Change
    // both together, or load will not find a module stored under this path.
    return images_dir / fmt::format("vortel-{}.wasm", version_text(version));
}

} // namespace releases
} // namespace tallowin::machines
