#include "engine_fixture.hpp"
#include "kestrin-runtime/images/decoder.hpp"
#include "kestrin-runtime/images/image_url.hpp"
#include "kestrin-runtime/images/loader.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <stop_token>
#include <cstring>
#include <mutex>

namespace kestrin_runtime {
namespace {

using ::testing::ElementsAre;

// A parsed address is put in one normal form: the host in lower case, port 443 or an empty port
// dropped, the fragment dropped, and a missing path turned into "/". Bytes outside ASCII are
// percent-encoded, so the two bytes c3 a9 become %C3%A9, while an escape already present, such as
// %20, is kept and not encoded twice.
TEST(ImageUrl, ParsesOnlyPlainHttpsAddresses) {
    struct Case {
        std::string text;
        // An empty optional means the text must be refused, not repaired: a space or a cut-off
        // escape in the path fails the parse.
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

// The base has a directory, a file name and a query, so the cases show which parts a location
// replaces. "b.png" replaces what follows the last slash and drops the query, "?y=2" replaces the
// query alone, and an empty location or a bare fragment gives the base back with its query.
TEST(ImageUrl, JoinsRedirectLocationsAgainstTheBase) {
    const ImageUrl base{"img.test", "/img/a.png?x=1"};
    struct Case {
        std::string location;
        std::optional<ImageUrl> expected;
    };
    // Dot segments are kept as written: "../d.png" gives "/img/../d.png". A colon marks a scheme
    // if it comes before any slash, so "data:x" is refused while "x/y:z.png" is a relative path.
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
    // Gives 10 bytes, the least that read_size takes. Each number goes low byte first: a width of
    // 64 is stored as 40 00 00 00 in hex from offset 2, and the height follows from offset 6.
    static Bytes picture(std::uint32_t w, std::uint32_t h) {
        Bytes b{'B', 'M'};
        for (const std::uint32_t v : {w, h})
            for (int i = 0; i < 4; ++i)
                b.push_back(std::uint8_t(v >> (8 * i)));
        return b;
    }
    // Does not wait at the gate, so the loader can learn a picture's size while decodes are held;
    // the pixel budget test depends on this. The fields start at offsets that are not multiples of
    // four, hence memcpy and not a cast pointer.
    std::expected<ImageSize, std::string> read_size(std::span<const std::uint8_t> b, ImageFormat) const override {
        // Two letters and two 4-byte numbers make 10 bytes; with fewer, the copies below would
        // read past the end.
        if (b.size() < 10) return std::unexpected(std::string("short"));
        ImageSize size;
        std::memcpy(&size.width, b.data() + 2, 4);
        std::memcpy(&size.height, b.data() + 6, 4);
        return size;
    }
    // Waits at the gate first, then paints a picture of the size it is handed, without looking at
    // the bytes again.
    std::expected<std::vector<std::uint8_t>, std::string> decode(std::span<const std::uint8_t> b, ImageFormat format,
                                                                 ImageSize size, std::uint64_t) const override {
        {
            std::unique_lock lock(m_mutex);
            // Counted under the lock before the wait, so waiting() == 2 means two threads are
            // inside decode and held. With the gate open the wait returns without letting go of
            // the lock, so the count is back down before waiting() can see it.
            ++m_waiting;
            m_open_cv.wait(lock, [&] { return m_open; });
            --m_waiting;
        }
        (void)b, (void)format;
        // Widening the width first makes the whole product a size_t: 4000 × 4000 × 4 is 64,000,000
        // bytes. A side of 0 gives an empty buffer, and the loop below does not run.
        std::vector<std::uint8_t> rgba(std::size_t(size.width) * size.height * 4, 0);
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            rgba[i] = rgba[i + 3] = 255; // opaque red
        return rgba;
    }
    // The flag changes under the mutex so that a decode which has just found the gate closed
    // cannot miss the wake-up. Several decodes may be held at once, so all of them are woken.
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
    // Mutable, like the counter and the condition variable, because decode and waiting are const
    // and still have to lock and count.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_open_cv;
    mutable int m_waiting = 0;
    // Open from the start, so a test that doesn't care about timing need not touch the gate.
    bool m_open = true;
};

// The decoder is shared with the loader, which lets a test work the gate while the loader's
// threads decode. The loader is declared last and so is destroyed before the fixture's own holds
// on the decoder and the files.
struct ImageLoaderFixture {
    std::shared_ptr<SolidDecoder> decoder = std::make_shared<SolidDecoder>();
    std::shared_ptr<AssetMap> files = std::make_shared<AssetMap>();
    std::unique_ptr<ImageLoader> loader;

    // The hosts are those the loader may fetch from. There is no bridge here, so the pictures
    // these tests load come from the two files added before the loader is made.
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
        // May hold more than `count` events, as one drain takes all that is ready. If too few
        // arrive, the failure is recorded and what did come is returned; ASSERT_TRUE can't be used
        // in a function that returns a value.
        std::vector<ImageEvent> all;
        EXPECT_TRUE(testing_support::eventually([&] {
            for (ImageEvent& e : loader->drain_results())
                all.push_back(std::move(e));
            return all.size() >= count;
        }));
        return all;
    }
};

// The text is compared whole, so the order of the JSON keys and the lack of spaces are part of
// what is checked.
MATCHER_P3(ImageEventIs, id, ok, text, "") { return arg.id == id && arg.ok == ok && arg.text == text; }

// Being on the list of hosts is not enough: "localhost" is listed and its address is still
// refused. The scheme is matched by case, so "Asset:small.bmp" fails although the file exists.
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
    // Ids come from one count shared by https and asset sources, so this request gets 2.
    EXPECT_EQ(f.loader->request("asset:small.bmp"), 2);
}

TEST(ImageLoader, LoadsIntoSlotsAndAnswersInJson) {
    ImageLoaderFixture f;
    EXPECT_EQ(f.loader->request("asset:small.bmp"), 1);
    EXPECT_EQ(f.loader->request("asset:small.bmp"), 2);
    EXPECT_EQ(f.loader->request("asset:small.bmp"), 3);
    auto events = f.events(3);
    // Decodes may finish in a different order from the requests, so the events are sorted before
    // they are compared.
    std::ranges::sort(events, {}, &ImageEvent::id);
    EXPECT_THAT(events, ElementsAre(ImageEventIs(1, true, R"({"id":1,"width":64,"height":48})"),
                                    ImageEventIs(2, true, R"({"id":2,"width":64,"height":48})"),
                                    ImageEventIs(3, true, R"({"id":3,"width":64,"height":48})")));
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(f.loader->ready(3), nullptr);
    EXPECT_EQ(f.loader->ready(3)->rgba.size(), 64u * 48 * 4);
    // The budget counts pixels, not bytes: three pictures of 64 × 48 = 3,072 hold 9,216, and
    // freeing one leaves 6,144.
    EXPECT_EQ(f.loader->pixels_held(), 3u * 64 * 48);
    f.loader->free(3);
    EXPECT_EQ(f.loader->state(3), ImageLoader::SlotState::Absent);
    EXPECT_EQ(f.loader->pixels_held(), 2u * 64 * 48);
}

// The first half fills the slots with small pictures; the second fills the pixel budget with big
// ones, using few slots. Each half has a loader of its own, so neither limit disturbs the other.
TEST(ImageLoader, HoldsAtMostSixtyFourSlotsAndThirtyTwoMillionPixels) {
    ImageLoaderFixture f;
    for (int i = 1; i <= 64; ++i)
        ASSERT_EQ(f.loader->request("asset:small.bmp"), i);
    // A pending picture takes a slot just as a loaded one does, so the 65th request is refused
    // wherever the decodes stand.
    EXPECT_EQ(f.loader->request("asset:small.bmp"), -1);
    // Freeing makes room but does not bring the id back: the next picture is 65, not 10. The
    // refused request used up no id either. Number 10 may be freed before it answers, so the test
    // then waits for 64 events, not 65.
    f.loader->free(10);
    EXPECT_EQ(f.loader->request("asset:small.bmp"), 65);
    (void)f.events(64);

    ImageLoaderFixture budget;
    // With the gate closed, the pictures that get room keep it until the test has seen both
    // waiting. Each needs 4000 × 4000 = 16,000,000 pixels, so two fill the 32,000,000 exactly and
    // a third would need 48,000,000.
    budget.decoder->set_open(false);
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(budget.loader->request("asset:big.bmp"), i);
    // Two reserve their pixels and wait to decode; the third finds no room.
    ASSERT_TRUE(testing_support::eventually([&] { return budget.decoder->waiting() == 2; }));
    budget.decoder->set_open(true);
    auto events = budget.events(3);
    // False sorts before true, so the refused picture comes first. Which of the three ids it has
    // depends on the threads, so the checks below take the id from the event.
    std::ranges::sort(events, {}, &ImageEvent::ok);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].text, R"({"error":"pixel_budget_exceeded"})");
    EXPECT_TRUE(events[1].ok && events[2].ok);
    EXPECT_EQ(budget.loader->pixels_held(), 32'000'000u);
    // A picture that fails gives up its slot by itself, without a call to free.
    EXPECT_EQ(budget.loader->state(events[0].id), ImageLoader::SlotState::Absent);
    // Gives 16,000,000 pixels back, just enough for one more big picture under id 4.
    budget.loader->free(events[1].id);
    EXPECT_EQ(budget.loader->request("asset:big.bmp"), 4);
    EXPECT_THAT(budget.events(1), ElementsAre(ImageEventIs(4, true, R"({"id":4,"width":4000,"height":4000})")));
}

// Frees one picture held in the decoder and another that was just requested, then checks that
// neither sends an event while a third does.
TEST(ImageLoader, AFreedPendingImageNeverAnswers) {
    ImageLoaderFixture f;
    f.decoder->set_open(false);
    ASSERT_EQ(f.loader->request("asset:small.bmp"), 1); // held in the decoder
    ASSERT_TRUE(testing_support::eventually([&] { return f.decoder->waiting() == 1; }));
    ASSERT_EQ(f.loader->request("asset:small.bmp"), 2);
    f.loader->free(1);
    f.loader->free(2);
    // A second free of the same id has to be harmless.
    f.loader->free(2);
    ASSERT_EQ(f.loader->request("asset:small.bmp"), 3);
    f.decoder->set_open(true);
    EXPECT_THAT(f.events(1), ElementsAre(ImageEventIs(3, true, R"({"id":3,"width":64,"height":48})")));
    // The freed one that decoded gives its pixels back when drained.
    EXPECT_TRUE(testing_support::eventually([&] {
        (void)f.loader->drain_results();
        // 3,072 pixels are those of picture 3 alone, so whatever picture 1 had reserved has been
        // returned.
        return f.loader->pixels_held() == 64u * 48;
    }));
}

// With assets from a folder, even a missing file gets an id and fails later through an event. With
// a fixed set of files, as in RefusesBadSourcesAtOnce, a missing name is refused with -1 on
// request.
TEST(ImageLoader, AFolderAssetIsLookedForOnlyWhenLoaded) {
    testing_support::TempDir dir("kestrin-images");
    dir.write("notes.txt", "just text");
    std::filesystem::create_directory(dir.path() / "folder.png");
    const Bytes small = SolidDecoder::picture(2, 3);
    dir.write("ok.bmp", std::string(small.begin(), small.end()));
    Bytes huge = SolidDecoder::picture(2, 3);
    // One byte over the limit, behind a good header, so the length is the one thing wrong with
    // this file.
    huge.resize(kMaxImageSourceBytes + 1);
    dir.write("huge.bmp", std::string(huge.begin(), huge.end()));
    // Points at the picture that does load, so a failure here comes from the link itself.
    std::filesystem::create_symlink(dir.path() / "ok.bmp", dir.path() / "link.bmp");
    ImageLoader loader(BundleAssets{BundleAssets::Folder{dir.path()}}, {}, nullptr, std::make_shared<SolidDecoder>());
    for (const char* name : {"asset:sprite.png", "asset:notes.txt", "asset:folder.png", "asset:huge.bmp",
                             "asset:link.bmp", "asset:ok.bmp"})
        ASSERT_GT(loader.request(name), 0) << name;
    std::vector<ImageEvent> all;
    ASSERT_TRUE(testing_support::eventually([&] {
        for (ImageEvent& e : loader.drain_results())
            all.push_back(std::move(e));
        return all.size() == 6;
    }));
    std::ranges::sort(all, {}, &ImageEvent::id);
    // Ids follow the order of the requests: a missing file, plain text, a directory, a file that
    // is too long and a link. All five give the same error text, which does not tell the guest
    // why.
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_THAT(all[i], ImageEventIs(std::int32_t(i + 1), false, R"({"error":"load_failed"})"));
    EXPECT_THAT(all[5], ImageEventIs(6, true, R"({"id":6,"width":2,"height":3})"));
}

// Holds every fetch until the loader asks it to stop.
class FetchHoldingBridge final : public HostBridge {
  public:
    KvEntries kv_snapshot(StorageScope) override { return {}; }
    void send(BridgeMessage, const ServiceChannel&) override {}
    std::expected<std::vector<std::uint8_t>, std::string> fetch_image(std::string_view, std::string_view, std::uint64_t,
                                                                      std::chrono::steady_clock::time_point,
                                                                      std::stop_token stop) override {
        std::unique_lock lock(m_mutex);
        // Counted and announced before the wait, so wait_for_fetches can return while the fetch is
        // still held.
        ++m_fetching;
        m_changed.notify_all();
        // The predicate is always false, so a notify does not end this wait, only the stop token
        // does. The overload that takes a token belongs to condition_variable_any;
        // std::condition_variable has none.
        m_changed.wait(lock, stop, [] { return false; });
        ++m_stopped;
        return std::unexpected(std::string("cancelled"));
    }
    bool wait_for_fetches(int count) {
        std::unique_lock lock(m_mutex);
        // The count has to match exactly: a fifth fetch where four are expected would make this
        // run out of time.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_fetching == count; });
    }
    std::pair<int, int> fetched_and_stopped() {
        const std::scoped_lock lock(m_mutex);
        return {m_fetching, m_stopped};
    }

  private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    int m_fetching = 0;
    int m_stopped = 0;
};

// A dropped loader answers what it queued as freed and cuts the fetches in
// hand short; once the drop returns no thread holds what it was given, and no
// event reaches anyone.
TEST(ImageLoader, DroppedWithQueuedRequestsEndsItsThreads) {
    auto bridge = std::make_shared<FetchHoldingBridge>();
    auto decoder = std::make_shared<SolidDecoder>();
    auto loader =
        std::make_unique<ImageLoader>(std::nullopt, std::vector<std::string>{"img.example.com"}, bridge, decoder);
    for (int i = 0; i < 10; ++i)
        ASSERT_GT(loader->request("https://img.example.com/" + std::to_string(i) + ".png"), 0);
    // Four fetches are held at once while the other six requests are still queued; the loader is
    // dropped in that state.
    ASSERT_TRUE(bridge->wait_for_fetches(4));
    // Must not return before the loader's threads have let go of the bridge and the decoder, as
    // the use counts are read straight after it without waiting.
    loader.reset();
    EXPECT_EQ(bridge.use_count(), 1) << "a loader thread outlived its loader";
    EXPECT_EQ(decoder.use_count(), 1);
    // Only the four in hand were ever fetched; the six queued are answered as freed.
    EXPECT_EQ(bridge->fetched_and_stopped(), std::make_pair(4, 4));
}

// Exports the host's imports again under their own names, so a test can call an import directly,
// with no guest code in between. The memory is there to hold the source text that image_load is
// given by address and length.
constexpr std::string_view kImageGuest = R"((module
  (import "host" "image_load" (func $load (param i32 i32) (result i32)))
  (import "host" "image_ready" (func $ready (param i32) (result i32)))
  (import "host" "image_width" (func $width (param i32) (result i32)))
  (import "host" "image_draw" (func $draw (param i32 f64 f64 f64 f64)))
  (import "host" "image_draw_sub" (func $sub (param i32 f64 f64 f64 f64 f64 f64 f64 f64)))
  (import "host" "image_free" (func $free (param i32)))
  (memory (export "memory") 1)
  (export "image_load" (func $load)) (export "image_ready" (func $ready)) (export "image_width" (func $width))
  (export "image_draw" (func $draw)) (export "image_draw_sub" (func $sub)) (export "image_free" (func $free))))";

wasm::Engine image_engine() { return wasm::Engine(kestrin_engine_config()); }

// A guest whose exports are the image imports, over a loader of solid red pictures.
struct ImageGuest {
    std::shared_ptr<kestrin_test::ManualClock> clock = std::make_shared<kestrin_test::ManualClock>();
    // Built from `clock`, which therefore has to be declared before it.
    kestrin_test::Guest guest{image_engine(), std::string(kImageGuest), clock};
    std::shared_ptr<SolidDecoder> decoder = std::make_shared<SolidDecoder>();

    explicit ImageGuest(std::vector<Capability> capabilities = {Capability::Image, Capability::Canvas}) {
        HostState& s = guest.state();
        s.capabilities = std::move(capabilities);
        // painted() scans exactly 100 by 100 pixels, so the two sizes have to change together.
        s.canvas.emplace(100, 100);
        auto files = std::make_shared<AssetMap>();
        (*files)["red.bmp"] = std::make_shared<const Bytes>(SolidDecoder::picture(8, 4));
        s.images = std::make_shared<ImageLoader>(BundleAssets{BundleAssets::Files{files}},
                                                 std::vector<std::string>{}, nullptr, decoder);
    }
    // Calls an import and returns its first result. A failed call or one without a result gives
    // -99, a number that no test here expects, so it can't pass for an answer.
    std::int32_t number(std::string_view import, std::initializer_list<wasm::Value> args) {
        auto out = guest.call(import, args);
        EXPECT_TRUE(out) << out.error().text();
        return out && !out->empty() ? out->at(0).as_i32() : -99;
    }
    // Writes the text at address 0, over that of the load before it.
    std::int32_t load(std::string_view source) {
        guest.write(0, std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
        return number("image_load", {wasm::Value::i32(0), wasm::Value::i32(std::int32_t(source.size()))});
    }
    std::int32_t ready(std::int32_t id) { return number("image_ready", {wasm::Value::i32(id)}); }
    // Loaded and drained as the instance loop would.
    std::int32_t loaded(std::string_view source) {
        const std::int32_t id = load(source);
        // No instance loop runs here, so the test does its work: it drains the events and lowers
        // pending_images once for each. A freed picture sends no event and was already taken off
        // the count by image_free, so it is not subtracted twice.
        EXPECT_TRUE(testing_support::eventually([&] {
            for (const ImageEvent& e : guest.state().images->drain_results()) {
                EXPECT_TRUE(e.ok) << e.text;
                --guest.state().pending_images;
            }
            return ready(id) == 1;
        }));
        return id;
    }
    void call(std::string_view import, std::initializer_list<wasm::Value> args) { EXPECT_TRUE(guest.call(import, args)); }
    // The box of red pixels on the canvas, as x, y, width, height; all 0 when none.
    std::array<std::uint32_t, 4> painted() {
        const auto px = guest.state().canvas->pixels();
        // The lower bounds start past the canvas and the upper ones at 0, so the first red pixel
        // sets all four. The upper bounds are exclusive: a box of 8 by 4 at 10, 20 ends with x1 =
        // 18 and y1 = 24.
        std::uint32_t x0 = 100, y0 = 100, x1 = 0, y1 = 0;
        for (std::uint32_t y = 0; y < 100; ++y)
            for (std::uint32_t x = 0; x < 100; ++x)
                if (px[(std::size_t(y) * 100 + x) * 4] == 255)
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
        // A red pixel sets x1 to at least 1, so 0 means that none was found.
        return x1 == 0 ? std::array<std::uint32_t, 4>{} : std::array{x0, y0, x1 - x0, y1 - y0};
    }
};

wasm::Value f(double v) { return wasm::Value::f64(v); }

TEST(ImageImports, ReadyFollowsTheSlotAndFreeLowersPendingOnce) {
    ImageGuest g;
    EXPECT_EQ(g.ready(7), -1);
    EXPECT_EQ(g.ready(-1), -1);
    // Holds the decode, which keeps image_ready at 0 and image_width at 0 for the checks that
    // follow.
    g.decoder->set_open(false);
    const std::int32_t id = g.load("asset:red.bmp");
    ASSERT_EQ(id, 1);
    EXPECT_EQ(g.ready(id), 0);
    EXPECT_EQ(g.number("image_width", {wasm::Value::i32(id)}), 0);
    const std::int32_t other = g.load("asset:red.bmp");
    EXPECT_EQ(g.guest.state().pending_images, 2u);
    g.call("image_free", {wasm::Value::i32(id)});
    g.call("image_free", {wasm::Value::i32(id)});
    EXPECT_EQ(g.guest.state().pending_images, 1u) << "a second free of the same id changes nothing";
    EXPECT_EQ(g.ready(id), -1);
    g.call("image_free", {wasm::Value::i32(other)});
    EXPECT_EQ(g.guest.state().pending_images, 0u);
    // Has to come before the next load is waited for, or its decode would be held as well.
    g.decoder->set_open(true);

    const std::int32_t next = g.loaded("asset:red.bmp");
    EXPECT_EQ(g.number("image_width", {wasm::Value::i32(next)}), 8);
    // This picture has already answered, and draining its event lowered the count, so freeing it
    // must not lower the count again.
    g.call("image_free", {wasm::Value::i32(next)});
    EXPECT_EQ(g.ready(next), -1);
    EXPECT_EQ(g.guest.state().pending_images, 0u);
    EXPECT_EQ(g.load("asset:nothing.bmp"), -1);
    EXPECT_EQ(g.guest.state().pending_images, 0u);
}

// The picture is 8 × 4. In image_draw, one side that is 0, negative or NaN makes both sides fall
// back to the picture's own: 50 and -1 give 8 × 4. In image_draw_sub, a bad source side draws
// nothing, while a bad target side takes the source's: a width of -5 with a source width of 4
// gives 4, and the height stays 12.
TEST(ImageImports, DrawSizesFollowTheArguments) {
    using Box = std::array<std::uint32_t, 4>;
    struct Case {
        const char* name;
        std::vector<double> args; // after the id
        Box expected;
    };
    const std::vector<Case> cases{
        {"own size", {10, 20, 0, 0}, {10, 20, 8, 4}},
        {"one side not given", {10, 20, 50, -1}, {10, 20, 8, 4}},
        {"NaN side", {10, 20, std::nan(""), 25}, {10, 20, 8, 4}},
        {"scaled", {10, 20, 50, 25}, {10, 20, 50, 25}},
        {"sub, sw 0", {0, 0, 0, 4, 5, 5, 10, 10}, {}},
        {"sub, dw -5", {0, 0, 4, 4, 5, 5, -5, 12}, {5, 5, 4, 12}},
        {"sub, NaN sw", {0, 0, std::nan(""), 4, 5, 5, 10, 10}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageGuest g;
        const std::int32_t id = g.loaded("asset:red.bmp");
        const auto& a = c.args;
        // Four arguments are x, y, width and height; eight are the source box followed by the
        // target box.
        if (a.size() == 4)
            g.call("image_draw", {wasm::Value::i32(id), f(a[0]), f(a[1]), f(a[2]), f(a[3])});
        else
            g.call("image_draw_sub",
                   {wasm::Value::i32(id), f(a[0]), f(a[1]), f(a[2]), f(a[3]), f(a[4]), f(a[5]), f(a[6]), f(a[7])});
        EXPECT_EQ(g.painted(), c.expected);
    }
}

TEST(ImageImports, NeedImageForEverythingAndCanvasToDraw) {
    ImageGuest image_only({Capability::Image});
    const std::int32_t id = image_only.loaded("asset:red.bmp");
    // The canvas exists whatever the capabilities are, so a blank one shows that the draw was
    // ignored. The call must still succeed, as g.call checks: a missing capability does not trap
    // the guest.
    image_only.call("image_draw", {wasm::Value::i32(id), f(0), f(0), f(0), f(0)});
    EXPECT_EQ(image_only.painted(), (std::array<std::uint32_t, 4>{}));

    ImageGuest canvas_only({Capability::Canvas});
    EXPECT_EQ(canvas_only.load("asset:red.bmp"), -1);
    EXPECT_EQ(canvas_only.ready(1), -1);
    EXPECT_EQ(canvas_only.guest.state().pending_images, 0u);
}

} // namespace
} // namespace kestrin_runtime
