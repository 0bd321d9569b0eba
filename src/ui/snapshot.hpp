#pragma once
// Snapshot mode: with TALLOWIN_SNAPSHOT=<file>, touching "<file>.request" makes
// the window save a picture of its next frame to <file> and remove the request.

#include "ui/input.hpp"
#include "base/error.hpp"

#include <filesystem>
#include <optional>

namespace tallowin::app {

class Frame;

enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, WebP, Tiff, Bmp };

// The format named by the path's extension (case ignored), or the error
// sentence for a missing, unknown or unsupported one.
[[nodiscard]] base::Result<ImageFormat> image_format_for(const std::filesystem::path& path);

// Writes RGBA pixels to the path in the format its extension names (JPEG at
// quality 75). Nothing is left behind on failure.
[[nodiscard]] base::Result<void> save_image(const std::filesystem::path& path, const Image& image);

class SnapshotWatcher {
public:
    explicit SnapshotWatcher(std::filesystem::path target);

    // A watcher when TALLOWIN_SNAPSHOT is set and not empty; logs where the
    // trigger goes.
    [[nodiscard]] static std::optional<SnapshotWatcher> from_env();

    // Once per frame, near its end: saves arrived screenshots, answers a trigger.
    void step(Frame& frame);

    [[nodiscard]] const std::filesystem::path& target() const { return target_; }
    [[nodiscard]] const std::filesystem::path& trigger() const { return trigger_; }

private:
    std::filesystem::path target_;
    std::filesystem::path trigger_;
    bool requested_ = false;
};

} // namespace tallowin::app
