#include "kestrin/store/last_room.hpp"

#include "kestrin/store/kv_file.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tallowin::kestrin::store {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(LastRoom, RoomNamesAPersonMayGive) {
    const struct {
        std::string room;
        bool valid;
    } cases[] = {
        {"team", true},           {"Team 7 · café", true}, {"tile-1", true},
        {"", false},              {"   ", false},          {"a\nb", false},
        {"tab\there", false},     {std::string(64, 'x'), true}, {std::string(65, 'x'), false},
        {[] { std::string s; for (int i = 0; i < 65; ++i) s += "é"; return s; }(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_room(c.room), c.valid) << c.room;
}

TEST(LastRoom, TheKeptRoomComesBackForItsFolderOnly) {
    const testing_support::TempDir root;
    const fs::path notes = root.path() / "bundled" / "notes";
    EXPECT_EQ(last_room(root.path(), notes), std::nullopt);
    ASSERT_TRUE(keep_last_room(root.path(), notes, "team"));
    EXPECT_EQ(last_room(root.path(), notes), "team");
    EXPECT_EQ(last_room(root.path(), root.path() / "bundled" / "board"), std::nullopt);
    ASSERT_TRUE(keep_last_room(root.path(), notes, "tile-2"));
    EXPECT_EQ(last_room(root.path(), notes), "tile-2");
    EXPECT_EQ(fs::status(root.path() / "last-rooms").permissions() & fs::perms::all, fs::perms::owner_all);

    const auto refused = keep_last_room(root.path(), notes, "two\nlines");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "\"two\nlines\" can't name a room");
    EXPECT_EQ(last_room(root.path(), notes), "tile-2");
}

// Tiles opened before rooms were kept left their data in a room no record
// names: the newest store of that kestrin's folder is its room.
TEST(LastRoom, WithoutARecordTheNewestStoreOfTheFolderIsTheRoom) {
    const testing_support::TempDir root;
    const fs::path notes = root.path() / "bundled" / "notes";
    const fs::path rooms = state_folder(root.path(), "notes", notes) / "rooms";
    write(rooms / "tile-old.json", "{}");
    write(rooms / "tile-new.json", "{}");
    write(rooms / (room_file_name("a room with spaces") + ".json"), "{}");  // hashed: its name is unknown
    write(state_folder(root.path(), "notes", root.path() / "elsewhere") / "rooms" / "tile-other.json", "{}");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(rooms / "tile-old.json", now - std::chrono::hours(2));
    fs::last_write_time(rooms / "tile-new.json", now - std::chrono::hours(1));
    fs::last_write_time(rooms / (room_file_name("a room with spaces") + ".json"), now);
    fs::last_write_time(state_folder(root.path(), "notes", root.path() / "elsewhere") / "rooms" / "tile-other.json",
                        now);
    EXPECT_EQ(last_room(root.path(), notes), "tile-new");

    ASSERT_TRUE(keep_last_room(root.path(), notes, "tile-old"));
    EXPECT_EQ(last_room(root.path(), notes), "tile-old");
}

} // namespace
} // namespace tallowin::kestrin::store
