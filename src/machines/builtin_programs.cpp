#include "machines/builtin_programs.hpp"

#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/install_local.hpp"
#include "zemlar-workload/local_source.hpp"

#include "vortel-kernel/vfs/vfs.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::machines {

namespace {
bool is_program_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}
} // namespace

std::expected<std::vector<std::string>, std::string>
install_programs(const std::shared_ptr<zemlar_workload::FileDisk>& disk, std::span<const BuiltinProgram> programs,
                 std::uint64_t now_ms) {
    using vortel_kernel::FsError;
    const auto failed = [](std::string_view folder, const FsError& error) {
        return std::unexpected(fmt::format("its programs could not be put in {}: {}", folder, error.text()));
    };
    auto opened = vortel_kernel::Vfs::open(std::make_shared<zemlar_workload::DiskStore>(disk), {}, now_ms);
    if (!opened) return failed("/usr/bin", opened.error());
    vortel_kernel::Vfs& fs = opened->vfs;
    // /etc on the disk too, so that ls shows the facts files cat reads there.
    for (std::string_view folder : {"/home", "/etc"})
        if (auto made = fs.make_dirs("/", folder, now_ms); !made) return failed(folder, made.error());
    std::vector<std::string> written;
    for (const BuiltinProgram& program : programs) {
        if (!is_program_name(program.name))
            return std::unexpected(fmt::format("its program \"{}\" has no name a file can have", program.name));
        const std::string_view folder = program.folder;
        if (auto made = fs.make_dirs("/", folder, now_ms); !made) return failed(folder, made.error());
        const auto failed_here = [&](const FsError& error) { return failed(folder, error); };
        const std::string path = fmt::format("{}/{}", folder, program.name);
        auto present = fs.read_file("/", path);
        if (present && std::ranges::equal(*present, program.image)) continue;
        // A folder of the user's in a program's place stays theirs.
        if (!present && present.error().kind() == FsError::Kind::IsADirectory) continue;
        if (!present && present.error().kind() != FsError::Kind::NotFound) return failed_here(present.error());
        if (auto wrote = fs.write_file("/", path, program.image, now_ms); !wrote) return failed_here(wrote.error());
        written.push_back(program.name);
    }
    return written;
}

std::expected<std::vector<std::string>, std::string>
ready_builtin_disk(const std::shared_ptr<zemlar_workload::FileDisk>& disk, std::string_view key, std::string_view name,
                   std::span<const BuiltinProgram> programs, std::uint64_t now_ms) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    if (auto set = disk->set(key, std::span(bytes, name.size())); !set)
        return std::unexpected(fmt::format("its name could not be written on its disk: {}", set.error().display()));
    return install_programs(disk, programs, now_ms);
}

std::expected<ServedPrograms, std::string> serve_programs(std::span<const BuiltinProgram> programs) {
    auto signer = zemlar_workload::LocalSigner::generate();
    if (!signer) return std::unexpected(fmt::format("it cannot run programs by digest: {}", signer.error()));
    auto source = std::make_shared<zemlar_workload::LocalProgramSource>(signer->key());
    ServedPrograms out;
    for (const BuiltinProgram& program : programs)
        out.cards.push_back(
            source->serve(*signer, program.name, program.world, {program.image.begin(), program.image.end()}));
    out.source = std::move(source);
    return out;
}

} // namespace tallowin::machines
