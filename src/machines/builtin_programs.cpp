/*
 * Puts the built-in programs on a machine's disk and serves programs from memory by digest.
 * ready_builtin_disk stores the machine's name straight on the disk and then runs
 * install_programs, which works on the same disk through a Vfs and writes just what differs.
 * serve_programs gets a signing key and returns a source along with one card per program;
 * resign_cards takes cards of that type and brings the copies lying in /usr/bin up to their
 * signatures. Errors come back as sentences that begin with "its" or "it", to be read as being
 * about the machine.
 */
#include "machines/builtin_programs.hpp"

#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/install_local.hpp"
#include "zemlar-workload/local_source.hpp"

#include "vortel-kernel/text.hpp"
#include "vortel-kernel/vfs/vfs.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::machines {

namespace {
// The name is spliced into a path as its last part, so a slash, "." or ".." would lead to another
// place than the program's folder. "ls" passes; "", ".." and "a/b" do not.
bool is_program_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}
} // namespace

// Stops at the first failure. Programs handled before it stay written, and the next call passes
// over them because their bytes already match. With ls unchanged and cat differing on the disk,
// the answer is just "cat".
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
        // Equal bytes are left alone, so a repeated call with the same programs writes no program
        // and answers an empty list.
        if (present && std::ranges::equal(*present, program.image)) continue;
        // A folder of the user's in a program's place stays theirs.
        if (!present && present.error().kind() == FsError::Kind::IsADirectory) continue;
        // Of the read errors, only NotFound leads on to the write. Another one says nothing about
        // what lies at the path, so it is reported and nothing is overwritten.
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
    // The name goes first: when it cannot be stored, no program is installed either.
    if (auto set = disk->set(key, std::span(bytes, name.size())); !set)
        return std::unexpected(fmt::format("its name could not be written on its disk: {}", set.error().display()));
    return install_programs(disk, programs, now_ms);
}

std::expected<std::vector<std::string>, std::string>
resign_cards(const std::shared_ptr<zemlar_workload::FileDisk>& disk,
             std::span<const zemlar_workload::LocalProgram> served, std::uint64_t now_ms) {
    using vortel_kernel::FsError;
    const auto unread = [](const FsError& error) {
        return std::unexpected(fmt::format("its program cards could not be read: {}", error.text()));
    };
    // With nothing served no card could match, so the disk is not even opened.
    if (served.empty()) return std::vector<std::string>{};
    auto opened = vortel_kernel::Vfs::open(std::make_shared<zemlar_workload::DiskStore>(disk), {}, now_ms);
    if (!opened) return unread(opened.error());
    vortel_kernel::Vfs& fs = opened->vfs;
    auto entries = fs.list_dir("/", "/usr/bin");
    // No /usr/bin holds no card; one that cannot be listed is not taken for empty.
    if (!entries && entries.error().kind() == FsError::Kind::NotFound) return std::vector<std::string>{};
    if (!entries) return unread(entries.error());
    constexpr std::string_view kHeader = "vortel-program 1\n";
    constexpr std::uint64_t kLongestCard = 4096;
    std::vector<std::string> resigned;
    for (const vortel_kernel::DirEntry& entry : *entries) {
        // Whole programs lie in the same folder; the size keeps them from being read just to look
        // for a header. A file of 4096 bytes is still read, one of 4097 is not.
        if (entry.is_dir || entry.size > kLongestCard) continue;
        const std::string path = fmt::format("/usr/bin/{}", entry.name);
        auto bytes = fs.read_file("/", path);
        // One unreadable file does not end the pass over the others, whereas a failed write
        // further down does.
        if (!bytes) continue;
        const std::string card(bytes->begin(), bytes->end());
        if (!card.starts_with(kHeader)) continue;
        // Views into `card`, which has to outlive them. A card lacking either line leaves that
        // view empty; where a line is repeated, the last one counts.
        std::string_view digest, kid;
        for (const std::string_view line : base::split(card, '\n')) {
            if (line.starts_with("digest ")) digest = line.substr(7);
            if (line.starts_with("kid ")) kid = line.substr(4);
        }
        // Cards under another key id are not this computer's to sign, so they keep their
        // signature.
        if (kid != zemlar_workload::kLocalKeyId) continue;
        const auto program = std::ranges::find(served, digest, &zemlar_workload::LocalProgram::digest);
        if (program == served.end()) continue;
        const std::string signature = "signature " + vortel_kernel::base64_encode(program->signature);
        std::string rewritten;
        for (const std::string_view line : base::split(card, '\n')) {
            // The header check above makes the first line non-empty, so an empty `rewritten` can
            // only mean that no line has been added yet. Lines other than the signature are copied
            // as they stand.
            if (!rewritten.empty()) rewritten += '\n';
            rewritten += line.starts_with("signature ") ? std::string_view(signature) : line;
        }
        // Equal when the signature is already the current one, or when the card has no signature
        // line to replace. Either way it is neither written nor reported.
        if (rewritten == card) continue;
        const auto* out = reinterpret_cast<const std::uint8_t*>(rewritten.data());
        if (auto wrote = fs.write_file("/", path, std::span(out, rewritten.size()), now_ms); !wrote)
            return std::unexpected(fmt::format("its card {} could not be signed again: {}", path, wrote.error().text()));
        resigned.push_back(entry.name);
    }
    return resigned;
}

std::expected<ServedPrograms, std::string> serve_programs(std::span<const BuiltinProgram> programs,
                                                          const std::filesystem::path& key_file) {
    ServedPrograms out;
    auto signer = zemlar_workload::LocalSigner::kept_in(key_file);
    if (!signer) {
        out.key_note = fmt::format("the programs it is given are signed for this launch only, so a program installed "
                                   "now runs until the window closes: {}",
                                   signer.error());
        // A key made on the spot still lets the programs run, so losing the kept one is just a
        // note. The call fails only when this second try fails too.
        signer = zemlar_workload::LocalSigner::generate();
    }
    if (!signer) return std::unexpected(fmt::format("it cannot run programs by digest: {}", signer.error()));
    // The source gets the key of the very signer that signs the cards below, so this has to come
    // after the fallback has settled which signer that is.
    auto source = std::make_shared<zemlar_workload::LocalProgramSource>(signer->key());
    for (const BuiltinProgram& program : programs)
        out.cards.push_back(
            source->serve(*signer, program.name, program.world, {program.image.begin(), program.image.end()}));
    out.source = std::move(source);
    return out;
}

} // namespace tallowin::machines
