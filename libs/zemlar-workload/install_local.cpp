/*
 * Turns a description of a local program into a card file on a machine's disk.
 * install_local_program validates the name and mount, renders the card, adds a mount line if
 * needed and packs the result into an InstallRequest. install_body then runs on a program thread,
 * opens the disk's file system and writes the card below /usr/bin. The disk must already hold a
 * superblock, and the first failing step ends the install with its error text.
 */
#include "zemlar-workload/install_local.hpp"

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/program_thread.hpp"

#include "base/text.hpp"
#include "vortel-kernel/programs/card.hpp"
#include "vortel-kernel/vfs/records.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

namespace {

constexpr std::string_view kBinFolder = "/usr/bin";

// The name becomes the last part of a path below /usr/bin, so a slash, "." or ".." would point
// somewhere else. White space is tested per decoded code point, not per byte, so that multi-byte
// spaces are caught too; the loop advances by each character's encoded length.
bool is_installable_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return false;
    for (size_t at = 0; at < name.size();) {
        const base::Utf8Char c = base::decode_utf8(name, at);
        if (base::is_white_space(c.cp)) return false;
        at += c.length;
    }
    return true;
}

// Only a line that begins with "mount " counts, so the same word inside a summary line is not
// taken for a mount. A trailing carriage return is dropped first.
bool has_mount_line(std::string_view text) {
    for (std::string_view line : base::split(text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() >= 6 && line.starts_with("mount ")) return true;
    }
    return false;
}

} // namespace

std::expected<void, std::string> install_body(const InstallRequest& request) {
    // Checked before the file system is opened, so a disk that was never booted gets advice to
    // boot it instead of an error from the opener.
    if (!request.disk->get(vortel_kernel::kSuperblockKey))
        return std::unexpected(fmt::format(
            "the disk has not been laid down yet; boot the machine once before installing {} on it", request.name));
    // One instant serves both the opening and the view's fixed clock, so everything this install
    // does carries the same time; a caller that passes fixed_time_ms sets that time.
    const uint64_t now = request.fixed_time_ms.value_or(wall_clock::now_unix_ms());
    DiskFsOpener opener(request.disk, {});
    if (auto opened = opener.open(now); !opened) return std::unexpected("exec_io: " + opened.error().text());
    auto view = opener.view(ViewSettings{
        .root = "", .config = {.fixed_clock_ms = now, .scope = nullptr, .denials = std::make_shared<DenialList>()}});
    if (auto made = view->mkdir("/", kBinFolder); !made) return std::unexpected(std::move(made).error());
    // A view onto request.text, not a copy; the request must stay alive until the write returns.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(request.text.data()), request.text.size());
    if (auto written = view->write("/", request.path, bytes); !written)
        return std::unexpected(std::move(written).error());
    return {};
}

std::expected<void, std::string> install_local_program(const std::shared_ptr<FileDisk>& disk,
                                                       const LocalProgram& program,
                                                       std::optional<uint64_t> fixed_time_ms) {
    if (!is_installable_name(program.name))
        return std::unexpected(fmt::format("{} is not a program name", program.name));
    if (program.mount && !program.mount->starts_with('/'))
        return std::unexpected(fmt::format("a mount is an absolute path, not {}", *program.mount));
    vortel_kernel::programs::ProgramCard card;
    card.name = program.name;
    card.version = "local";
    card.digest = program.digest;
    card.size = program.size;
    card.kid = program.kid;
    card.signature = program.signature;
    card.summary = fmt::format("served from this computer by obrixos ({})", program.world);
    card.world = program.world;
    auto text = card.render();
    // Rendering can fail on the card's contents, and this happens before the disk is touched.
    if (!text) return std::unexpected(fmt::format("{} cannot be installed: {}", program.name, text.error()));
    // Adds the mount only when the rendered card has none, so a card never gets a second one from
    // here. The line is appended directly, which relies on the rendered text ending in a newline.
    // A mount of /srv adds "mount /srv".
    if (program.mount && !has_mount_line(*text)) *text += fmt::format("mount {}\n", *program.mount);
    InstallRequest request{.disk = disk,
                           .name = program.name,
                           .path = fmt::format("{}/{}", kBinFolder, program.name),
                           .text = std::move(*text),
                           .fixed_time_ms = fixed_time_ms};
    // The lambda captures request by reference; that works because the call hands back
    // install_body's result, so the local outlives its use.
    auto installed = on_program_thread([&] { return install_body(request); });
    if (!installed) return std::unexpected(fmt::format("install {}: {}", program.name, installed.error()));
    return {};
}

} // namespace zemlar_workload
