#pragma once
// A kestrin's pictures: sources checked and given an id at once, then read or
// fetched and decoded on up to four "kestrin-image" threads, and handed back
// to the kestrin's thread as events. Memory is bounded: 64 images, 8 MiB per
// source, 32,000,000 decoded pixels held.

#include "kestrin-runtime/bundle.hpp"
#include "kestrin-runtime/canvas/types.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {
class JoinedThread;
} // namespace base

namespace kestrin_runtime {

class HostBridge;
class ImageDecoder;

inline constexpr std::size_t kMaxImageSlots = 64;
inline constexpr std::uint64_t kMaxImagesInFlight = 128;
inline constexpr std::uint32_t kMaxImageThreads = 4;
inline constexpr std::uint64_t kMaxImageSourceBytes = 8'388'608;
inline constexpr std::uint64_t kMaxImagePixelsHeld = 32'000'000;

struct ImageEvent {
    std::string text; // JSON
    std::int32_t id = 0;
    bool ok = false;
};

struct LoadedImage {
    std::vector<std::uint8_t> rgba; // straight, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    [[nodiscard]] ImageView view() const { return {rgba, width, height}; }
};

class ImageLoader {
  public:
    struct Shared;

    // `hosts`: the manifest's image hosts; those the host rule refuses are dropped.
    ImageLoader(std::optional<BundleAssets> assets, const std::vector<std::string>& hosts,
                std::shared_ptr<HostBridge> bridge, std::shared_ptr<const ImageDecoder> decoder);
    ~ImageLoader();
    ImageLoader(const ImageLoader&) = delete;
    ImageLoader& operator=(const ImageLoader&) = delete;

    // The new image's id, or -1 when the source is refused or the loader is full.
    [[nodiscard]] std::int32_t request(std::string_view source);
    // Finished loads in the order they finished; never waits.
    [[nodiscard]] std::vector<ImageEvent> drain_results();
    void free(std::int64_t id);

    enum class SlotState : std::uint8_t { Absent, Pending, Ready };
    [[nodiscard]] SlotState state(std::int64_t id) const;
    // The image when it is ready.
    [[nodiscard]] const LoadedImage* ready(std::int64_t id) const;

    [[nodiscard]] std::uint64_t pixels_held() const;

  private:
    std::shared_ptr<Shared> m_shared;
    std::vector<std::string> m_hosts;
    std::optional<BundleAssets> m_assets;
    // Pending: no image yet.
    std::map<std::int32_t, std::optional<LoadedImage>> m_slots;
    std::uint64_t m_in_flight = 0;
    std::vector<base::JoinedThread> m_threads; // joined when the loader goes
    std::int32_t m_next_id = 1;
};

} // namespace kestrin_runtime
