/*
 * Keeps a list of built programs as one binary value in the machine's store and answers whether a
 * given name and image are on it. note_image derives a name from the written bytes and hands it
 * with their SHA-256 to note_build, which reads the list, adds the entry, trims and writes it all
 * back; was_built_here reads the same value and compares digests. Both first refuse while a value
 * is present under kCopiedKey.
 */
#include "vortel-kernel/built/list.hpp"

#include "vortel-kernel/ice/image_header.hpp"
#include "vortel-kernel/programs/text.hpp"

#include "base/sha256.hpp"

#include <algorithm>
#include <cstring>
#include <map>

namespace vortel_kernel::built {
namespace {

// Fixed for good: lists written on one machine read the same on every other.
constexpr std::string_view kEntryTag = "vortel.built.entry.1";
// Different tags keep the two hashes of one name apart. The sizes are asserted because a change to
// a tag would make stored entries stop matching.
constexpr std::string_view kNameTag = "vortel.built.name.1";
static_assert(kEntryTag.size() == 20 && kNameTag.size() == 19);

constexpr std::string_view kVersion3 = "vortel built 3\n";
constexpr std::string_view kVersion2 = "vortel built 2\n";
constexpr std::string_view kVersion1 = "vortel built 1\n";
// The 15-byte version line is followed by the publisher flag at byte 15 and the publisher's 16
// bytes; entries of 16 name bytes and 32 digest bytes come after.
constexpr std::size_t kHead = 32;
constexpr std::size_t kEntryBytes = 48;

// The tag, a zero byte, the name's length as 64-bit little-endian, the name.
programs::Sha256 tagged(std::string_view tag, std::string_view name) {
    // The first byte is left zero as the separator, so the name "hello" is preceded by 00 05 and
    // seven more zeros.
    std::array<std::uint8_t, 9> length{};
    for (std::size_t i = 0; i < 8; ++i) length[1 + i] = static_cast<std::uint8_t>(std::uint64_t{name.size()} >> (8 * i));
    programs::Sha256 hasher;
    hasher.update(tag).update(length).update(name);
    return hasher;
}

std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::expected<bool, std::string> disk_unsettled(MachineKv& kv) {
    auto copied = kv.get(kCopiedKey);
    if (!copied) return std::unexpected(std::move(copied.error()));
    // Presence alone counts; the value isn't looked at.
    return copied->has_value();
}

} // namespace

Digest entry_digest(std::string_view name, const Digest& image_digest) {
    // Name and image both go in, so the same image under another name has another digest.
    return tagged(kEntryTag, name).update(image_digest).finish();
}

NameHash name_hash(std::string_view name) {
    const auto full = tagged(kNameTag, name).finish();
    NameHash out{};
    std::copy_n(full.begin(), out.size(), out.begin());
    return out;
}

std::expected<BuiltList, std::string> BuiltList::read(MachineKv& kv) {
    auto stored = kv.get(kBuiltKey);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return BuiltList{};
    return parse(**stored);
}

BuiltList BuiltList::parse(std::span<const std::uint8_t> stored) {
    if (stored.size() < kVersion3.size()) return {};
    const auto version = text_of(stored.first(kVersion3.size()));
    if (version == kVersion1 || version == kVersion2 || stored.size() < kHead) return {};
    BuiltList list;
    if (stored[15] == 1) {
        PublisherId id{};
        std::copy_n(stored.begin() + 16, id.size(), id.begin());
        list.publisher = id;
    }
    // A trailing part of an entry is ignored: 132 bytes leave 100 after the head, which is 2
    // entries.
    const std::size_t count = (stored.size() - kHead) / kEntryBytes;
    // Of 5000 stored entries the first 904, the oldest, are skipped.
    const std::size_t first = count > kMaxBuiltEntries ? count - kMaxBuiltEntries : 0;
    list.entries.reserve(count - first);
    for (std::size_t i = first; i < count; ++i) {
        const auto at = stored.subspan(kHead + i * kEntryBytes, kEntryBytes);
        BuiltEntry entry;
        std::copy_n(at.begin(), entry.name.size(), entry.name.begin());
        std::copy_n(at.begin() + 16, entry.digest.size(), entry.digest.begin());
        list.entries.push_back(entry);
    }
    return list;
}

Bytes BuiltList::encode() const {
    // Zero filling leaves the flag at 0 when there is no publisher, which parse reads as none.
    Bytes out(kHead + entries.size() * kEntryBytes, 0);
    std::memcpy(out.data(), kVersion3.data(), kVersion3.size());
    if (publisher) {
        out[15] = 1;
        std::ranges::copy(*publisher, out.begin() + 16);
    }
    auto at = out.begin() + kHead;
    for (const auto& entry : entries) {
        at = std::ranges::copy(entry.name, at).out;
        at = std::ranges::copy(entry.digest, at).out;
    }
    return out;
}

void BuiltList::trim() {
    while (entries.size() > kMaxBuiltEntries) {
        std::map<NameHash, std::size_t> counts;
        std::size_t most = 0;
        // Counts are made afresh each round, as an erase can change which name leads. With A, B, A
        // the most is 2 and the first A goes; when no name repeats, the very oldest entry goes. So
        // the entry note_build has just put at the end is never the one dropped.
        for (const auto& entry : entries) most = std::max(most, ++counts[entry.name]);
        const auto oldest = std::ranges::find_if(entries, [&](const BuiltEntry& e) { return counts[e.name] == most; });
        entries.erase(oldest);
    }
}

NoteOutcome BuiltList::note_build(MachineKv& kv, std::string_view name, const Digest& image_digest,
                                  const PublisherId& publisher) {
    using Kind = NoteOutcome::Kind;
    const BuiltEntry added{name_hash(name), entry_digest(name, image_digest)};
    const auto unsettled = disk_unsettled(kv);
    if (!unsettled) return {Kind::Failed, unsettled.error()};
    if (*unsettled) return {Kind::DiskUnsettled, {}};
    auto list = read(kv);
    if (!list) return {Kind::Failed, std::move(list.error())};
    // A list with no publisher yet is claimed by this one; another's is left untouched, since
    // nothing is stored before kv.set.
    if (list->publisher && *list->publisher != publisher) return {Kind::OtherPublisher, {}};
    list->publisher = publisher;
    // A rebuild of the same image moves to the newest place.
    std::erase_if(list->entries, [&](const BuiltEntry& e) { return e.digest == added.digest; });
    list->entries.push_back(added);
    list->trim();
    const auto written = kv.set(kBuiltKey, list->encode());
    if (written) return {Kind::Noted, {}};
    // A full disk is recognised by the start of the store's error text, so a change of that
    // wording would turn it into Failed.
    if (written.error().starts_with("kv_quota_exceeded")) return {Kind::DiskFull, {}};
    return {Kind::Failed, written.error()};
}

BuiltCheck was_built_here(MachineKv& kv, std::string_view name, const Digest& image_digest) {
    using Kind = BuiltCheck::Kind;
    const auto unsettled = disk_unsettled(kv);
    if (!unsettled) return {Kind::Failed, unsettled.error()};
    if (*unsettled) return {Kind::DiskUnsettled, {}};
    const auto list = BuiltList::read(kv);
    if (!list) return {Kind::Failed, list.error()};
    const auto digest = entry_digest(name, image_digest);
    // The digest covers the name, so comparing it alone is enough.
    const bool here = std::ranges::any_of(list->entries, [&](const BuiltEntry& e) { return e.digest == digest; });
    return {here ? Kind::BuiltHere : Kind::NotBuiltHere, {}};
}

std::optional<std::string> image_name(std::span<const std::uint8_t> bytes, std::string_view path) {
    const auto header = ice::read_image_header(bytes);
    if (!header) return std::nullopt;
    auto name = ice::program_name(*header, path);
    if (name != "program" || header->name == "program") return name;
    // The generic name stands only for a file called program itself.
    const auto slash = path.rfind('/');
    const auto file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Reached when the name came out as "program" without the header holding it: /tmp/program.qv
    // is then noted as program, and /tmp/out.bin gets no name.
    if (file == "program" || file == "program.qv") return name;
    return std::nullopt;
}

StoreBuiltList::StoreBuiltList(std::shared_ptr<MachineKv> kv, const PublisherId& publisher)
    : kv_(std::move(kv)), publisher_(publisher) {}

std::expected<void, NoteRefusal> StoreBuiltList::note_image(std::span<const std::uint8_t> bytes,
                                                            std::string_view disk_path) {
    const auto name = image_name(bytes, disk_path);
    // A write that yields no name counts as success, so ordinary files pass without a note.
    if (!name) return {};
    auto outcome = BuiltList::note_build(*kv_, *name, base::sha256(bytes), publisher_);
    switch (outcome.kind) {
    case NoteOutcome::Kind::Noted: return {};
    case NoteOutcome::Kind::DiskUnsettled: return std::unexpected(NoteRefusal{NoteFailure::NotSettled, {}});
    case NoteOutcome::Kind::DiskFull: return std::unexpected(NoteRefusal{NoteFailure::Full, {}});
    case NoteOutcome::Kind::OtherPublisher: return std::unexpected(NoteRefusal{NoteFailure::ForeignPublisher, {}});
    case NoteOutcome::Kind::Failed: break;
    }
    return std::unexpected(NoteRefusal{NoteFailure::Failed, std::move(outcome.error)});
}

} // namespace vortel_kernel::built
