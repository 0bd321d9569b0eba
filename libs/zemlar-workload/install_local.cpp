#include "zemlar-workload/install_local.hpp"

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/disk_images.hpp"
#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/program_thread.hpp"

#include "base/text.hpp"
#include "vortel-kernel/vfs/records.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

namespace {

constexpr std::string_view kBinFolder = "/usr/bin";

bool is_installable_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return false;
    for (size_t at = 0; at < name.size();) {
        const base::Utf8Char c = base::decode_utf8(name, at);
        if (base::is_white_space(c.cp)) return false;
        at += c.length;
    }
    return true;
}

bool has_control(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const base::Utf8Char c = base::decode_utf8(text, at);
        if (c.cp < 0x20 || (c.cp >= 0x7f && c.cp <= 0x9f)) return true;
        at += c.length;
    }
    return false;
}

bool has_mount_line(std::string_view text) {
    for (std::string_view line : base::split(text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() >= 6 && line.starts_with("mount ")) return true;
    }
    return false;
}

} // namespace

std::expected<std::string, std::string> ProgramCard::render() const {
    std::string out;
    auto line = [&out](std::string_view field, std::string_view value) -> std::expected<void, std::string> {
        if (value.empty()) return {};
        if (has_control(value))
            return std::unexpected(fmt::format("its {} holds a character that cannot go in a program's file", field));
        out += fmt::format("{} {}\n", field, value);
        return {};
    };
    const std::string size_text = std::to_string(size);
    const std::string signature_text = hex_lower(signature);
    for (const auto& [field, value] : {std::pair<std::string_view, std::string_view>{"name", name},
                                       {"version", version},
                                       {"digest", digest},
                                       {"size", size_text},
                                       {"kid", kid},
                                       {"signature", signature_text},
                                       {"summary", summary},
                                       {"world", world},
                                       {"mount", mount}})
        if (auto ok = line(field, value); !ok) return std::unexpected(std::move(ok).error());
    return out;
}

std::expected<void, std::string> install_body(const InstallRequest& request) {
    if (!request.disk->get(vortel_kernel::kSuperblockKey))
        return std::unexpected(fmt::format(
            "the disk has not been laid down yet; boot the machine once before installing {} on it", request.name));
    const uint64_t now = request.fixed_time_ms.value_or(wall_clock::now_unix_ms());
    DiskFsOpener opener(request.disk, {});
    if (auto opened = opener.open(now); !opened) return std::unexpected("exec_io: " + opened.error().text());
    auto view = opener.view(ViewSettings{
        .root = "", .config = {.fixed_clock_ms = now, .scope = nullptr, .denials = std::make_shared<DenialList>()}});
    if (auto made = view->mkdir("/", kBinFolder); !made) return std::unexpected(std::move(made).error());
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
    const ProgramCard card{.name = program.name,
                           .version = "local",
                           .digest = program.digest,
                           .size = program.size,
                           .kid = program.kid,
                           .signature = program.signature,
                           .summary = fmt::format("served from this computer by obrixos ({})", program.world),
                           .world = program.world,
                           .mount = {}};
    auto text = card.render();
    if (!text) return std::unexpected(fmt::format("{} cannot be installed: {}", program.name, text.error()));
    if (program.mount && !has_mount_line(*text)) *text += fmt::format("mount {}\n", *program.mount);
    InstallRequest request{.disk = disk,
                           .name = program.name,
                           .path = fmt::format("{}/{}", kBinFolder, program.name),
                           .text = std::move(*text),
                           .fixed_time_ms = fixed_time_ms};
    auto installed = on_program_thread([&] { return install_body(request); });
    if (!installed) return std::unexpected(fmt::format("install {}: {}", program.name, installed.error()));
    return {};
}

} // namespace zemlar_workload
