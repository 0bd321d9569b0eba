/*
 * Reads a program image from a byte buffer and computes the digest of its header.
 * ProgramImage::parse checks the magic, cuts out the length-prefixed header and feeds each tagged
 * record to decode_record, which fills one ImageHeader. Once the records are in,
 * SectionTable::check settles which sections hold the code, and the offsets of the section data
 * are laid out behind the header. The digest is then built from the decoded header, not from the
 * bytes as read, so a change to how a record is decoded can change the digest too. Failures travel
 * up as refusals, and the first one ends the parse.
 */
#include "vortel-qv/image.hpp"

#include "base/sha256.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace qv {
namespace {

std::string hex_tag(std::uint8_t tag) { return fmt::format("0x{:02x}", tag); }

// Several bytes fall together as unknown, so the entry keeps its raw byte beside the kind.
// Ordering, messages and the digest use that byte, or two different unknown kinds would look
// alike.
SectionKind kind_of(std::uint8_t byte) {
    switch (byte) {
    case 1: return SectionKind::module;
    case 2: return SectionKind::component;
    case 16: return SectionKind::source_map;
    case 17: return SectionKind::notice;
    case 32: return SectionKind::asset;
    default: return SectionKind::unknown;
    }
}

struct CappedList {
    std::uint8_t tag;
    std::string_view name;
    std::size_t cap;
};
// Caps are in bytes of the record body, and a body of exactly that size is accepted. Each tag
// listed here needs its own case in decode_record, where the default branch reads whatever is left
// as the sites record.
constexpr CappedList kCapped[] = {{5, "needs record", kMaxNeedsBytes},
                                  {12, "actor record", kMaxActorBytes},
                                  {13, "secrets record", kMaxSecretsBytes},
                                  {14, "owner record", kMaxOwnerBytes},
                                  {15, "sites record", 16896}};

// An empty result tells decode_record that the tag is not a plain text record. A tag added here
// needs a case there as well, because the default branch stores its value as the interface
// version.
std::string_view text_record_name(std::uint8_t tag) {
    switch (tag) {
    case 1: return "name";
    case 2: return "version";
    case 4: return "summary";
    case 6: return "scope record";
    case 7: return "command-line record";
    case 8: return "routes record";
    case 9: return "minimum executor record";
    case 10: return "rungs record";
    case 129: return "world";
    case 130: return "interface version";
    default: return {};
    }
}

// Walks the name segment by segment so that it stays a plain relative path: "img/logo.png" passes,
// while "", "a//b", "./a" and "a/../b" fail. The last segment is the one with no slash after it,
// and reaching it means the earlier ones were good.
bool valid_asset_name(std::string_view name) {
    if (name.starts_with('/') || name.ends_with('/')) return false;
    std::size_t start = 0;
    for (;;) {
        const auto at = name.find('/', start);
        const auto segment = name.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (at == std::string_view::npos) return true;
        start = at + 1;
    }
}

// Decodes one record body into the header; the caller has checked order.
Read<void> decode_record(ImageHeader& header, std::uint8_t tag, std::span<const std::uint8_t> body, bool& has_table) {
    for (const auto& capped : kCapped) {
        if (capped.tag != tag) continue;
        // Tested before the body is treated as text, so an oversized record costs no decoding.
        if (body.size() > capped.cap) return damaged(fmt::format("its {} is longer than {} bytes", capped.name, capped.cap));
        auto text = text_field(body, capped.name);
        if (!text) return std::unexpected(text.error());
        switch (tag) {
        case 5: {
            auto needs = NeedsRecord::parse(*text);
            if (!needs) return std::unexpected(needs.error());
            header.needs = std::move(*needs);
            return {};
        }
        case 12: {
            auto actor = parse_actor_record(*text);
            if (!actor) return std::unexpected(actor.error());
            header.actor = std::move(*actor);
            return {};
        }
        case 13: {
            auto secrets = parse_secrets_record(*text);
            if (!secrets) return std::unexpected(secrets.error());
            header.secrets = std::move(*secrets);
            return {};
        }
        case 14: {
            auto owner = parse_owner_record(*text);
            if (!owner) return std::unexpected(owner.error());
            header.owner = std::move(*owner);
            return {};
        }
        default: {
            auto found = parse_sites_record(*text);
            if (!found) return std::unexpected(found.error());
            header.sites = std::move(*found);
            return {};
        }
        }
    }
    if (const auto field = text_record_name(tag); !field.empty()) {
        auto text = text_field(body, field);
        if (!text) return std::unexpected(text.error());
        const std::string_view value = *text;
        switch (tag) {
        case 1: header.name.emplace(value); break;
        case 2: header.version.emplace(value); break;
        case 4: header.summary.emplace(value); break;
        case 6: header.scope.emplace(value); break;
        case 7: header.command_line.emplace(value); break;
        case 8: header.routes.emplace(value); break;
        case 9:
            if (auto ok = check_minimum_executor(value); !ok) return ok;
            header.minimum_executor.emplace(value);
            break;
        case 10: header.rungs.emplace(value); break;
        case 129:
            if (auto ok = check_world(value); !ok) return ok;
            header.world = value;
            break;
        default:
            if (auto ok = check_interface_version(value); !ok) return ok;
            header.interface_version = value;
            break;
        }
        return {};
    }
    switch (tag) {
    case 3: {
        auto producer = ProducerRecord::parse(body);
        if (!producer) return std::unexpected(producer.error());
        header.producer = std::move(*producer);
        return {};
    }
    case 131: {
        auto tokens = parse_requirements(body);
        if (!tokens) return std::unexpected(tokens.error());
        header.requirements = std::move(*tokens);
        return {};
    }
    case 132: {
        auto memory = MemoryPlan::parse(body);
        if (!memory) return std::unexpected(memory.error());
        header.memory = *memory;
        return {};
    }
    case 133: {
        auto table = SectionTable::read(body);
        if (!table) return std::unexpected(table.error());
        header.sections = std::move(*table);
        // Reported through the flag because the caller has to tell a missing table apart from
        // other faults. The entries are only decoded at this point; their meaning is checked after
        // the last record.
        has_table = true;
        return {};
    }
    default: break;
    }
    // The tag number decides how an unfamiliar record is met. From 128 up it is required, so tag
    // 134 stops the parse; below that it is optional, so tag 11 is kept.
    if (tag >= 128)
        return newer(fmt::format("it has a required field this computer does not understand ({})", hex_tag(tag)));
    // The body is copied and kept because the digest covers it too. Dropping it would give a
    // header with an extra optional record the same digest as one without it.
    header.unknown.push_back(UnknownRecord{tag, {body.begin(), body.end()}});
    return {};
}

} // namespace

// The length is tested first because first() must not ask for more bytes than the span has. A
// shorter input is simply not an image.
bool looks_like_image(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kMagic.size() && std::ranges::equal(bytes.first(kMagic.size()), kMagic);
}

std::string_view kind_word(SectionKind kind) {
    switch (kind) {
    case SectionKind::module: return "module";
    case SectionKind::component: return "component";
    case SectionKind::source_map: return "source map";
    case SectionKind::notice: return "notice";
    case SectionKind::asset: return "asset";
    case SectionKind::unknown: return "unknown";
    }
    return "unknown";
}

// Decodes the table without judging how the entries fit together; that is left to check. An entry
// is laid out as kind, name, compression, flags, size, stored size and digest, and
// ImageHeader::digest writes the same order.
Read<std::vector<SectionEntry>> SectionTable::read(std::span<const std::uint8_t> body) {
    ImageCursor cursor(body, "section table");
    auto count = cursor.read_varint(32);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return damaged("it lists no sections", RefusalCode::bad_section);
    // The count comes from the file, so it is bounded before it is used to reserve memory.
    if (*count > kMaxSections)
        return refuse(RefusalCode::too_large,
                      fmt::format("the program image lists {} sections; an image may have at most {}", *count, kMaxSections));
    std::vector<SectionEntry> entries;
    entries.reserve(static_cast<std::size_t>(*count));
    for (std::uint64_t i = 0; i < *count; ++i) {
        SectionEntry entry;
        auto kind = cursor.read_byte();
        if (!kind) return std::unexpected(kind.error());
        entry.kind_byte = *kind;
        entry.kind = kind_of(*kind);
        auto name = cursor.read_name(255);
        if (!name) return std::unexpected(name.error());
        entry.name = std::string(*name);
        auto compression = cursor.read_byte();
        if (!compression) return std::unexpected(compression.error());
        // Only 0 and 1 are known. A higher value is answered as a newer image, not a damaged one.
        if (*compression > 1)
            return newer(fmt::format("its section '{}' is stored in a way this computer does not understand ({})",
                                     entry.name, *compression));
        entry.compression = *compression;
        auto flags = cursor.read_byte();
        if (!flags) return std::unexpected(flags.error());
        entry.flags = *flags;
        auto size = cursor.read_varint(64);
        if (!size) return std::unexpected(size.error());
        entry.size = *size;
        auto stored = cursor.read_varint(64);
        if (!stored) return std::unexpected(stored.error());
        entry.stored_size = *stored;
        auto digest = cursor.read_digest();
        if (!digest) return std::unexpected(digest.error());
        std::ranges::copy(*digest, entry.digest.begin());
        entries.push_back(std::move(entry));
    }
    if (!cursor.done()) return damaged("the section table has bytes after its last entry");
    return entries;
}

// Validates the entries one at a time, then as a set, and returns where the code is. The order
// test on neighbours comes early in the loop because the search for code at the end counts on
// unique entries.
Read<CodeLayout> SectionTable::check(const std::vector<SectionEntry>& entries) {
    const auto bad = [](std::string detail) { return damaged(detail, RefusalCode::bad_section); };
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (i != 0) {
            const auto& before = entries[i - 1];
            // Orders by raw kind byte first and by name within a kind. Equal pairs fail, so no
            // kind lists a name twice, though two kinds may share one.
            const bool after = before.kind_byte != entry.kind_byte ? before.kind_byte < entry.kind_byte
                                                                    : before.name < entry.name;
            if (!after) return bad(fmt::format("its sections are out of order or listed twice (at '{}')", entry.name));
        }
        if (entry.flags > 1)
            return newer(fmt::format("its section '{}' has flags this computer does not understand", entry.name));
        if (entry.name.empty() || entry.name.find('\0') != std::string::npos)
            return bad("a section has an empty or invalid name");
        // Compression 0 means the bytes are stored raw, so both lengths describe the same bytes
        // and must agree.
        if (entry.compression == 0 && entry.stored_size != entry.size)
            return bad(fmt::format("the raw section '{}' has two different lengths", entry.name));
        if (entry.size > kMaxProgramBytes)
            return refuse(RefusalCode::too_large,
                          fmt::format("the program image's section '{}' is {} bytes; a program may be at most {} bytes",
                                      entry.name, entry.size, kMaxProgramBytes));
        // The sum sticks at the largest 64-bit value instead of wrapping, so a huge total cannot
        // come out small and pass the limit below.
        total = entry.size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                               : total + entry.size;
        switch (entry.kind) {
        case SectionKind::module:
            if (entry.name != "runtime" && entry.name != "program")
                return bad(fmt::format("a module section is named '{}'", entry.name));
            if (entry.lazy()) return bad("a module section is marked as not needed to run");
            break;
        case SectionKind::component:
            if (entry.name != "main") return bad(fmt::format("a component section is named '{}'", entry.name));
            if (entry.lazy()) return bad("the component section is marked as not needed to run");
            break;
        case SectionKind::source_map:
            if (entry.name != "srcmap" || !entry.lazy())
                return bad("the source map section is not named 'srcmap' or not marked lazy");
            break;
        case SectionKind::notice:
            if (entry.name != "notice" || !entry.lazy())
                return bad("the notice section is not named 'notice' or not marked lazy");
            break;
        case SectionKind::asset:
            if (!valid_asset_name(entry.name) || !entry.lazy())
                return bad(fmt::format("the asset '{}' has an invalid name or is not lazy", entry.name));
            break;
        // An unknown kind is tolerated when it is marked lazy, meaning not needed to run. Without
        // the mark the program may depend on it, so the image is refused as newer.
        case SectionKind::unknown:
            if (!entry.lazy())
                return newer(fmt::format("it needs a kind of section this computer does not know ({})",
                                         hex_tag(entry.kind_byte)));
            break;
        }
    }
    if (total > kMaxProgramBytes)
        return refuse(RefusalCode::too_large, fmt::format("the program image holds {} bytes; a program may be at most {} bytes",
                                                          total, kMaxProgramBytes));
    std::optional<std::size_t> runtime, program, component;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (entry.kind == SectionKind::module && entry.name == "runtime" && !runtime) runtime = i;
        if (entry.kind == SectionKind::module && entry.name == "program" && !program) program = i;
        if (entry.kind == SectionKind::component && entry.name == "main" && !component) component = i;
    }
    // A component stands alone; even a single module beside it is refused.
    if (component && (runtime || program)) return bad("it carries both modules and a component");
    // Index fields that a form does not use are set to 0, which is also a real index, so the form
    // has to be looked at first. With "program" at 0 and "runtime" at 1, the result is
    // runtime_and_program with program 0 and runtime 1.
    if (component) return CodeLayout{LayoutForm::component, 0, 0, *component};
    if (program) {
        if (runtime) return CodeLayout{LayoutForm::runtime_and_program, *program, *runtime, 0};
        return CodeLayout{LayoutForm::program, *program, 0, 0};
    }
    if (runtime) return bad("it has a runtime but no program");
    return bad("it carries no code");
}

std::array<std::uint8_t, 32> ImageHeader::digest() const {
    // Records are written in tag order; the kept unknown ones are already in
    // tag order (the reader refuses any other), so they merge in as we go.
    std::string out;
    out.reserve(1024);
    std::size_t next_unknown = 0;
    const auto write = [&](std::uint8_t tag, std::string_view body) {
        out.push_back(static_cast<char>(tag));
        append_varint(out, body.size());
        out += body;
    };
    // Calls must come in rising tag order, because each one first writes the unknown records with
    // a smaller tag. An unknown tag 11 goes out right before 12, or before the next record present
    // if there is no actor record.
    const auto put = [&](std::uint8_t tag, std::string_view body) {
        for (; next_unknown < unknown.size() && unknown[next_unknown].tag < tag; ++next_unknown)
            write(unknown[next_unknown].tag, as_text(unknown[next_unknown].body));
        write(tag, body);
    };
    std::string body;
    // Returns a view into the shared body buffer, which the next call overwrites, so the result
    // has to be written at once. For "a" and "b" the flag chooses between "a\nb" and "a\nb\n"; of
    // the lists below, only the sites end with a line feed.
    const auto lines = [&](const auto& list, auto&& text_of, bool final_line_feed) -> std::string_view {
        body.clear();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i != 0 && !final_line_feed) body += '\n';
            body += text_of(list[i]);
            if (final_line_feed) body += '\n';
        }
        return body;
    };
    if (name) put(1, *name);
    if (version) put(2, *version);
    if (producer) put(3, producer->canonical());
    if (summary) put(4, *summary);
    // A record with neither entries nor the dynamic flag has no valid body, so it is treated as
    // absent instead of being written with length zero.
    if (needs && (!needs->entries.empty() || needs->dynamic)) put(5, needs->text());
    if (scope) put(6, *scope);
    if (command_line) put(7, *command_line);
    if (routes) put(8, *routes);
    if (minimum_executor) put(9, *minimum_executor);
    if (rungs) put(10, *rungs);
    if (actor && !actor->empty()) put(12, lines(*actor, [](const ActorLine& l) { return l.text(); }, false));
    if (secrets) put(13, lines(*secrets, [](const std::string& s) -> const std::string& { return s; }, false));
    if (!owner.empty())
        put(14, lines(owner, [](const OwnerLine& l) { return fmt::format("{} {} {}", l.app, l.scope, l.method); }, false));
    if (!sites.empty()) put(15, lines(sites, [](const std::string& s) -> const std::string& { return s; }, true));
    // World, interface version and memory plan are written without a test, since parse refuses a
    // header that lacks one of them.
    put(129, world);
    put(130, interface_version);
    if (!requirements.empty()) put(131, requirements_canonical(requirements));
    put(132, memory.canonical());
    body.clear();
    append_varint(body, sections.size());
    // Compression is written as 0 and the full size stands in for the stored size. Two headers
    // that differ only in those two fields therefore get the same digest, while a change to a
    // kind, name, flags, size or content digest still shows.
    for (const auto& entry : sections) {
        body.push_back(static_cast<char>(entry.kind_byte));
        append_varint(body, entry.name.size());
        body += entry.name;
        body.push_back('\0'); // always written as stored
        body.push_back(static_cast<char>(entry.flags));
        append_varint(body, entry.size);
        append_varint(body, entry.size);
        body.append(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size());
    }
    put(133, body);
    // Picks up unknown records with a tag above 133. A parsed header has none, because
    // decode_record keeps only unknown tags below 128.
    for (; next_unknown < unknown.size(); ++next_unknown)
        write(unknown[next_unknown].tag, as_text(unknown[next_unknown].body));
    return base::sha256(out);
}

// The pointer must not be null, since it is dereferenced at once. Section data is only located
// here, not unpacked or hashed.
Read<ProgramImage> ProgramImage::parse(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    const std::span<const std::uint8_t> all = *bytes;
    if (!looks_like_image(all)) return refuse(RefusalCode::not_an_image, "this file is not a vortel program image");
    ImageCursor outer(all.subspan(kMagic.size()), "header");
    auto header_length = outer.read_varint(32);
    if (!header_length) return std::unexpected(header_length.error());
    if (*header_length > kMaxHeaderBytes)
        return refuse(RefusalCode::too_large, fmt::format("the program image's header is {} bytes; at most {} are allowed",
                                                          *header_length, kMaxHeaderBytes));
    auto header_bytes = outer.read_bytes(*header_length);
    if (!header_bytes) return std::unexpected(header_bytes.error());
    // The cursor started behind the magic, so its position lacks those bytes and they are added
    // back. If it has read 2 length bytes and a 300-byte header, the data starts at the magic size
    // plus 302.
    const std::uint64_t data_start = kMagic.size() + outer.position();

    ProgramImage image;
    auto& header = image.header_;
    ImageCursor cursor(*header_bytes, "header");
    std::optional<std::uint8_t> previous;
    bool has_world = false, has_interface = false, has_memory = false, has_table = false;
    while (!cursor.done()) {
        auto tag = cursor.read_byte();
        if (!tag) return std::unexpected(tag.error());
        // Strictly rising tags mean a record appears at most once, so no decoded field is
        // overwritten by a later one. They also leave the unknown records sorted, which the digest
        // depends on.
        if (previous && *tag <= *previous)
            return damaged(fmt::format("its record {} is out of order or repeated", hex_tag(*tag)));
        previous = *tag;
        auto length = cursor.read_varint(32);
        if (!length) return std::unexpected(length.error());
        auto body = cursor.read_bytes(*length);
        if (!body) return std::unexpected(body.error());
        if (auto decoded = decode_record(header, *tag, *body, has_table); !decoded) return std::unexpected(decoded.error());
        // Presence is tracked apart from the values because these fields are not optional in the
        // header. A memory plan of three zeros is valid and could not be told from a missing one.
        has_world = has_world || *tag == 129;
        has_interface = has_interface || *tag == 130;
        has_memory = has_memory || *tag == 132;
    }
    if (!has_world) return damaged("it has no world");
    if (!has_interface) return damaged("it has no interface version");
    if (!has_memory) return damaged("it has no memory plan");
    if (!has_table) return damaged("it has no section table");

    auto layout = SectionTable::check(header.sections);
    if (!layout) return std::unexpected(layout.error());
    image.layout_ = *layout;
    // Has to wait until the loop and the table check are done: it needs the requirements, the
    // sites and the layout form together.
    if (auto rule = check_internet_rule(header.requirements, header.sites.size(), layout->form); !rule)
        return std::unexpected(rule.error());

    // Sections lie back to back in table order, so an offset is the sum of the stored sizes before
    // it. offsets_ runs parallel to header.sections and shares its indices.
    std::uint64_t at = data_start;
    image.offsets_.reserve(header.sections.size());
    for (const auto& entry : header.sections) {
        image.offsets_.push_back(at);
        if (entry.stored_size > kMaxProgramBytes)
            return damaged(fmt::format("the section '{}' claims an impossible size", entry.name), RefusalCode::bad_section);
        // Compares with what is left instead of adding first, so the test cannot overflow. The
        // subtraction is sound because at never passes the end: with 150 bytes in all and at 100,
        // a section of 50 fits and one of 51 does not.
        if (entry.stored_size > all.size() - at)
            return damaged(fmt::format("it ends inside the section '{}'", entry.name), RefusalCode::bad_section);
        at += entry.stored_size;
    }
    // The sections must fill the buffer exactly; a leftover byte belongs to no section and would
    // not be covered by the header.
    if (at != all.size()) return damaged("it has bytes after its last section", RefusalCode::bad_section);

    image.header_digest_ = header.digest();
    // The image takes over this share of the buffer, which keeps the bytes behind the stored
    // offsets alive for as long as the image holds it.
    image.bytes_ = std::move(bytes);
    return image;
}

// Gives callers one view whether the bytes are borrowed or held in an owned buffer. The span
// itself owns nothing, so it must not be used after the memory behind it is gone.
std::span<const std::uint8_t> SectionBytes::span() const {
    if (const auto* view = std::get_if<std::span<const std::uint8_t>>(&bytes_)) return *view;
    const auto& owned = std::get<Owned>(bytes_);
    return {owned.data.get(), owned.size};
}

} // namespace qv
