/*
 * Builds the documents a viewer tab shows, from text in memory or from a file whose ending picks
 * picture, Markdown or plain text. Loading reads the bytes, then decodes a picture or checks text
 * as UTF-8. The background variant normally hands a picture to a detached thread; the two share
 * one PictureDecoding, which the worker fills with finish and the document's owner empties with
 * take.
 */
#include "viewer/doc.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace tallowin::viewer {

ViewerDoc ViewerDoc::markdown(std::string text, std::optional<std::filesystem::path> path) {
    ViewerDoc d;
    d.path = std::move(path);
    MarkdownContent m{std::move(text), {}};
    // Parses m.text, not the parameter, which has been moved from by now.
    m.blocks = parse_markdown(m.text);
    d.content = std::move(m);
    return d;
}

ViewerDoc ViewerDoc::text(std::string text, std::optional<std::filesystem::path> path) {
    ViewerDoc d;
    d.path = std::move(path);
    d.content = TextContent{std::move(text)};
    return d;
}

ViewerDoc ViewerDoc::picture(PictureContent picture, std::optional<std::filesystem::path> path) {
    ViewerDoc d;
    d.path = std::move(path);
    d.content = std::move(picture);
    return d;
}

ViewerDoc ViewerDoc::unreadable_file(const std::filesystem::path& path, std::string why) {
    const DocKind kind = kind_for_path(path);
    ViewerDoc d = kind == DocKind::Picture    ? picture({}, path)
                  : kind == DocKind::Markdown ? markdown({}, path)
                                              : text({}, path);
    d.unreadable = std::move(why);
    return d;
}

std::string file_ending(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name == "..") return {};
    const std::size_t dot = name.rfind('.');
    // A leading dot belongs to the name, so ".png" has no ending and counts as text; "a.tar.GZ"
    // gives "gz".
    if (dot == std::string::npos || dot == 0) return {};
    std::string e = name.substr(dot + 1);
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return e;
}

bool is_markdown_ext(std::string_view e) { return e == "md" || e == "markdown" || e == "mdx" || e == "mkd"; }

DocKind kind_for_path(const std::filesystem::path& path) {
    const std::string e = file_ending(path);
    if (is_picture_ext(e)) return DocKind::Picture;
    if (is_markdown_ext(e)) return DocKind::Markdown;
    return DocKind::Text;
}

base::Result<ViewerDoc> load_viewer_doc(const std::filesystem::path& path, DecodeLimits limits) {
    const std::string shown = path.string();
    auto bytes = base::read_file(path, kMaxViewerFileBytes);
    if (!bytes) return base::fail(fmt::format("read {}: {}", shown, bytes.error().message));
    const DocKind kind = kind_for_path(path);
    if (kind == DocKind::Picture) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
        auto picture = decode_picture({data, bytes->size()}, limits);
        // The file's bytes, up to 512 MiB, are no longer needed once decoding ends; `data` must
        // not be used after this.
        bytes->clear();
        bytes->shrink_to_fit();
        PictureContent content;
        if (picture) content.pixels = std::move(*picture);
        else content.error = fmt::format("decode {}: {}", shown, picture.error().message);
        return ViewerDoc::picture(std::move(content), path);
    }
    if (!base::valid_utf8(*bytes)) return base::fail(fmt::format("read {}: the file is not UTF-8 text", shown));
    if (kind == DocKind::Markdown) return ViewerDoc::markdown(std::move(*bytes), path);
    return ViewerDoc::text(std::move(*bytes), path);
}

void PictureDecoding::finish(PictureContent content) {
    // A result still pointing at this object would keep it alive through its own member, and
    // neither would ever be freed.
    content.decoding.reset();
    std::lock_guard lock(mutex_);
    result_ = std::move(content);
}

std::optional<PictureContent> PictureDecoding::take() {
    std::lock_guard lock(mutex_);
    // Empties the slot, so a second call returns none, just as a call before the worker finishes
    // does.
    return std::exchange(result_, std::nullopt);
}

base::Result<ViewerDoc> load_viewer_doc_in_background(const std::filesystem::path& path, std::function<void()> done,
                                                      DecodeLimits limits) {
    std::error_code ec;
    // The probe's stream closes right here and the worker opens the file anew; a file lost in
    // between is reported through content.error.
    const bool opens = std::filesystem::is_regular_file(path, ec) && std::ifstream(path, std::ios::binary).is_open();
    // Text is read here; so is a file that fails at once, for its own error.
    if (kind_for_path(path) != DocKind::Picture || !opens) return load_viewer_doc(path, limits);
    auto decoding = std::make_shared<PictureDecoding>();
    auto work = [decoding, path, limits, done = std::move(done)](std::stop_token) {
        auto doc = load_viewer_doc(path, limits);
        PictureContent content;
        if (!doc) content.error = doc.error().message;
        else if (auto* picture = std::get_if<PictureContent>(&doc->content)) content = std::move(*picture);
        // Stored before the callback runs, so that a take made in response to it finds the result.
        decoding->finish(std::move(content));
        if (done) done();
    };
    try {
        // Detached: a tab closed meanwhile only drops the result.
        base::spawn_named("tallowin-picture", work).detach();
    } catch (const std::system_error&) {
        // Without a thread the picture is decoded here: the caller waits, and `done` runs before
        // the document is returned. The result still arrives through take.
        work(std::stop_token{});
    }
    PictureContent waiting;
    waiting.decoding = std::move(decoding);
    return ViewerDoc::picture(std::move(waiting), path);
}

Size2 picture_size(std::uint64_t width, std::uint64_t height, Size2 space, bool fit) {
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    if (!fit) return {w, h};
    // A 4000 × 3000 picture in an 800 × 900 space gets min(0.2, 0.3, 1) = 0.2, so 800 × 600. The
    // inner max avoids dividing by zero.
    float s = std::min({space.w / std::max(w, 1.0f), space.h / std::max(h, 1.0f), 1.0f});
    // A width of 40000 in a space of 800 gives 0.02, raised to 0.05: drawn 2000 wide, it exceeds
    // the space.
    if (!(s >= 0.05f)) s = 0.05f;  // NaN from an empty space counts as tiny too
    return {w * s, h * s};
}

std::string picture_caption(std::uint64_t width, std::uint64_t height) { return fmt::format("{} × {}", width, height); }

} // namespace tallowin::viewer
