/*
 * Turns a source string into an id, loads the picture on worker threads and hands the outcome over
 * when drain_results is called. request checks the source and queues it in Shared; run takes it
 * out, load gets the bytes, decode makes the pixels, and the result waits until drain_results
 * moves it into its slot. Slots, ids and the in-flight count have no lock and belong to the
 * calling thread; the queues and cancelled ids are guarded by the mutex. Pixels are reserved
 * before decoding and given back when the image is freed.
 */
#include "kestrin-runtime/images/loader.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"
#include "kestrin-runtime/images/decoder.hpp"
#include "kestrin-runtime/images/image_url.hpp"
#include "kestrin-runtime/imports/bridge.hpp"
#include "kestrin-runtime/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <stop_token>
#include <system_error>
#include <variant>

namespace kestrin_runtime {

namespace {

constexpr std::string_view kImagesLog = "kestrin_runtime::images";
// One below the largest int32, so m_next_id++ on the last id, 2147483646, gives 2147483647 and
// doesn't overflow. Ids are not used again.
constexpr std::int32_t kLastImageId = 2'147'483'646;
constexpr std::size_t kLoaderStackBytes = 8u << 20;
constexpr auto kFetchTime = std::chrono::seconds(10);

struct RemoteSource {
    std::string host;
    std::string path;
};
struct FileSource {
    std::filesystem::path path;
};
using ImageSource = std::variant<RemoteSource, FileSource, SharedBytes>;

struct ImageRequest {
    std::int32_t id = 0;
    ImageSource source;
};

// Kept apart from LoadFailed because drain_results reports it with its own error text.
struct OverBudget {};
struct LoadFailed {
    std::string reason;
};
using ImageResult = std::variant<LoadedImage, OverBudget, LoadFailed>;

struct ImageOutcome {
    std::int32_t id = 0;
    ImageResult result;
};

std::string too_large_text() { return fmt::format("larger than {} bytes", kMaxImageSourceBytes); }

bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A bundle asset name: one plain file name, nothing that climbs or names a folder.
bool plain_asset_name(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    // U+0080 to U+009F arrive as C2 80 .. C2 9F.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (control(c) || c == '/' || c == ':' || c == '\\') return false;
        if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9f &&
            static_cast<unsigned char>(name[i + 1]) >= 0x80)
            return false;
    }
    return true;
}

std::expected<std::vector<std::uint8_t>, std::string> read_asset(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status doesn't follow links, so a link to a regular file is refused too.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec) return std::unexpected(ec.message());
    if (!std::filesystem::is_regular_file(status)) return std::unexpected(std::string("not a regular file"));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::string(std::strerror(errno)));
    // Checked again once open: the name may have been swapped in between.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
        return std::unexpected(std::string("not a regular file"));
    // One byte past the cap tells a file that is too large; a small file gets a small buffer.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // A 1000-byte file gets room for 1001; a 20 MiB file gets 8388609, and load refuses it for
    // being one over. If the size can't be read, the full room is used.
    std::vector<std::uint8_t> bytes(ec ? kMaxImageSourceBytes + 1 : std::min<std::uintmax_t>(size + 1, kMaxImageSourceBytes + 1));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // Meeting the end of the file before the buffer is full sets failbit, which is expected here;
    // only badbit counts as an error, and gcount gives the true length.
    if (in.bad()) return std::unexpected(std::string("the file couldn't be read"));
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

} // namespace

// What the loader and its threads share. The bridge and decoder are set in the constructor, before
// a thread exists, so the threads read them without the mutex.
struct ImageLoader::Shared {
    std::shared_ptr<HostBridge> bridge;
    std::shared_ptr<const ImageDecoder> decoder;
    std::atomic<std::uint64_t> pixels_held{0};

    std::mutex mutex; // guards everything below
    std::condition_variable wake;
    std::deque<ImageRequest> requests;
    std::deque<ImageOutcome> results;
    // Ids freed while pending. run takes an id out when it reaches the request, drain_results when
    // it meets the result, so the set doesn't keep growing.
    std::set<std::int32_t> cancelled;
    bool closed = false;
    std::stop_source stop; // asked when the loader goes: cuts a fetch short

    // Tests and adds in one atomic step; when another thread changes the count first, the new
    // value is tested again. Comparing with the room left avoids an overflowing sum: with
    // 31,000,000 held, 1,000,000 more fits and 1,000,001 doesn't.
    bool reserve(std::uint64_t pixels) {
        std::uint64_t held = pixels_held.load();
        do {
            if (pixels > kMaxImagePixelsHeld || held > kMaxImagePixelsHeld - pixels) return false;
        } while (!pixels_held.compare_exchange_weak(held, held + pixels));
        return true;
    }
    void give_back(std::uint64_t pixels) {
        std::uint64_t held = pixels_held.load();
        while (!pixels_held.compare_exchange_weak(held, held - std::min(held, pixels))) {
        }
    }

    // Reserves the pixels the header promises before the decoder produces them. Each failure after
    // that must give them back; on success the reservation goes along with the LoadedImage.
    ImageResult decode(std::span<const std::uint8_t> bytes) {
        const ImageFormat format = image_format(bytes);
        if (format == ImageFormat::Unknown) return LoadFailed{"not a picture"};
        if (!browser_draws(format))
            return LoadFailed{fmt::format("{} isn't a format a browser draws", image_format_name(format))};
        if (!decoder) return LoadFailed{"this host decodes no pictures"};
        auto size = decoder->read_size(bytes, format);
        if (!size) return LoadFailed{"reading the size: " + size.error()};
        // Widened before multiplying: 65536 by 65536 would be 0 in 32 bits and pass for an empty
        // picture.
        const std::uint64_t pixels = std::uint64_t(size->width) * size->height;
        if (pixels == 0) return LoadFailed{"an empty picture"};
        if (!reserve(pixels)) return OverBudget{};
        std::expected<std::vector<std::uint8_t>, std::string> rgba;
        try {
            rgba = decoder->decode(bytes, format, *size, pixels * 8 + (16u << 20));
        } catch (...) {
            give_back(pixels);
            return LoadFailed{"the decoder panicked"};
        }
        if (!rgba) {
            give_back(pixels);
            return LoadFailed{"decoding: " + rgba.error()};
        }
        // view hands out the buffer with the header's width and height, so the length must match
        // them: 10 by 5 needs 200 bytes.
        if (rgba->size() != pixels * 4) {
            give_back(pixels);
            return LoadFailed{"the decoded size isn't the header's"};
        }
        return LoadedImage{std::move(*rgba), size->width, size->height};
    }

    ImageResult load(const ImageSource& source) {
        // Holds what a fetch or file read produced. The span points into it, so it must outlive
        // the decode call; a bundle block is used in place, without a copy.
        std::expected<std::vector<std::uint8_t>, std::string> owned;
        std::span<const std::uint8_t> bytes;
        if (const auto* remote = std::get_if<RemoteSource>(&source)) {
            if (!bridge) return LoadFailed{"this host fetches no pictures"};
            owned = bridge->fetch_image(remote->host, remote->path, kMaxImageSourceBytes,
                                        std::chrono::steady_clock::now() + kFetchTime, stop.get_token());
        } else if (const auto* file = std::get_if<FileSource>(&source)) {
            owned = read_asset(file->path);
        }
        if (const auto* block = std::get_if<SharedBytes>(&source))
            bytes = **block;
        else if (!owned)
            return LoadFailed{owned.error()};
        else
            bytes = *owned;
        // Covers bundle blocks as well, which have had no size check until now.
        if (bytes.size() > kMaxImageSourceBytes) return LoadFailed{too_large_text()};
        return decode(bytes);
    }

    // Each loader thread, until the loader is gone and the queue is empty.
    static void run(const std::shared_ptr<Shared>& self) {
        while (true) {
            std::unique_lock lock(self->mutex);
            self->wake.wait(lock, [&] { return self->closed || !self->requests.empty(); });
            // Empty here means closed, since the wait ends only for that or for work. Requests
            // left at closing are first taken out as dropped.
            if (self->requests.empty()) return;
            ImageRequest next = std::move(self->requests.front());
            self->requests.pop_front();
            // An id freed after this point is still loaded, and drain_results discards the image.
            const bool dropped = self->cancelled.erase(next.id) > 0 || self->closed;
            lock.unlock();
            // A dropped request still produces a result, because drain_results lowers m_in_flight
            // once per result.
            ImageResult result = LoadFailed{"freed before it loaded"};
            if (!dropped) {
                try {
                    result = self->load(next.source);
                } catch (...) {
                    result = LoadFailed{"the loader panicked"};
                }
            }
            lock.lock();
            // Nobody drains after closing, so the pixels go back here and the loop goes on to
            // empty the queue.
            if (self->closed) {
                if (auto* image = std::get_if<LoadedImage>(&result)) self->give_back(std::uint64_t(image->width) * image->height);
                continue;
            }
            self->results.push_back(ImageOutcome{next.id, std::move(result)});
        }
    }
};

ImageLoader::ImageLoader(std::optional<BundleAssets> assets, const std::vector<std::string>& hosts,
                         std::shared_ptr<HostBridge> bridge, std::shared_ptr<const ImageDecoder> decoder)
    : m_shared(std::make_shared<Shared>()), m_assets(std::move(assets)) {
    m_shared->bridge = std::move(bridge);
    m_shared->decoder = std::move(decoder);
    // Kept in lower case because request compares hosts exactly.
    for (const std::string& entry : hosts)
        if (auto host = text::ascii_lower(entry); host && is_image_host(*host)) m_hosts.push_back(std::move(*host));
}

// The threads answer what is queued as freed and a fetch in progress is cut
// short; the drop waits for the loads in hand, so nothing the loader was given
// is used once it returns.
ImageLoader::~ImageLoader() {
    {
        // Set under the mutex, so a thread can't find closed false and then go to sleep after the
        // notify. Stop and notify must both precede the join, which would otherwise wait out a
        // fetch or a sleeping thread.
        const std::scoped_lock lock(m_shared->mutex);
        m_shared->closed = true;
        m_shared->results.clear();
    }
    m_shared->stop.request_stop();
    m_shared->wake.notify_all();
    m_threads.clear();
}

std::int32_t ImageLoader::request(std::string_view text) {
    if (text.size() < 6) return -1;
    std::optional<ImageSource> source;
    if (text.starts_with("asset:")) {
        const std::string_view name = text.substr(6);
        if (!plain_asset_name(name) || !m_assets) return -1;
        if (const auto* folder = std::get_if<BundleAssets::Folder>(&m_assets->where)) {
            source = FileSource{folder->path / std::string(name)};
        } else {
            const auto& files = std::get<BundleAssets::Files>(m_assets->where).files;
            if (!files) return -1;
            const auto found = files->find(std::string(name));
            // A null block is refused here because load dereferences it without a test.
            if (found == files->end() || !found->second) return -1;
            source = found->second;
        }
    } else if (text.starts_with("handle:")) {
        // No handle is ever made available, so every number is unknown.
        return -1;
    } else if (text.starts_with("https://")) {
        auto url = ImageUrl::parse(text);
        if (!url || std::ranges::find(m_hosts, url->host) == m_hosts.end()) return -1;
        source = RemoteSource{std::move(url->host), std::move(url->path)};
    } else {
        return -1;
    }
    // Both limits are needed: freeing a pending image empties its slot at once, but it stays in
    // flight until its result is drained.
    if (m_slots.size() >= kMaxImageSlots || m_in_flight >= kMaxImagesInFlight || m_next_id > kLastImageId) return -1;
    const std::int32_t id = m_next_id++;
    // Adds a thread only when undrained loads are at least as many as the threads. The first
    // request starts one; a second starts another if the first is still undrained, and none if it
    // has been drained.
    if (m_threads.size() < kMaxImageThreads && m_threads.size() <= m_in_flight) {
        auto started =
            base::start_named("kestrin-image", kLoaderStackBytes, [shared = m_shared] { Shared::run(shared); });
        if (started) m_threads.push_back(std::move(*started));
    }
    {
        const std::scoped_lock lock(m_shared->mutex);
        // With no thread at all, the failure goes through the results, so the caller still gets an
        // id and hears of it from drain_results. If others are running, they take the request.
        if (m_threads.empty())
            m_shared->results.push_back(ImageOutcome{id, LoadFailed{"no loader thread"}});
        else
            m_shared->requests.push_back(ImageRequest{id, std::move(*source)});
    }
    m_shared->wake.notify_one();
    // May follow the queueing, since results reach the slots only through drain_results, on this
    // same thread.
    m_slots.emplace(id, std::nullopt);
    ++m_in_flight;
    return id;
}

std::vector<ImageEvent> ImageLoader::drain_results() {
    std::deque<ImageOutcome> outcomes;
    {
        const std::scoped_lock lock(m_shared->mutex);
        outcomes.swap(m_shared->results);
        for (const ImageOutcome& outcome : outcomes)
            m_shared->cancelled.erase(outcome.id);
    }
    std::vector<ImageEvent> events;
    for (ImageOutcome& outcome : outcomes) {
        m_in_flight -= std::min<std::uint64_t>(m_in_flight, 1);
        const auto slot = m_slots.find(outcome.id);
        // No slot means the image was freed while loading. It gets no event, only its pixels
        // returned.
        const bool pending = slot != m_slots.end() && !slot->second;
        if (!pending) {
            if (auto* image = std::get_if<LoadedImage>(&outcome.result))
                m_shared->give_back(std::uint64_t(image->width) * image->height);
            continue;
        }
        if (auto* image = std::get_if<LoadedImage>(&outcome.result)) {
            events.push_back({fmt::format(R"({{"id":{},"width":{},"height":{}}})", outcome.id, image->width,
                                          image->height),
                              outcome.id, true});
            slot->second = std::move(*image);
        } else if (std::holds_alternative<OverBudget>(outcome.result)) {
            m_slots.erase(slot);
            events.push_back({R"({"error":"pixel_budget_exceeded"})", outcome.id, false});
        } else {
            base::log::debug(kImagesLog, "kestrin image {} didn't load: {}", outcome.id,
                             std::get<LoadFailed>(outcome.result).reason);
            m_slots.erase(slot);
            events.push_back({R"({"error":"load_failed"})", outcome.id, false});
        }
    }
    return events;
}

void ImageLoader::free(std::int64_t id) {
    // The range test comes before the narrowing cast: 4294967297 would become 1 and free another
    // image.
    if (id < 1 || id > kLastImageId) return;
    const auto slot = m_slots.find(std::int32_t(id));
    if (slot == m_slots.end()) return;
    // A thread may be loading this one now, so only its id is noted; the pixels, if there are any,
    // go back when the result is drained.
    if (!slot->second) {
        const std::scoped_lock lock(m_shared->mutex);
        m_shared->cancelled.insert(slot->first);
    } else {
        m_shared->give_back(std::uint64_t(slot->second->width) * slot->second->height);
    }
    m_slots.erase(slot);
}

ImageLoader::SlotState ImageLoader::state(std::int64_t id) const {
    if (id < 1 || id > kLastImageId) return SlotState::Absent;
    const auto slot = m_slots.find(std::int32_t(id));
    if (slot == m_slots.end()) return SlotState::Absent;
    return slot->second ? SlotState::Ready : SlotState::Pending;
}

// The pointer leads into the slot map, whose nodes stay put while others come and go. It holds
// until this id is freed or the loader goes.
const LoadedImage* ImageLoader::ready(std::int64_t id) const {
    if (id < 1 || id > kLastImageId) return nullptr;
    const auto slot = m_slots.find(std::int32_t(id));
    return slot == m_slots.end() || !slot->second ? nullptr : &*slot->second;
}

std::uint64_t ImageLoader::pixels_held() const { return m_shared->pixels_held.load(); }

} // namespace kestrin_runtime
