#include "platform/mapped_file.hpp"

#include "platform/tests/support.hpp"

#include <string>

namespace tallowin::platform {
namespace {

using testing::TempDir;

std::string text_of(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(MappedFile, HoldsTheFileBytesAcrossMovesAndSharedHolders) {
    TempDir dir;
    std::string content(100'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    auto path = dir.write("face.ttf", content);

    auto mapped = MappedFile::open(path);
    ASSERT_TRUE(mapped) << mapped.error().message;
    MappedFile moved(std::move(*mapped));
    EXPECT_EQ(text_of(moved.bytes()), content);
    EXPECT_TRUE(mapped->bytes().empty());

    std::shared_ptr<const MappedFile> shared;
    {
        auto held = map_shared(path);
        ASSERT_TRUE(held) << held.error().message;
        shared = *held;
    }
    EXPECT_EQ(text_of(shared->bytes()), content);

    auto empty = MappedFile::open(dir.write("empty", ""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes().empty());
}

TEST(MappedFile, RefusesWhatIsNotAnOrdinaryFileInASentence) {
    TempDir dir;
    struct Case {
        std::filesystem::path path;
        const char* says;
    };
    const Case cases[] = {
        {dir.path() / "missing.ttf", "No such file or directory."},
        {dir.path(), "is not an ordinary file"},
    };
    for (const auto& c : cases) {
        auto mapped = MappedFile::open(c.path);
        ASSERT_FALSE(mapped) << c.path;
        EXPECT_NE(mapped.error().message.find(c.path.string()), std::string::npos) << mapped.error().message;
        EXPECT_NE(mapped.error().message.find(c.says), std::string::npos) << mapped.error().message;
    }
}

} // namespace
} // namespace tallowin::platform
