#pragma once
// The document a viewer tab shows: a picture, a Markdown document or plain
// text, read once from a file (or given in memory) and never reloaded.

#include "base/error.hpp"
#include "viewer/decode.hpp"
#include "viewer/markdown.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tallowin::viewer {

// A GPU texture owned by one document; released with it (window thread only).
// The window code that made it says how to release it, so this model needs no
// graphics library.
class Texture {
public:
    using Release = void (*)(std::uint32_t id);
    Texture() = default;
    Texture(std::uint32_t id, Release release) : id_(id), release_(release) {}
    Texture(Texture&& o) noexcept : id_(std::exchange(o.id_, 0)), release_(o.release_) {}
    Texture& operator=(Texture&& o) noexcept {
        if (this != &o) {
            reset();
            id_ = std::exchange(o.id_, 0);
            release_ = o.release_;
        }
        return *this;
    }
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture() { reset(); }
    [[nodiscard]] std::uint32_t id() const { return id_; }

private:
    void reset() {
        if (id_ && release_) release_(id_);
        id_ = 0;
    }
    std::uint32_t id_ = 0;
    Release release_ = nullptr;
};

class PictureDecoding;

struct PictureContent {
    std::optional<Picture> pixels;     // none when it could not be decoded
    std::optional<std::string> error;  // "decode <path>: <reason>"
    // Set while a worker still reads and decodes the file; the pixels and the
    // error come from it.
    std::shared_ptr<PictureDecoding> decoding;
};

// The hand-over of a picture decoded on a worker.
class PictureDecoding {
public:
    void finish(PictureContent content);
    // The finished picture, once; none while the worker still runs.
    [[nodiscard]] std::optional<PictureContent> take();

private:
    std::mutex mutex_;
    std::optional<PictureContent> result_;
};

struct MarkdownContent {
    std::string text;
    std::vector<Block> blocks;  // parsed once: the text never changes
    MarkdownLayout layout;      // laid out again only when width, size or fonts change
};

struct TextContent {
    std::string text;
};

using Content = std::variant<PictureContent, MarkdownContent, TextContent>;

struct ViewerDoc {
    std::optional<Texture> texture;
    std::optional<std::filesystem::path> path;
    Content content;
    bool fit = true;
    // The texture name has been logged; the upload happens once per document.
    bool uploaded = false;
    // Why the file could not be read, shown in its tab in place of the document.
    std::optional<std::string> unreadable;

    [[nodiscard]] static ViewerDoc markdown(std::string text, std::optional<std::filesystem::path> path = {});
    [[nodiscard]] static ViewerDoc text(std::string text, std::optional<std::filesystem::path> path = {});
    [[nodiscard]] static ViewerDoc picture(PictureContent picture, std::optional<std::filesystem::path> path = {});
    // A file that could not be read: a document of the kind its ending names,
    // empty, that says `why` (load_viewer_doc's sentence).
    [[nodiscard]] static ViewerDoc unreadable_file(const std::filesystem::path& path, std::string why);
};

enum class DocKind : std::uint8_t { Picture, Markdown, Text };

// The ending of a path's last component after its last dot, ASCII lower case;
// empty for "..", a name without a dot, or one whose only dot comes first.
[[nodiscard]] std::string file_ending(const std::filesystem::path& path);

[[nodiscard]] bool is_markdown_ext(std::string_view ending);

[[nodiscard]] DocKind kind_for_path(const std::filesystem::path& path);

// Files larger than this are not read into a viewer.
inline constexpr std::uintmax_t kMaxViewerFileBytes = 512ull << 20;

// Reads a file into a document of the kind its ending names. A file that
// cannot be read (or text that is not UTF-8) fails with "read <path>: <reason>";
// a picture that cannot be decoded is a document holding "decode <path>: <reason>".
[[nodiscard]] base::Result<ViewerDoc> load_viewer_doc(const std::filesystem::path& path,
                                                      DecodeLimits limits = {});

// As load_viewer_doc, but a picture is read and decoded on a worker: the
// document holds `decoding` until then, and `done` is called from the worker
// once it finished. A file that cannot be opened fails here as above.
[[nodiscard]] base::Result<ViewerDoc> load_viewer_doc_in_background(const std::filesystem::path& path,
                                                                    std::function<void()> done,
                                                                    DecodeLimits limits = {});

struct Size2 {
    float w = 0, h = 0;
    friend constexpr bool operator==(Size2, Size2) = default;
};

// The size a picture is drawn at: one pixel a point at 1:1; with fit, scaled
// down to the space offered (never up) and never below 5 %.
[[nodiscard]] Size2 picture_size(std::uint64_t width, std::uint64_t height, Size2 space, bool fit);

// "4000 × 3000"
[[nodiscard]] std::string picture_caption(std::uint64_t width, std::uint64_t height);

} // namespace tallowin::viewer
