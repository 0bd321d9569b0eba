#include "engine_fixture.hpp"
#include "kestrin-runtime/images/decoder.hpp"
#include "kestrin-runtime/images/image_url.hpp"
#include "kestrin-runtime/images/loader.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace kestrin_runtime {
namespace {

using ::testing::ElementsAre;

TEST(ImageUrl, ParsesOnlyPlainHttpsAddresses) {
    struct Case {
        std::string text;
        std::optional<ImageUrl> expected;
    };
    const std::vector<Case> cases{
        {"https://IMG.Example.com/a.png", ImageUrl{"img.example.com", "/a.png"}},
        {"https://img.example.com:443/a.png", ImageUrl{"img.example.com", "/a.png"}},
        {"https://img.example.com:/a.png", ImageUrl{"img.example.com", "/a.png"}},
        {"https://img.example.com", ImageUrl{"img.example.com", "/"}},
        {"https://img.example.com?x=1", ImageUrl{"img.example.com", "/?x=1"}},
        {"https://img.example.com/a.png#frag", ImageUrl{"img.example.com", "/a.png"}},
        {"https://a.com/\xc3\xa9.png", ImageUrl{"a.com", "/%C3%A9.png"}},
        {"https://a.com/a%20b.png", ImageUrl{"a.com", "/a%20b.png"}},
        {"https://a.com/a%2.png", std::nullopt},
        {"https://a.com/a%2", std::nullopt},
        {"https://a.com/a b.png", std::nullopt},
        {"https://a.com/a|b.png", std::nullopt},
        {"https://a.com:8443/a.png", std::nullopt},
        {"https://user@a.com/a.png", std::nullopt},
        {"https://[::1]/a.png", std::nullopt},
        {"https://a%2e.com/a.png", std::nullopt},
        {"https://localhost/a.png", std::nullopt},
        {"https://1.2.3.4/a.png", std::nullopt},
        {"https://a.b/a.png", std::nullopt},
        {"https://a.c0m/a.png", std::nullopt},
        {"https://-a.com/a.png", std::nullopt},
        {"https://a-.com/a.png", std::nullopt},
        {"https://a_b.com/a.png", std::nullopt},
        {"https://a.com./a.png", std::nullopt},
        {"https://a..com/a.png", std::nullopt},
        {"http://a.com/a.png", std::nullopt},
        {"https:///a.png", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ImageUrl::parse(c.text), c.expected);
    }
}

TEST(ImageUrl, JoinsRedirectLocationsAgainstTheBase) {
    const ImageUrl base{"img.test", "/img/a.png?x=1"};
    struct Case {
        std::string location;
        std::optional<ImageUrl> expected;
    };
    const std::vector<Case> cases{
        {"b.png", ImageUrl{"img.test", "/img/b.png"}},
        {"?y=2", ImageUrl{"img.test", "/img/a.png?y=2"}},
        {"/c.png", ImageUrl{"img.test", "/c.png"}},
        {"", base},
        {"#f", base},
        {"../d.png", ImageUrl{"img.test", "/img/../d.png"}},
        {"data:x", std::nullopt},
        {"http://img.test/x", std::nullopt},
        {"//h.com/p", ImageUrl{"h.com", "/p"}},
        {"https://B.test/q", ImageUrl{"b.test", "/q"}},
        {"a b.png", std::nullopt},
        {"x/y:z.png", ImageUrl{"img.test", "/img/x/y:z.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(ImageUrl::join(base, c.location), c.expected);
    }
}

// "BM", then width and height as 32-bit little-endian numbers: enough for a
// decoder that paints every pixel one colour. A closed gate holds every decode.
class SolidDecoder final : public ImageDecoder {
  public:
    static Bytes picture(std::uint32_t w, std::uint32_t h) {
        Bytes b{'B', 'M'};
        for (const std::uint32_t v : {w, h})
            for (int i = 0; i < 4; ++i)
                b.push_back(std::uint8_t(v >> (8 * i)));
        return b;
    }
    std::expected<ImageSize, std::string> read_size(std::span<const std::uint8_t> b, ImageFormat) const override {
        if (b.size() < 10) return std::unexpected(std::string("short"));
        ImageSize size;
        std::memcpy(&size.width, b.data() + 2, 4);
        std::memcpy(&size.height, b.data() + 6, 4);
        return size;
    }
    std::expected<std::vector<std::uint8_t>, std::string> decode(std::span<const std::uint8_t> b, ImageFormat format,
                                                                 ImageSize size, std::uint64_t) const override {
        {
            std::unique_lock lock(m_mutex);
            ++m_waiting;
            m_open_cv.wait(lock, [&] { return m_open; });
            --m_waiting;
        }
        (void)b, (void)format;
        std::vector<std::uint8_t> rgba(std::size_t(size.width) * size.height * 4, 0);
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            rgba[i] = rgba[i + 3] = 255; // opaque red
        return rgba;
    }
    void set_open(bool open) {
        {
            const std::scoped_lock lock(m_mutex);
            m_open = open;
        }
        m_open_cv.notify_all();
    }
    int waiting() const {
        const std::scoped_lock lock(m_mutex);
        return m_waiting;
    }

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_open_cv;
    mutable int m_waiting = 0;
    bool m_open = true;
};

struct ImageLoaderFixture {
    std::shared_ptr<SolidDecoder> decoder = std::make_shared<SolidDecoder>();
    std::shared_ptr<AssetMap> files = std::make_shared<AssetMap>();
    std::unique_ptr<ImageLoader> loader;

    explicit ImageLoaderFixture(std::vector<std::string> hosts = {}) {
        add("small.bmp", 64, 48);
        add("big.bmp", 4000, 4000);
        loader = std::make_unique<ImageLoader>(BundleAssets{BundleAssets::Files{files}}, hosts, nullptr, decoder);
    }
    void add(const std::string& name, std::uint32_t w, std::uint32_t h) {
        (*files)[name] = std::make_shared<const Bytes>(SolidDecoder::picture(w, h));
    }
    // Every event, waiting until `count` arrived.
    std::vector<ImageEvent> events(std::size_t count) {
        std::vector<ImageEvent> all;
        EXPECT_TRUE(testing_support::eventually([&] {
            for (ImageEvent& e : loader->drain_results())
                all.push_back(std::move(e));
            return all.size() >= count;
        }));
        return all;
    }
};

MATCHER_P3(ImageEventIs, id, ok, text, "") { return arg.id == id && arg.ok == ok && arg.text == text; }

TEST(ImageLoader, RefusesBadSourcesAtOnce) {
    ImageLoaderFixture f({"IMG.Example.com", "bad host", "localhost"});
    for (const std::string source :
         {"asset:", "asset:../x.png", "asset:a/b.png", "asset:c:x.png", "asset:a\\b.png", "asset:a\x01.png",
          "asset:missing.bmp", "asset", "handle:1", "handle:", "handle:x", "http://img.example.com/a.png",
          "https://other.example.com/a.png", "https://localhost/a.png", "ftp://img.example.com/a", "Asset:small.bmp"}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(f.loader->request(source), -1);
    }
    // The manifest's capitals match the lower-case host; nothing refused above used an id.
    EXPECT_EQ(f.loader->request("https://img.example.com/a.png"), 1);
    EXPECT_EQ(f.loader->request("asset:small.bmp"), 2);
}

TEST(ImageLoader, LoadsIntoSlotsAndAnswersInJson) {
    ImageLoaderFixture f;
    EXPECT_EQ(f.loader->request("asset:small.bmp"), 1);
    EXPECT_EQ(f.loader->request("asset:small.bmp"), 2);
    EXPECT_EQ(f.loader->request("asset:small.bmp"), 3);
    auto events = f.events(3);
    std::ranges::sort(events, {}, &ImageEvent::id);
    EXPECT_THAT(events, ElementsAre(ImageEventIs(1, true, R"({"id":1,"width":64,"height":48})"),
                                    ImageEventIs(2, true, R"({"id":2,"width":64,"height":48})"),
                                    ImageEventIs(3, true, R"({"id":3,"width":64,"height":48})")));
    ASSERT_NE(f.loader->ready(3), nullptr);
    EXPECT_EQ(f.loader->ready(3)->rgba.size(), 64u * 48 * 4);
    EXPECT_EQ(f.loader->pixels_held(), 3u * 64 * 48);
    f.loader->free(3);
    EXPECT_EQ(f.loader->state(3), ImageLoader::SlotState::Absent);
    EXPECT_EQ(f.loader->pixels_held(), 2u * 64 * 48);
}

TEST(ImageLoader, HoldsAtMostSixtyFourSlotsAndThirtyTwoMillionPixels) {
    ImageLoaderFixture f;
    for (int i = 1; i <= 64; ++i)
        ASSERT_EQ(f.loader->request("asset:small.bmp"), i);
    EXPECT_EQ(f.loader->request("asset:small.bmp"), -1);
    f.loader->free(10);
    EXPECT_EQ(f.loader->request("asset:small.bmp"), 65);
    (void)f.events(64);

    ImageLoaderFixture budget;
    budget.decoder->set_open(false);
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(budget.loader->request("asset:big.bmp"), i);
    // Two reserve their pixels and wait to decode; the third finds no room.
    ASSERT_TRUE(testing_support::eventually([&] { return budget.decoder->waiting() == 2; }));
    budget.decoder->set_open(true);
    auto events = budget.events(3);
    std::ranges::sort(events, {}, &ImageEvent::ok);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].text, R"({"error":"pixel_budget_exceeded"})");
    EXPECT_TRUE(events[1].ok && events[2].ok);
    EXPECT_EQ(budget.loader->pixels_held(), 32'000'000u);
    EXPECT_EQ(budget.loader->state(events[0].id), ImageLoader::SlotState::Absent);
    budget.loader->free(events[1].id);
    EXPECT_EQ(budget.loader->request("asset:big.bmp"), 4);
    EXPECT_THAT(budget.events(1), ElementsAre(ImageEventIs(4, true, R"({"id":4,"width":4000,"height":4000})")));
}

TEST(ImageLoader, AFreedPendingImageNeverAnswers) {
    ImageLoaderFixture f;
    f.decoder->set_open(false);
    ASSERT_EQ(f.loader->request("asset:small.bmp"), 1); // held in the decoder
    ASSERT_TRUE(testing_support::eventually([&] { return f.decoder->waiting() == 1; }));
    ASSERT_EQ(f.loader->request("asset:small.bmp"), 2);
    f.loader->free(1);
    f.loader->free(2);
    f.loader->free(2);
    ASSERT_EQ(f.loader->request("asset:small.bmp"), 3);
    f.decoder->set_open(true);
    EXPECT_THAT(f.events(1), ElementsAre(ImageEventIs(3, true, R"({"id":3,"width":64,"height":48})")));
    // The freed one that decoded gives its pixels back when drained.
    EXPECT_TRUE(testing_support::eventually([&] {
        (void)f.loader->drain_results();
        return f.loader->pixels_held() == 64u * 48;
    }));
}

TEST(ImageLoader, AFolderAssetIsLookedForOnlyWhenLoaded) {
    testing_support::TempDir dir("kestrin-images");
    dir.write("notes.txt", "just text");
    std::filesystem::create_directory(dir.path() / "folder.png");
    ImageLoader loader(BundleAssets{BundleAssets::Folder{dir.path()}}, {}, nullptr, std::make_shared<SolidDecoder>());
    EXPECT_EQ(loader.request("asset:sprite.png"), 1);
    EXPECT_EQ(loader.request("asset:notes.txt"), 2);
    EXPECT_EQ(loader.request("asset:folder.png"), 3);
    std::vector<ImageEvent> all;
    ASSERT_TRUE(testing_support::eventually([&] {
        for (ImageEvent& e : loader.drain_results())
            all.push_back(std::move(e));
        return all.size() == 3;
    }));
    for (const ImageEvent& e : all)
        EXPECT_THAT(e, ImageEventIs(e.id, false, R"({"error":"load_failed"})"));
}

// A dropped loader answers what it queued as freed: no thread waits on it,
// and its held decoder is let go without an event reaching anyone.
TEST(ImageLoader, DroppedWithQueuedRequestsEndsItsThreads) {
    ImageLoaderFixture f;
    f.decoder->set_open(false);
    for (int i = 0; i < 10; ++i)
        ASSERT_GT(f.loader->request("asset:small.bmp"), 0);
    ASSERT_TRUE(testing_support::eventually([&] { return f.decoder->waiting() == 4; }));
    f.loader.reset();
    f.decoder->set_open(true);
    // Only the four in hand ever reach the decoder; the six queued are answered as freed.
    EXPECT_TRUE(testing_support::eventually([&] { return f.decoder.use_count() == 1; }));
    EXPECT_EQ(f.decoder->waiting(), 0);
}

} // namespace
} // namespace kestrin_runtime
