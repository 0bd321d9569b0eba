// Pictures for kestrins as a tile gives them: the viewer's decoders held to
// the header's size, and the https download with its redirect rules, against
// a loopback server that holds certificates for the test hosts.
#include "kestrin/host/host.hpp"
#include "kestrin/picture_decoder.hpp"
#include "kestrin/store/tests/writer_kestrin.hpp"
#include "kestrin/store/kv_store.hpp"
#include "kestrin/store/rooms.hpp"
#include "kestrin/tile_services.hpp"
#include "kestrin-runtime/images/loader.hpp"

#include "base/log.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <mutex>
#include <stop_token>
#include <thread>

namespace tallowin::kestrin {
namespace {

using kestrin_runtime::ImageEvent;
using kestrin_runtime::ImageLoader;
using ::testing::HasSubstr;
using PictureBytes = std::vector<std::uint8_t>;

// Builds an opaque green PNG in memory. libpng is called twice with the same arguments: with no
// buffer it only reports the size needed, and the second call writes into a buffer of that size.
PictureBytes image_test_png(std::uint32_t w, std::uint32_t h) {
    // One factor is widened first, so the product is computed in size_t rather than in 32 bits.
    // The zeros leave red and blue empty.
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 0);
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        rgba[i + 1] = rgba[i + 3] = 255; // opaque green
    // The structure must start zeroed and carry the version, or libpng refuses it.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // A row stride of 0 tells libpng that the rows are packed without gaps.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    PictureBytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    // The second call sets size to the bytes really written, so any spare room is cut off.
    out.resize(size);
    return out;
}

// 1 × 1 with a red and a blue colour; each frame one pixel of LZW data for
// colour 0 ("D\x01") or colour 1 ("L\x01").
PictureBytes image_test_gif(bool animated) {
    // The lengths are given because the data holds zero bytes; without them the string would end
    // at the first one.
    std::string g("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff", 19);
    const std::string frame_red("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
    const std::string frame_blue("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x4c\x01\x00", 15);
    // Blue comes first in the moving picture, so a decoder that returned the last frame would show
    // red and be caught.
    g += animated ? frame_blue + frame_red : frame_red;
    g += ';';
    return {g.begin(), g.end()};
}

// Collects the image loader's debug lines while it lives. The log filter and the listeners are
// global, so the constructor opens the filter for this one target and the destructor puts it back
// to "info". The mutex lets lines arrive from another thread while the test reads them.
class ImageDebugLog {
  public:
    ImageDebugLog() {
        base::log::set_filter("info,kestrin_runtime::images=debug");
        m_id = base::log::add_listener([this](base::log::Level, std::string_view target, std::string_view message) {
            if (target != "kestrin_runtime::images") return;
            const std::scoped_lock lock(m_mutex);
            m_lines.emplace_back(message);
        });
    }
    ~ImageDebugLog() {
        // The listener has to go before the members do, because it writes to them through this.
        base::log::remove_listener(m_id);
        base::log::set_filter("info");
    }
    // The listener holds this object's address, and a copy would also remove the same listener a
    // second time.
    ImageDebugLog(const ImageDebugLog&) = delete;
    ImageDebugLog& operator=(const ImageDebugLog&) = delete;
    // Returns a copy, so the caller can look through it without the lock.
    std::vector<std::string> lines() const {
        const std::scoped_lock lock(m_mutex);
        return m_lines;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    int m_id = 0;
};

// Results arrive in batches of any size, so they are gathered until enough are there. If time runs
// out, the check fails but the function still returns what it has; callers therefore assert the
// size before they index.
std::vector<ImageEvent> image_test_events(ImageLoader& loader, std::size_t count) {
    std::vector<ImageEvent> all;
    EXPECT_TRUE(testing_support::eventually([&] {
        for (ImageEvent& e : loader.drain_results())
            all.push_back(std::move(e));
        return all.size() >= count;
    }));
    // Pictures may finish in any order. Ids rise with the requests, so after sorting, events[0]
    // belongs to the first request.
    std::ranges::sort(all, {}, &ImageEvent::id);
    return all;
}

// Six bundled files go through the real decoders: three that must load and three that must fail,
// each for its own reason.
TEST(KestrinPictures, DecodeAtTheHeadersSizeOrSayWhyNot) {
    PictureBytes liar = image_test_png(2, 2);
    // The header claims 100,000 × 100,000: refused from the header, before any decode.
    for (const int at : {16, 20}) {
        // In a PNG the width is at byte 16 and the height at byte 20, both big-endian: 0x000186a0
        // is 65536 + 34304 + 160 = 100,000. The checksum of that chunk is left as it was, so the
        // pixel_budget_exceeded expected below, rather than load_failed, shows that the size is
        // judged first.
        liar[std::size_t(at)] = 0, liar[std::size_t(at) + 1] = 0x01, liar[std::size_t(at) + 2] = 0x86;
        liar[std::size_t(at) + 3] = 0xa0;
    }
    // The opening bytes are enough for the format to be recognised and then turned down by name,
    // as the log line below shows.
    const PictureBytes tiff{'I', 'I', '*', 0, 8, 0, 0, 0};
    const std::string text = "just some words, not a picture";
    auto files = std::make_shared<kestrin_runtime::AssetMap>();
    auto put = [&](std::string name, PictureBytes bytes) {
        (*files)[std::move(name)] = std::make_shared<const PictureBytes>(std::move(bytes));
    };
    put("a.png", image_test_png(64, 48));
    put("one.gif", image_test_gif(false));
    put("moving.gif", image_test_gif(true));
    put("a.tiff", tiff);
    put("a.txt", PictureBytes(text.begin(), text.end()));
    put("liar.png", liar);
    ImageDebugLog log;
    ImageLoader loader(kestrin_runtime::BundleAssets{kestrin_runtime::BundleAssets::Files{files}}, {}, nullptr,
                       picture_decoder());
    for (const char* source : {"asset:a.png", "asset:one.gif", "asset:moving.gif", "asset:a.tiff", "asset:a.txt",
                               "asset:liar.png"})
        ASSERT_GT(loader.request(source), 0) << source;
    const auto events = image_test_events(loader, 6);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].text, R"({"id":1,"width":64,"height":48})");
    EXPECT_EQ(events[1].text, R"({"id":2,"width":1,"height":1})");
    EXPECT_EQ(events[2].text, R"({"id":3,"width":1,"height":1})");
    // The event for a failure carries only a general code in its text; the particular reason goes
    // to the debug log.
    EXPECT_EQ(events[3].text, R"({"error":"load_failed"})");
    EXPECT_EQ(events[4].text, R"({"error":"load_failed"})");
    EXPECT_EQ(events[5].text, R"({"error":"pixel_budget_exceeded"})");
    ASSERT_NE(loader.ready(1), nullptr);
    // The first pixel is enough, as the whole picture has one colour. The order is red, green,
    // blue, alpha.
    EXPECT_EQ(std::vector(loader.ready(1)->rgba.begin(), loader.ready(1)->rgba.begin() + 4),
              (PictureBytes{0, 255, 0, 255}));
    ASSERT_NE(loader.ready(3), nullptr);
    EXPECT_EQ(loader.ready(3)->rgba, (PictureBytes{0, 0, 255, 255})) << "the first frame, not the last";
    // The oversized picture adds no line here, since its event already gives the reason. The order
    // is left open because the decodes may end in any order.
    EXPECT_THAT(log.lines(), ::testing::UnorderedElementsAre(
                                 "kestrin image 4 didn't load: Tiff isn't a format a browser draws",
                                 "kestrin image 5 didn't load: not a picture"));
}

constexpr std::string_view kImageTestPicture = "\x89PNG pretend picture bytes";

// A loopback https server that answers for a.test and b.test, and a tile's
// services pointed at it.
struct ImageFetchRig {
    // Listens on loopback with a certificate for both names. It is declared before the services,
    // so it is running when the constructor asks for its port and outlives them.
    testing_support::HttpServer server{testing_support::HttpServer::Options{
        .tls = true, .bind_address = "127.0.0.1", .dns_names = {"a.test", "b.test"}}};
    testing_support::TempDir dir{"image-fetch"};
    std::shared_ptr<TileServices> services = std::make_shared<TileServices>(
        dir.path() / "state", "", std::make_shared<store::KvStores>(std::chrono::milliseconds(400)),
        std::make_shared<store::RoomRegistry>());

    explicit ImageFetchRig(std::chrono::milliseconds fetch_time = std::chrono::seconds(10)) {
        const auto port = std::to_string(server.port());
        // Each entry sends connections for a name's port 443 to the server's real port on
        // loopback, so the addresses under test need no port and no name lookup. The CA file lets
        // the usual certificate check accept the server.
        services->set_image_fetch(ImageFetchSettings{fetch_time, server.ca_file(),
                                                     {"a.test:443:127.0.0.1:" + port, "b.test:443:127.0.0.1:" + port}});
    }
    // Two limits apply: the rig's fetch_time from the settings and this ten-second deadline. The
    // earlier one ends the download.
    std::expected<PictureBytes, std::string> fetch(std::string_view path = "/img/a.png", std::stop_token stop = {}) {
        return services->fetch_image("a.test", path, kestrin_runtime::kMaxImageSourceBytes,
                                     std::chrono::steady_clock::now() + std::chrono::seconds(10), stop);
    }
};

testing_support::Response image_test_redirect(std::string location) {
    return testing_support::Response::text(302, "").with_header("location", std::move(location));
}

TEST(KestrinImageFetch, FollowsRedirectsOnTheSameHostOnly) {
    ImageFetchRig rig;
    // A relative location is resolved against the address just fetched: "b.png?v=2" after
    // /img/a.png becomes /img/b.png?v=2, with the query kept.
    rig.server.enqueue(image_test_redirect("b.png?v=2"));
    // Port 443 is the default for https, so writing it out still names the same host.
    rig.server.enqueue(image_test_redirect("https://a.test:443/final.png"));
    rig.server.enqueue(testing_support::Response::text(200, std::string(kImageTestPicture), "image/png"));
    const auto got = rig.fetch();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(std::string(got->begin(), got->end()), kImageTestPicture);
    const auto requests = rig.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/img/a.png");
    EXPECT_EQ(requests[1].target, "/img/b.png?v=2");
    EXPECT_EQ(requests[2].target, "/final.png");
    EXPECT_EQ(requests[0].method, "GET");
    // The header names the host without a port, although the connection really goes to another
    // one.
    EXPECT_EQ(requests[0].header("host"), "a.test");
    EXPECT_EQ(requests[0].header("accept"), "image/png,image/jpeg,image/gif,image/webp,image/bmp");
    EXPECT_EQ(requests[0].header("user-agent"), "tallowin/0.15.0");
}

TEST(KestrinImageFetch, RefusesWithOneSentence) {
    struct Case {
        const char* what;
        std::vector<testing_support::Response> script;
        std::string expected;
    };
    // Three redirects are followed and the fourth is refused. The 9 MiB body is 9,437,184 bytes,
    // above the limit of 8,388,608.
    const std::vector<Case> cases{
        {"another host", {image_test_redirect("https://b.test/x")}, "a redirect off a.test to b.test"},
        {"another host, written short", {image_test_redirect("//b.test/x")}, "a redirect off a.test to b.test"},
        {"plain http", {image_test_redirect("http://a.test/x")}, "a redirect to http://a.test/x, which isn't https"},
        {"no location", {testing_support::Response::text(302, "")}, "a redirect without a location"},
        {"a fourth redirect",
         {image_test_redirect("/1"), image_test_redirect("/2"), image_test_redirect("/3"), image_test_redirect("/4")},
         "too many redirects"},
        {"not found", {testing_support::Response::text(404, "gone")}, "HTTP 404"},
        {"not modified", {testing_support::Response::text(304, "")}, "HTTP 304"},
        {"9 MiB", {testing_support::Response::text(200, std::string(9u << 20, 'x'))}, "larger than 8388608 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case, so answers that a refused fetch never asked for can't reach the
        // next one.
        ImageFetchRig rig;
        for (const auto& r : c.script)
            rig.server.enqueue(r);
        const auto got = rig.fetch();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.expected);
    }
}

TEST(KestrinImageFetch, RunsOutOfTime) {
    // The limit of 1.5 s passes before the answer's 4 s delay and before the ten-second deadline
    // in fetch, so it is the setting that ends this download.
    ImageFetchRig slow(std::chrono::milliseconds(1500));
    auto late = testing_support::Response::text(200, std::string(kImageTestPicture));
    late.head_delay = std::chrono::seconds(4);
    slow.server.enqueue(late);
    const auto got = slow.fetch();
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), HasSubstr("timed out"));

    ImageFetchRig rig;
    // The deadline is already reached when the call is made, so it fails at once; the server must
    // not see a request.
    const auto none_left = rig.services->fetch_image("a.test", "/a.png", 100, std::chrono::steady_clock::now(), {});
    ASSERT_FALSE(none_left);
    EXPECT_EQ(none_left.error(), "timed out");
    EXPECT_EQ(rig.server.requests().size(), 0u);
}

// A fetch whose answer is slow ends once it is asked to stop, well before its
// deadline: a loader going away never waits out a download.
TEST(KestrinImageFetch, AStoppedFetchEndsBeforeItsAnswer) {
    ImageFetchRig rig;
    auto late = testing_support::Response::text(200, std::string(kImageTestPicture));
    // Longer than the ten-second limits, so a stop that went unnoticed would end as a timeout and
    // not as "cancelled".
    late.head_delay = std::chrono::seconds(25);
    rig.server.enqueue(late);
    std::stop_source stop;
    // The stop waits until the server has the request, so it lands while the fetch is waiting for
    // its answer, not before it began. The thread is declared after the rig and the stop source,
    // so it is joined before either is destroyed.
    const std::jthread stopper([&] {
        if (rig.server.wait_for_requests(1, std::chrono::seconds(30))) stop.request_stop();
    });
    const auto got = rig.fetch("/img/a.png", stop.get_token());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "cancelled");
}

// The whole road a kestrin's picture takes: the loader's address rules, the
// tile's download and the real decoders.
TEST(KestrinImageFetch, ALoaderFetchesThroughTheTilesServices) {
    ImageFetchRig rig;
    const PictureBytes png = image_test_png(3, 2);
    // The picture is copied into the handler. Only this exact target is answered with it, so the
    // loader must keep "%7E" as written and drop the "#top" part.
    rig.server.set_handler([png](const testing_support::RecordedRequest& r) {
        return r.target == "/pics/%7Ep.png"
                   ? testing_support::Response::text(200, std::string(png.begin(), png.end()), "image/png")
                   : testing_support::Response::text(404, "");
    });
    // The services act as both downloader and decoder. The host is given in two spellings, and the
    // request below uses a third, so letter case must not matter.
    ImageLoader loader(std::nullopt, {"A.test", "a.test"}, rig.services, rig.services->image_decoder());
    // A refused address uses up no id: the next request still gets 1.
    EXPECT_EQ(loader.request("https://b.test/pic.png"), -1) << "not among the image hosts";
    EXPECT_EQ(loader.request("https://A.TEST/pics/%7Ep.png#top"), 1);
    EXPECT_EQ(loader.request("https://a.test/missing.png"), 2);
    const auto events = image_test_events(loader, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, R"({"id":1,"width":3,"height":2})");
    // The server's 404 reaches the kestrin only as load_failed.
    EXPECT_EQ(events[1].text, R"({"error":"load_failed"})");
}

// oa_init loads asset:dot.gif; each image event's text is logged.
constexpr std::string_view kPictureKestrin = R"((module
  (import "host" "image_load" (func $load (param i32 i32) (result i32)))
  (import "host" "log" (func $log (param i32 i32)))
  (memory (export "memory") 1)
  (data (i32.const 0) "asset:dot.gif")
  (func (export "oa_init") (param i32 i32 f32 i32) (drop (call $load (i32.const 0) (i32.const 13))))
  (func (export "oa_frame") (param f64))
  (func (export "oa_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "oa_event") (param $code i32) (param i32 i32) (param $p i32) (param $n i32)
    (if (i32.eq (local.get $code) (i32.const 8)) (then (call $log (local.get $p) (local.get $n)))))))";

// Runs a small module in a real instance: it asks for a bundled picture at start, and the test
// waits for the event's text to come back through the module's own log call.
TEST(KestrinImageInstance, ARunningKestrinHearsItsPictureLoad) {
    testing_support::TempDir dir("kestrin-picture-run");
    KestrinHost host = KestrinHost::start(
        {.config_dir = std::nullopt, .data_dir = dir.path(), .runtime = nullptr, .repaint = {}, .catalog_access = {}});
    kestrin_runtime::Bundle bundle = *store_test::bundle_of("pictures", R"(["IMAGE"])", kPictureKestrin);
    auto files = std::make_shared<kestrin_runtime::AssetMap>();
    (*files)["dot.gif"] = std::make_shared<const PictureBytes>(image_test_gif(false));
    // The picture has to be in the bundle before the bundle is moved into a shared const pointer
    // below.
    bundle.assets = kestrin_runtime::BundleAssets{kestrin_runtime::BundleAssets::Files{files}};
    kestrin_runtime::InstanceConfig config;
    config.runtime = host.runtime();
    config.bundle = std::make_shared<const kestrin_runtime::Bundle>(std::move(bundle));
    config.services = host.tile_services(dir / "src" / "pictures", "pictures", "");
    // The capability is listed in the manifest above and handed to the instance here as well; the
    // two are separate inputs.
    config.capabilities = {kestrin_runtime::Capability::Image};
    auto instance = kestrin_runtime::Instance::spawn(std::move(config));
    // Id 1 is the module's first request, and 1 × 1 is the size of the GIF.
    EXPECT_TRUE(store_test::until_logged(*instance, R"({"id":1,"width":1,"height":1})"));
}

} // namespace
} // namespace tallowin::kestrin
