/*
 * Checks the stored list of images built on this machine, which ties a program name to an image
 * digest under one publisher. note_build reads the list, adds or moves an entry and writes it
 * back, and was_built_here looks a name and digest up in it. The tests pin the byte layout, the
 * order of entries, what is dropped from a full list, and the outcomes that must leave the stored
 * value untouched. StoreBuiltList sits on top and finds the name from the image and its path.
 */
#include "vortel-kernel/built/list.hpp"

#include "recording_kv.hpp"
#include "testing/qv_writer.hpp"

#include "base/sha256.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vortel_kernel::built;
using kernel_test::RecordingKv;
using BuiltListKind = NoteOutcome::Kind;

// Sixteen different bytes, so a publisher stored in the wrong order or cut short would show in the
// layout check.
const PublisherId kBuiltPublisher{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

Digest image_digest_of(std::string_view seed) { return base::sha256(seed); }

TEST(BuiltList, TheFirstNoteWritesVersionThreeWithThePublisher) {
    RecordingKv kv;
    EXPECT_EQ(was_built_here(kv, "fetch", image_digest_of("a")).kind, BuiltCheck::Kind::NotBuiltHere);
    EXPECT_EQ(BuiltList::note_build(kv, "fetch", image_digest_of("a"), kBuiltPublisher).kind, BuiltListKind::Noted);
    const auto stored = kv.text(kBuiltKey);
    // A header of 32 bytes and one entry of 48. The header is 15 bytes of version text, one byte
    // that says a publisher is set, and the publisher's 16 bytes. The entry is a 16-byte name hash
    // followed by a 32-byte digest.
    ASSERT_EQ(stored.size(), 32U + 48U);
    EXPECT_EQ(stored.substr(0, 15), "vortel built 3\n");
    EXPECT_EQ(stored[15], '\x01');
    EXPECT_EQ(stored.substr(16, 16), std::string(kBuiltPublisher.begin(), kBuiltPublisher.end()));
    const auto hash = name_hash("fetch");
    const auto digest = entry_digest("fetch", image_digest_of("a"));
    EXPECT_EQ(stored.substr(32, 16), std::string(hash.begin(), hash.end()));
    EXPECT_EQ(stored.substr(48, 32), std::string(digest.begin(), digest.end()));
    // Name and image must both match: the same name with another image, or the same image under
    // another name, is not built here.
    EXPECT_EQ(was_built_here(kv, "fetch", image_digest_of("a")).kind, BuiltCheck::Kind::BuiltHere);
    EXPECT_EQ(was_built_here(kv, "fetch", image_digest_of("b")).kind, BuiltCheck::Kind::NotBuiltHere);
    EXPECT_EQ(was_built_here(kv, "fetch2", image_digest_of("a")).kind, BuiltCheck::Kind::NotBuiltHere);
}

TEST(BuiltList, DigestsAreTaggedAndNameLengthBound) {
    // The name's length goes in, so moving bytes between name and image cannot collide.
    EXPECT_NE(entry_digest("ab", image_digest_of("x")), entry_digest("a", image_digest_of("x")));
    EXPECT_NE(name_hash("ab"), name_hash("a"));
    // Rebuilds the hashed bytes by hand: the tag, a zero byte, the length 5 as eight bytes with
    // the lowest first, then the name. The explicit 8 is needed because a string made from the
    // bare literal would end at its first zero byte. Of the 32 bytes of the hash, the first 16 are
    // kept.
    std::string input = std::string("vortel.built.name.1") + '\0' + std::string("\x05\0\0\0\0\0\0\0", 8) + "fetch";
    const auto full = base::sha256(input);
    EXPECT_TRUE(std::equal(full.begin(), full.begin() + 16, name_hash("fetch").begin()));
}

TEST(BuiltList, RebuildsMoveToTheNewestPlaceAndOtherImagesStay) {
    RecordingKv kv;
    ASSERT_EQ(BuiltList::note_build(kv, "fetch", image_digest_of("a"), kBuiltPublisher).kind, BuiltListKind::Noted);
    ASSERT_EQ(BuiltList::note_build(kv, "other", image_digest_of("o"), kBuiltPublisher).kind, BuiltListKind::Noted);
    // Noting the same name and image again moves the entry to the back instead of adding a second
    // one, so the list still has two entries. The order matters because a full list drops old
    // entries first.
    ASSERT_EQ(BuiltList::note_build(kv, "fetch", image_digest_of("a"), kBuiltPublisher).kind, BuiltListKind::Noted);
    auto list = BuiltList::read(kv);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->entries.size(), 2U);
    EXPECT_EQ(list->entries.back().digest, entry_digest("fetch", image_digest_of("a")));
    // A new image under a known name is an entry of its own; the earlier build of fetch stays
    // listed.
    ASSERT_EQ(BuiltList::note_build(kv, "fetch", image_digest_of("b"), kBuiltPublisher).kind, BuiltListKind::Noted);
    EXPECT_EQ(BuiltList::read(kv)->entries.size(), 3U);
}

TEST(BuiltList, StoredValuesOfOtherVersionsAndLengthsRead) {
    const auto parsed_count = [](std::string value) {
        return BuiltList::parse(qv_testing::as_bytes(value)).entries.size();
    };
    // An empty version 3 header: 15 bytes of text and 17 zero bytes, that is, the publisher flag
    // and the publisher. With the flag at zero, the list reads as having no publisher.
    std::string v3 = "vortel built 3\n" + std::string(17, '\0');
    EXPECT_EQ(parsed_count(v3 + std::string(8, 'x')), 0U);
    EXPECT_EQ(parsed_count(v3 + std::string(48, 'x')), 1U);
    // 100 bytes hold two entries of 48, and the 4 bytes left over are ignored rather than making
    // the list unreadable.
    EXPECT_EQ(parsed_count(v3 + std::string(100, 'x')), 2U);
    EXPECT_EQ(parsed_count("vortel built 2\n" + std::string(17 + 48, '\0')), 0U);
    EXPECT_EQ(parsed_count("short"), 0U);
    EXPECT_FALSE(BuiltList::parse(qv_testing::as_bytes(v3)).publisher);
    EXPECT_EQ(parsed_count(v3 + std::string(48 * 4100, 'x')), kMaxBuiltEntries);

    RecordingKv kv;
    // A version 2 list is replaced, not extended. The result is 32 + 48 = 80 bytes, where one old
    // entry carried over would have made it 128.
    kv.put(kBuiltKey, "vortel built 2\n" + std::string(17 + 48, '\x07'));
    ASSERT_EQ(BuiltList::note_build(kv, "fetch", image_digest_of("a"), kBuiltPublisher).kind, BuiltListKind::Noted);
    EXPECT_EQ(kv.text(kBuiltKey).size(), 80U);
}

TEST(BuiltList, AFullListDropsTheOldestBuildOfTheMostBuiltName) {
    BuiltList list;
    list.publisher = kBuiltPublisher;
    // "few" is the oldest entry, "many" holds most entries; the list is full.
    const auto name_at = [](std::size_t i) { return i % 3 == 0 ? "some" : "many"; };
    list.entries.push_back({name_hash("few"), entry_digest("few", image_digest_of("0"))});
    for (std::size_t i = 1; i < kMaxBuiltEntries; ++i)
        list.entries.push_back({name_hash(name_at(i)), entry_digest(name_at(i), image_digest_of(std::to_string(i)))});
    RecordingKv kv;
    // The full list is put in place in its encoded form, so a single note_build is enough to push
    // it over the limit.
    kv.data[std::string(kBuiltKey)] = list.encode();
    ASSERT_EQ(BuiltList::note_build(kv, "new", image_digest_of("n"), kBuiltPublisher).kind, BuiltListKind::Noted);
    const auto after = BuiltList::read(kv);
    ASSERT_EQ(after->entries.size(), kMaxBuiltEntries);
    // Index 0 is few, 1 and 2 are many, and 3 is some. The entry that goes is index 1, the oldest
    // of many, so everything behind it moves up by one. Dropping the oldest entry overall would
    // have lost the one build of few.
    EXPECT_EQ(after->entries[0].name, name_hash("few"));
    EXPECT_EQ(after->entries[1].digest, entry_digest("many", image_digest_of("2")));
    EXPECT_EQ(after->entries[2].digest, entry_digest("some", image_digest_of("3")));
    EXPECT_EQ(after->entries.back().name, name_hash("new"));
}

TEST(BuiltList, UnsettledFullForeignAndFailingStoresLeaveTheListAsItWas) {
    RecordingKv kv;
    ASSERT_EQ(BuiltList::note_build(kv, "fetch", image_digest_of("a"), kBuiltPublisher).kind, BuiltListKind::Noted);
    const auto before = kv.text(kBuiltKey);

    PublisherId other = kBuiltPublisher;
    other[0] = 99;
    // A list belongs to one publisher: a note from another is refused, and doesn't replace the
    // list.
    EXPECT_EQ(BuiltList::note_build(kv, "fetch", image_digest_of("b"), other).kind, BuiltListKind::OtherPublisher);

    // The hook is asked before an operation and fails it by returning a text; nullopt lets it
    // through. Here reads still work and the write is what fails, and the quota error is told
    // apart as DiskFull.
    kv.fail = [](std::string_view op, std::string_view) -> std::optional<std::string> {
        if (op == "set") return "kv_quota_exceeded: the machine's store is full";
        return std::nullopt;
    };
    EXPECT_EQ(BuiltList::note_build(kv, "fetch", image_digest_of("b"), kBuiltPublisher).kind, BuiltListKind::DiskFull);
    // When the list can't be read, note_build must not write, since it would replace the stored
    // entries with a list of one. The store's error is passed on word for word, and the lookup
    // says Failed, not NotBuiltHere.
    kv.fail = [](std::string_view op, std::string_view key) -> std::optional<std::string> {
        if (op == "get" && key == kBuiltKey) return "kv_io: the store could not be read";
        return std::nullopt;
    };
    const auto failed = BuiltList::note_build(kv, "fetch", image_digest_of("b"), kBuiltPublisher);
    EXPECT_EQ(failed.kind, BuiltListKind::Failed);
    EXPECT_EQ(failed.error, "kv_io: the store could not be read");
    EXPECT_EQ(was_built_here(kv, "fetch", image_digest_of("a")).kind, BuiltCheck::Kind::Failed);
    kv.fail = nullptr;
    EXPECT_EQ(kv.text(kBuiltKey), before);

    // While this key is present the disk counts as unsettled: builds are not noted, and even an
    // entry that is in the list is not confirmed.
    kv.put(kCopiedKey, "1");
    EXPECT_EQ(BuiltList::note_build(kv, "fetch", image_digest_of("b"), kBuiltPublisher).kind, BuiltListKind::DiskUnsettled);
    EXPECT_EQ(was_built_here(kv, "fetch", image_digest_of("a")).kind, BuiltCheck::Kind::DiskUnsettled);
    EXPECT_EQ(kv.text(kBuiltKey), before);
}

TEST(BuiltList, WrittenImagesAreNotedUnderTheirProgramName) {
    const auto unnamed = qv_testing::ImageWriter::program().bytes();
    const auto named_program = qv_testing::ImageWriter::program().text(1, "program").bytes();
    // A name inside the image wins over the path, as with fetch in x.qv. Without one, the file
    // name minus .qv is used, but not if it holds a space. Bytes that don't read as a whole image
    // give no name, however good the path is.
    const std::tuple<std::vector<std::uint8_t>, std::string_view, std::optional<std::string>> cases[] = {
        {unnamed, "/srv/tool.qv", "tool"},
        {unnamed, "/srv/program.qv", "program"},
        {unnamed, "/srv/program", "program"},
        {unnamed, "/srv/my tool.qv", std::nullopt},
        {named_program, "/srv/x y.qv", "program"},
        {qv_testing::ImageWriter::program().text(1, "fetch").bytes(), "/srv/x.qv", "fetch"},
        {qv_testing::ImageWriter::program().drop(129).bytes(), "/srv/tool.qv", std::nullopt},
        {qv_testing::as_bytes("not an image"), "/srv/tool.qv", std::nullopt},
    };
    for (const auto& [bytes, path, name] : cases) EXPECT_EQ(image_name(bytes, path), name) << path;

    auto kv = std::make_shared<RecordingKv>();
    StoreBuiltList handle(kv, kBuiltPublisher);
    ASSERT_TRUE(handle.note_image(unnamed, "/srv/tool.qv"));
    // A file that is no image is a success with nothing noted, so the list still holds just the
    // entry for tool.
    ASSERT_TRUE(handle.note_image(qv_testing::as_bytes("plain text"), "/srv/notes.txt"));
    EXPECT_EQ(was_built_here(*kv, "tool", base::sha256(unnamed)).kind, BuiltCheck::Kind::BuiltHere);
    EXPECT_EQ(BuiltList::read(*kv)->entries.size(), 1U);
    kv->put(kCopiedKey, "1");
    const auto refused = handle.note_image(unnamed, "/srv/tool.qv");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, NoteFailure::NotSettled);
}

} // namespace
