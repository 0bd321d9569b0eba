/*
 * Reads zstd-compressed JSON lines into memory and reflection records and renames a file once it
 * is done with. The whole stream is first decompressed under fixed size limits, then cut into
 * lines, and each line is parsed into a private mirror struct whose codecs check ids and times
 * before the values move into the real record. Both public readers share one template and differ
 * only in the line parser they hand it. Records and an error can come back together, because lines
 * read before a stream broke are still delivered. Reading never renames; that is a separate call
 * for the caller to make afterwards.
 */
#include "daemon/memory/legacy.hpp"
#include "daemon/log_targets.hpp"

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "daemon/brain/chat_line.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <ctime>
#include <memory>

namespace tallowin::daemon {
namespace {


// A type of its own, so that the UUID check below applies to ids without changing how ordinary
// strings are read from JSON.
struct LegacyId {
    std::string text;
};
// Wrapped for the same reason as LegacyId: the codec below belongs to this type, not to every
// UtcTime.
struct LegacyTime {
    UtcTime at{};
};

// Mirrors one line of the memory file. read_legacy_memory_line() moves its members into a
// MemoryRecord by position, so a change here has to be carried over there.
struct LegacyMemory {
    LegacyId id;
    LegacyTime at;
    MemoryKind kind = MemoryKind::Note;
    std::vector<std::string> tags;
    std::string body;
    std::optional<std::string> trigger;
    float salience = 0;
    std::string salience_reason;
};

// Differs from ReflectionRecord in that the ids are LegacyId, which puts the listed memories
// through the same check as the record's own id.
struct LegacyReflection {
    LegacyId id;
    LegacyTime at;
    std::string summary;
    PersonalityDelta delta_applied;
    std::vector<LegacyId> memories;
};

} // namespace
} // namespace tallowin::daemon

namespace base::json {

// Tells a value that is not a string from a string that is not a UUID, with a separate message for
// each. The output is written only on success, and in the form canonical_uuid() returns.
template <>
struct Codec<tallowin::daemon::LegacyId> {
    static constexpr std::string_view expected = "a UUID";
    static bool read(const Value& v, tallowin::daemon::LegacyId& out, Reader& r) {
        const std::string* s = v.as_string();
        if (!s) return r.fail(message::invalid_type(v, expected), v);
        auto id = tallowin::daemon::canonical_uuid(*s);
        if (!id) return r.fail(message::invalid_value(v, expected), v);
        out.text = std::move(*id);
        return true;
    }
    static void write(Writer& w, const tallowin::daemon::LegacyId& id) { w.string(id.text); }
};

// Follows the same pattern as the id codec: wrong type and unreadable text fail separately, and
// the time is set only once it has been parsed.
template <>
struct Codec<tallowin::daemon::LegacyTime> {
    static constexpr std::string_view expected = "an RFC 3339 date-time";
    static bool read(const Value& v, tallowin::daemon::LegacyTime& out, Reader& r) {
        const std::string* s = v.as_string();
        if (!s) return r.fail(message::invalid_type(v, expected), v);
        auto at = tallowin::daemon::parse_rfc3339_clamped(*s);
        if (!at) return r.fail(message::invalid_value(v, expected), v);
        out.at = *at;
        return true;
    }
    static void write(Writer& w, const tallowin::daemon::LegacyTime& t) {
        w.string(tallowin::daemon::utc_timestamp(t.at));
    }
};

template <>
struct Enum<tallowin::daemon::MemoryKind> {
    using K = tallowin::daemon::MemoryKind;
    static constexpr std::string_view name = "MemoryKind";
    // Each text is paired with its enumerator, so the order here is free, unlike kKindTexts in
    // records.cpp, which is indexed by the enum's value. The five spellings are the same in both.
    static constexpr std::array values{
        std::pair{K::Project, std::string_view("project")},   std::pair{K::Preference, std::string_view("preference")},
        std::pair{K::Incident, std::string_view("incident")}, std::pair{K::Person, std::string_view("person")},
        std::pair{K::Note, std::string_view("note")},
    };
};

template <>
struct Record<tallowin::daemon::LegacyMemory> {
    using T = tallowin::daemon::LegacyMemory;
    static constexpr std::string_view name = "MemoryRecord";
    // The strings are the keys found in files already on disk, so they must stay even if a member
    // is renamed.
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("at", &T::at),
        json::field("kind", &T::kind),
        json::field("tags", &T::tags, json::Default),
        json::field("body", &T::body),
        json::field("trigger", &T::trigger),
        json::field("salience", &T::salience, json::Default),
        json::field("salience_reason", &T::salience_reason, json::Default),
    };
};

template <>
struct Record<tallowin::daemon::LegacyReflection> {
    using T = tallowin::daemon::LegacyReflection;
    static constexpr std::string_view name = "ReflectionRecord";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("at", &T::at),
        json::field("summary", &T::summary),
        json::field("delta_applied", &T::delta_applied),
        json::field("memories", &T::memories, json::Default),
    };
};

} // namespace base::json

namespace tallowin::daemon {
namespace {

// Far more than the older builds ever kept; a file beyond them is refused
// whole, so a small file that inflates without end costs neither memory nor time.
constexpr std::uintmax_t kMaxCompressedBytes = std::uintmax_t(16) << 20;
// Checked before each chunk is added: a text of exactly 33,554,432 bytes is accepted, one byte
// more is refused.
constexpr std::size_t kMaxInflatedBytes = std::size_t(32) << 20;
// The decoder's window is memory too: 16 MiB, eight times what the default level asks for.
constexpr int kMaxWindowLog = 24;

// Decompresses the whole stream; the error says why it stopped early.
struct Decompressed {
    // After a damaged or cut stream this still holds what was decoded up to that point; after the
    // size limit was passed it is empty.
    std::string text;
    std::optional<std::string> error;
};

// Feeds the compressed bytes through a fixed-size chunk and collects the output in one string. An
// empty file skips both loops and gives empty text without an error.
Decompressed decompress(const std::filesystem::path& file) {
    Decompressed out;
    auto compressed = base::read_file(file, kMaxCompressedBytes);
    if (!compressed) {
        out.error = compressed.error().message;
        return out;
    }
    // The unique_ptr frees the context on every return path below.
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    // With this limit set, a frame that asks for a larger window makes the decoder return an error
    // instead of allocating the memory.
    if (!ctx || ZSTD_isError(ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, kMaxWindowLog))) {
        out.error = "the zstd decoder could not be set up";
        return out;
    }
    std::string chunk(ZSTD_DStreamOutSize(), '\0');
    // False, with the text dropped, once the text would pass its cap; the
    // text never holds room for more than the cap.
    const auto append = [&](std::size_t n) {
        const std::size_t size = out.text.size() + n;
        if (size > kMaxInflatedBytes) {
            out.text = {};
            out.error = fmt::format("`{}` inflates to more than {} MiB, so none of it was read", file.string(),
                                    kMaxInflatedBytes >> 20);
            return false;
        }
        // Doubles the room so that many small chunks don't each cause a copy, but never past the
        // cap. At 20 MiB of capacity with 21 needed, doubling gives 40, which is cut to 32.
        if (size > out.text.capacity())
            out.text.reserve(std::min(kMaxInflatedBytes, std::max(size, out.text.capacity() * 2)));
        out.text.append(chunk.data(), n);
        return true;
    };
    ZSTD_inBuffer in{compressed->data(), compressed->size(), 0};
    // Holds the decoder's last return value: zero once a frame is fully decoded and written out,
    // above zero while it expects more input or still has output to give.
    std::size_t pending = 0;
    // Keeps going after a frame has ended, so a file made of several frames in a row is read as
    // one text.
    while (in.pos < in.size) {
        ZSTD_outBuffer ob{chunk.data(), chunk.size(), 0};
        pending = ZSTD_decompressStream(ctx.get(), &ob, &in);
        if (ZSTD_isError(pending)) {
            out.error = fmt::format("not a readable zstd stream: {}", ZSTD_getErrorName(pending));
            return out;
        }
        // ob.pos is the number of bytes this call produced. They have to be copied out now,
        // because the next round overwrites the chunk.
        if (!append(ob.pos)) return out;
    }
    // Flush what the last frame still holds.
    while (pending != 0) {
        ZSTD_outBuffer ob{chunk.data(), chunk.size(), 0};
        pending = ZSTD_decompressStream(ctx.get(), &ob, &in);
        if (ZSTD_isError(pending)) {
            out.error = fmt::format("not a readable zstd stream: {}", ZSTD_getErrorName(pending));
            return out;
        }
        if (!append(ob.pos)) return out;
        // All input is used up, so a call that yields nothing while the frame is unfinished means
        // the rest is missing. This check also ends the loop, which otherwise waits for a zero.
        if (ob.pos == 0 && pending != 0) {
            out.error = "the zstd stream ends in the middle of a frame";
            return out;
        }
    }
    return out;
}

// Walks the text line by line and hands each one to read_line. A line that fails to parse costs
// only itself, while text that is not UTF-8 ends the reading; records gathered before that are
// still returned.
template <class Record, class ReadLine>
LegacyRead<Record> read_lines(const std::filesystem::path& file, ReadLine read_line) {
    LegacyRead<Record> result;
    Decompressed data = decompress(file);
    // rest and line are views into data.text, so data has to outlive the loop.
    std::string_view rest = data.text;
    std::size_t number = 0;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // Counted before any line is skipped, so the number in the error is the line's real place
        // in the decompressed text.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!base::valid_utf8(line)) {
            result.error = fmt::format("line {} is not UTF-8 text", number);
            return result;
        }
        if (base::trim(line).empty()) continue;
        if (auto record = read_line(line))
            result.records.push_back(std::move(*record));
        else
            base::log::warn(kKnowledgeLog, "daemon knowledge :: skipping malformed legacy line: {}", record.error().message);
    }
    // Set after the loop, so that an incomplete stream still delivers the lines that came before
    // the break.
    result.error = std::move(data.error);
    return result;
}

} // namespace

// Returns early with the parser's error if the line is refused. The values are given by position,
// so their order must follow the members of MemoryRecord.
base::Result<MemoryRecord> read_legacy_memory_line(std::string_view line) {
    auto legacy = TALLOWIN_TRY(base::json::from_text<LegacyMemory>(line));
    return MemoryRecord{std::move(legacy.id.text), legacy.at.at,    legacy.kind,
                        std::move(legacy.tags),    std::move(legacy.body), std::move(legacy.trigger),
                        legacy.salience,           std::move(legacy.salience_reason)};
}

base::Result<ReflectionRecord> read_legacy_reflection_line(std::string_view line) {
    auto legacy = TALLOWIN_TRY(base::json::from_text<LegacyReflection>(line));
    ReflectionRecord record{std::move(legacy.id.text), legacy.at.at, std::move(legacy.summary),
                            std::move(legacy.delta_applied), {}};
    // Unwraps the checked ids into the plain strings that ReflectionRecord holds.
    for (auto& id : legacy.memories) record.memories.push_back(std::move(id.text));
    return record;
}

LegacyRead<MemoryRecord> read_legacy_memories(const std::filesystem::path& file) {
    return read_lines<MemoryRecord>(file, read_legacy_memory_line);
}

LegacyRead<ReflectionRecord> read_legacy_reflections(const std::filesystem::path& file) {
    return read_lines<ReflectionRecord>(file, read_legacy_reflection_line);
}

// Only the last extension is replaced, so memory.jsonl.zst keeps its .jsonl and gains the suffix
// after .zst. In std::tm years count from 1900 and months from 0, so a tm_mon of 2 is printed as
// 03.
std::filesystem::path retired_name(const std::filesystem::path& file, std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    std::filesystem::path out = file;
    out.replace_extension(fmt::format(".zst.migrated-{:04}{:02}{:02}-{:02}{:02}{:02}", local.tm_year + 1900,
                                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec));
    return out;
}

void retire_legacy_file(const std::filesystem::path& file) {
    std::error_code ec;
    // The error_code form doesn't throw. If the rename fails, the file keeps its name and the
    // caller learns of it only through the log.
    std::filesystem::rename(file, retired_name(file, std::chrono::system_clock::now()), ec);
    if (ec) base::log::warn(kKnowledgeLog, "daemon knowledge :: couldn't retire {}: {}", file.string(), ec.message());
}

} // namespace tallowin::daemon
