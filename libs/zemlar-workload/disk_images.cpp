/*
 * Reads a program image from a run's disk and checks that it is of the kind the caller asked for,
 * wording each refusal as one string. The bytes come from `read_image`, which bounds their size;
 * `check_image_kind` then parses them and compares the kind its table gives for the image's world
 * with the wanted one. Both pass the path through `display_path` before it enters a message, while
 * the raw path is what the disk is asked for. Nothing here keeps state between calls.
 */
#include "zemlar-workload/disk_images.hpp"

#include "zemlar-workload/qv_images.hpp"
#include "zemlar-workload/secrets.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

namespace {

using obrixnet::ExecError;

constexpr size_t kShownPathChars = 120;
constexpr size_t kDisplayNameChars = 64;
constexpr size_t kShownWorldChars = 64;

std::string exec_text(ExecError::Kind kind, std::string detail) { return ExecError(kind, std::move(detail)).text(); }

struct WorldKind {
    std::string_view world;
    ImageKind kind;
};
// Several worlds share one kind, and the match is on the whole name: a world spelled with anything
// added finds no row and is refused.
constexpr WorldKind kWorldKinds[] = {
    {"vortel-program", ImageKind::Program}, {"vortel-program-par", ImageKind::Program},
    {"vortel-app", ImageKind::App},         {"vortel-app-loop", ImageKind::App},
    {"vortel-service", ImageKind::Service}, {"vortel-service-par", ImageKind::Service},
    {"vortel-actor", ImageKind::Service},
};

// A text that ends in a slash gives an empty part, which the caller has to handle.
std::string_view last_part(std::string_view text) {
    const size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

} // namespace

std::optional<ImageKind> kind_of_world(std::string_view world) {
    for (const auto& row : kWorldKinds)
        if (row.world == world) return row.kind;
    return std::nullopt;
}

std::string_view kind_words(ImageKind kind) {
    switch (kind) {
    case ImageKind::Program:
        return "a program";
    case ImageKind::App:
        return "an app";
    case ImageKind::Service:
        return "a service";
    }
    // Reached only by a value outside the enumerators.
    return "a program";
}

// Makes a path fit for a message: at most 120 characters, counted as decoded characters and not
// bytes. A path of 120 stays whole; one of 121 becomes its first 119 and an ellipsis, 120 again.
std::string display_path(std::string_view path) {
    std::string out;
    size_t chars = 0;
    size_t cut_at = 0; // the length of `out` after 119 characters
    for (size_t at = 0; at < path.size();) {
        const base::Utf8Char c = base::decode_utf8(path, at);
        at += c.length;
        // Noted before the 120th character is added, since only a 121st tells that a cut is
        // needed; cutting at this length never splits a character's bytes.
        if (chars == kShownPathChars - 1) cut_at = out.size();
        // C0 controls, DEL and C1 controls would otherwise break the line or steer a terminal.
        const bool control = c.cp < 32 || (c.cp >= 127 && c.cp <= 159);
        base::append_utf8(out, control ? U'?' : c.cp);
        ++chars;
    }
    if (chars <= kShownPathChars) return out;
    out.resize(cut_at);
    return out + "\u2026";
}

std::string program_display_name(std::optional<std::string_view> name, std::string_view path) {
    // An empty name counts as none. A name that is only slashes does not fall back to the path: it
    // ends as "?".
    std::string_view from = name && !name->empty() ? *name : path;
    std::string_view part = last_part(from);
    if (part.empty()) return "?";
    return std::string(base::first_chars(part, kDisplayNameChars));
}

std::string hex_lower(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::string image_read_error(std::string_view shown, std::string_view answer) {
    // Without a colon `find` gives npos, and the whole answer is taken as the code.
    const std::string_view code = answer.substr(0, answer.find(':'));
    if (code == "fs_denied")
        return exec_text(ExecError::Kind::Io, fmt::format("{} could not be read: it is not yours to read", shown));
    if (code == "fs_not_found" || code == "fs_invalid_path" || code == "fs_not_a_directory")
        return exec_text(ExecError::Kind::UnknownImage, fmt::format("there is no program at {}", shown));
    if (code == "fs_is_a_directory") return fmt::format("exec_not_an_image: {} is a folder, not a program", shown);
    // An unlisted code is shown with the full answer, so its cause is not lost.
    return exec_text(ExecError::Kind::Io, fmt::format("{} could not be read: {}", shown, answer));
}

std::expected<std::unique_ptr<QvImage>, std::string>
check_image_kind(const QvImages& images, std::span<const uint8_t> bytes, ImageKind kind, std::string_view path) {
    const std::string shown = display_path(path);
    // Tested before parsing, so that a file of another sort gets its own error and not a parser's.
    if (!is_qv_image(bytes))
        return std::unexpected(fmt::format(
            "exec_not_an_image: {} is not a program image; only a compiled program can be run from the disk", shown));
    auto image = images.parse(bytes);
    if (!image)
        return std::unexpected(
            exec_text(ExecError::Kind::UnsupportedWorld, image.error().code + ": " + image.error().sentence));
    const std::string world = (*image)->world();
    const std::optional<ImageKind> found = kind_of_world(world);
    // The world's name comes from the image itself, so its length in the message is bounded.
    if (!found)
        return std::unexpected(exec_text(ExecError::Kind::UnsupportedWorld,
                                         fmt::format("{} is a `{}`, which is not a program, an app or a service", shown,
                                                     base::first_chars(world, kShownWorldChars))));
    // An image of world "vortel-app" asked for as a program gives "… is an app, not a program".
    if (*found != kind)
        return std::unexpected(exec_text(ExecError::Kind::UnsupportedWorld,
                                         fmt::format("{} is {}, not {}", shown, kind_words(*found), kind_words(kind))));
    return std::move(*image);
}


namespace exec_local {

std::expected<std::vector<uint8_t>, std::string> read_image(FsOpener& disk,
                                                            std::shared_ptr<const vortel_kernel::FsScope> scope,
                                                            std::optional<uint64_t> fixed_clock_ms,
                                                            std::string_view cwd, std::string_view path) {
    const std::string shown = display_path(path);
    // Trimmed for this test only; the path is looked up with its spaces kept.
    if (base::trim(path).empty()) return std::unexpected(exec_text(ExecError::Kind::UnknownImage, "no path was given"));
    // A list of its own: what the read is refused is not the program's doing.
    RunFsConfig config{fixed_clock_ms, std::move(scope), std::make_shared<DenialList>()};
    auto view = program_fs::open_for_run(disk, std::move(config), "/");
    if (!view) return std::unexpected(view.error().text());
    auto size = (*view)->size(cwd, path);
    if (!size) return std::unexpected(image_read_error(shown, size.error()));
    // Asked before the read, so that an oversized file is never loaded; a file of exactly the
    // limit passes.
    if (*size > kMaxImageBytes)
        return std::unexpected(
            exec_text(ExecError::Kind::TooLarge,
                      fmt::format("{} is {} bytes, more than any program image may be", shown, *size)));
    auto bytes = (*view)->read(cwd, path);
    if (!bytes) return std::unexpected(image_read_error(shown, bytes.error()));
    // The file may have grown between the two calls, so the size found earlier does not bound what
    // was read.
    if (bytes->size() > kMaxImageBytes)
        return std::unexpected(
            exec_text(ExecError::Kind::TooLarge, fmt::format("{} grew past what any program image may be", shown)));
    return std::move(*bytes);
}

} // namespace exec_local

} // namespace zemlar_workload
