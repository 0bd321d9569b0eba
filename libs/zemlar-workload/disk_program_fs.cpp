/*
 * Serves one run's file calls by turning its paths into disk paths and passing them to a Vfs that
 * carries the run's scope. Calls that take a path first go through `program_fs::resolve`:
 * `at->full` is what the Vfs is given, while `at->resolved` is the path used in names and the list
 * of denials. Failures go back as text, mostly through `refuse`, which also notes denials.
 * DiskFsOpener builds that Vfs in `open`, can prepare folders in it with `make_dirs`, and hands it
 * over in `view`, so those calls must come in that order.
 */
#include "zemlar-workload/disk_program_fs.hpp"

#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/logging.hpp"

#include "vortel-kernel/built/build_note.hpp"
#include "vortel-kernel/vfs/vfs.hpp"
#include "vortel-qv/image.hpp"

#include <fmt/format.h>

#include <chrono>

namespace zemlar_workload {

using vortel_kernel::AccessKind;
using vortel_kernel::FsError;
using vortel_kernel::FsScope;
using Kind = vortel_kernel::FsError::Kind;

namespace {

constexpr std::string_view kRead = "read";
constexpr std::string_view kWrite = "write";
// Bit 62 marks a stored time that is not wall clock time; `shown_mtime` tests for it.
constexpr uint64_t kClockNotWall = uint64_t{1} << 62;

// A marked time is shown as 0 and others pass unchanged: 1000 stays 1000, while 2^62 + 5 becomes
// 0.
uint64_t shown_mtime(uint64_t mtime) { return (mtime & kClockNotWall) != 0 ? 0 : mtime; }

// "/a/b.txt" gives "b.txt". The root needs its own case because cutting after its slash would
// leave an empty name. Without a slash, `rfind` gives npos, npos + 1 wraps to 0 and the whole text
// is kept.
std::string last_name(std::string_view shown) {
    if (shown == "/") return "/";
    return std::string(shown.substr(shown.rfind('/') + 1));
}

// Swaps a narrowed scope for the one it narrows until the end of a call.
class LiftedNarrowing {
  public:
    explicit LiftedNarrowing(vortel_kernel::Vfs& vfs) : m_vfs(vfs) {
        const auto* narrowed = std::get_if<FsScope::Narrowed>(&vfs.scope.scope);
        // With nothing to lift, `m_kept` stays empty and the destructor leaves the scope alone.
        if (!narrowed || !narrowed->inner) return;
        // The copy comes before the assignment, because `narrowed` points into `vfs.scope` and
        // must not be used once that has been replaced.
        m_kept = vfs.scope;
        vfs.scope = *narrowed->inner;
    }
    // Runs on early returns too, so a failed call under the lifted scope still ends with the
    // narrowed one back in place.
    ~LiftedNarrowing() {
        if (m_kept) m_vfs.scope = std::move(*m_kept);
    }
    // A copy would put the kept scope back a second time, at a moment of its own.
    LiftedNarrowing(const LiftedNarrowing&) = delete;
    LiftedNarrowing& operator=(const LiftedNarrowing&) = delete;

  private:
    vortel_kernel::Vfs& m_vfs;
    std::optional<FsScope> m_kept;
};

} // namespace

DiskProgramFs::DiskProgramFs(std::unique_ptr<vortel_kernel::Vfs> vfs, ViewSettings settings,
                             std::shared_ptr<vortel_kernel::built::BuiltListHandle> built)
    : m_vfs(std::move(vfs)), m_root(std::move(settings.root)), m_fixed_clock_ms(settings.config.fixed_clock_ms),
      m_denials(std::move(settings.config.denials)), m_built(std::move(built)) {
    // Settings without a scope get a default-made FsScope, replacing whatever scope the Vfs
    // arrived with.
    m_vfs->scope = settings.config.scope ? *settings.config.scope : FsScope{};
}

// Defined here, where Vfs is a complete type: the header merely declares it, and the `unique_ptr`
// needs the full type to delete it.
DiskProgramFs::~DiskProgramFs() = default;

// The time stamped on this run's writes. A fixed clock wins over the system's, so such a run sees
// the same time on each call.
uint64_t DiskProgramFs::now() const {
    if (m_fixed_clock_ms) return *m_fixed_clock_ms;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A system clock set before 1970 counts below zero, which would turn into a huge number when
    // made unsigned; 0 is used instead.
    return ms > 0 ? uint64_t(ms) : 0;
}

// Turns a Vfs error into the program's answer. Only `Denied` goes on the list of denials, under
// the path the run knows; a missing file, for example, is answered but not listed.
std::unexpected<std::string> DiskProgramFs::refuse(const FsError& error, std::string_view shown,
                                                   std::string_view word) const {
    if (error.kind() == Kind::Denied && m_denials) m_denials->note(shown, word);
    return std::unexpected(program_fs::answer_of(m_root, error));
}

FsAnswer<FsBytes> DiskProgramFs::read(std::string_view cwd, std::string_view path) {
    auto at = program_fs::resolve(m_root, cwd, path);
    if (!at) return std::unexpected(at.error());
    auto content = m_vfs->read_file("/", at->full);
    if (!content) return refuse(content.error(), at->resolved, kRead);
    return std::move(*content);
}

FsAnswer<void> DiskProgramFs::write(std::string_view cwd, std::string_view path, std::span<const uint8_t> bytes) {
    auto at = program_fs::resolve(m_root, cwd, path);
    if (!at) return std::unexpected(at.error());
    if (auto written = m_vfs->write_file("/", at->full, bytes, now()); !written)
        return refuse(written.error(), at->resolved, kWrite);
    // Without a list, or for bytes that don't look like an image, the write ends here. The check
    // sees just the bytes of this call.
    if (!m_built || !qv::looks_like_image(bytes)) return {};
    // The file is already on the disk at this point. If noting it fails, the program gets an error
    // although its bytes stay written.
    auto noted = m_built->note_image(bytes, at->full);
    if (noted) return {};
    logging::write_record(base::log::Level::Warn, "zemlar_workload::program_fs",
                          "a build's image could not be noted on the machine's list",
                          {{"failure", noted.error().message}});
    const auto text = vortel_kernel::built::note_error_text(noted.error().failure);
    return std::unexpected(fmt::format("{}: {}", text.code, text.sentence));
}

FsAnswer<void> DiskProgramFs::append(std::string_view cwd, std::string_view path, std::span<const uint8_t> bytes) {
    auto at = program_fs::resolve(m_root, cwd, path);
    if (!at) return std::unexpected(at.error());
    if (auto written = m_vfs->append_file("/", at->full, bytes, now()); !written)
        return refuse(written.error(), at->resolved, kWrite);
    return {};
}

FsAnswer<std::vector<DirEntry>> DiskProgramFs::read_dir(std::string_view cwd, std::string_view path) {
    auto at = program_fs::resolve(m_root, cwd, path);
    if (!at) return std::unexpected(at.error());
    auto listing = m_vfs->list_dir("/", at->full);
    if (!listing) return refuse(listing.error(), at->resolved, kRead);
    std::vector<DirEntry> out;
    out.reserve(listing->size());
    for (auto& e : *listing) {
        // Leaves out the disk's own top-level `bin` and `net`. The test is on the disk path, so a
        // run whose root is a folder further down still sees entries of its own with these names.
        if (at->full == "/" && (e.name == "bin" || e.name == "net")) continue;
        out.push_back(DirEntry{std::move(e.name), e.is_dir, e.size, shown_mtime(e.mtime)});
    }
    return out;
}

// Permission is asked before the lookup, so a run that may not look at a path gets the denial and
// not word of whether the path exists. A scope for which `owner_at_top` holds skips the question.
vortel_kernel::FsResult<vortel_kernel::Inode> DiskProgramFs::stat_inode(std::string_view full) {
    if (!m_vfs->scope.owner_at_top())
        if (auto allowed = m_vfs->authorize("/", full, AccessKind::Stat); !allowed) return std::unexpected(allowed.error());
    auto ino = m_vfs->lookup("/", full);
    if (!ino) return std::unexpected(ino.error());
    return m_vfs->inode_by_number(*ino);
}

FsAnswer<DirEntry> DiskProgramFs::stat(std::string_view cwd, std::string_view path) {
    auto at = program_fs::resolve(m_root, cwd, path);
    if (!at) return std::unexpected(at.error());
    auto inode = stat_inode(at->full);
    if (inode) return DirEntry{last_name(at->resolved), inode->is_dir, inode->size, shown_mtime(inode->mtime)};
    // A folder on the way to what the run's scope names is shown, as a folder
    // and nothing more, so that a program can walk down to it.
    const auto* narrowed = std::get_if<FsScope::Narrowed>(&m_vfs->scope.scope);
    // Just a denial under a narrowed scope gets this second chance. If the rules name something
    // below /a/b, a stat of /a can be answered here though /a itself was denied.
    if (inode.error().kind() == Kind::Denied && narrowed && narrowed->rules.leads_to(at->full)) {
        // The lambda limits how long the narrowing is lifted: the run's scope is back before the
        // result is looked at.
        auto beneath = [&] {
            LiftedNarrowing lifted(*m_vfs);
            return stat_inode(at->full);
        }();
        // Answered without `refuse`, so an error met under the lifted scope is not added to the
        // run's denials.
        if (!beneath) return std::unexpected(program_fs::answer_of(m_root, beneath.error()));
        // The time is given as 0 instead of the folder's own. Something that is not a folder falls
        // through to the first denial, which is then noted.
        if (beneath->is_dir) return DirEntry{last_name(at->resolved), true, beneath->size, 0};
    }
    return refuse(inode.error(), at->resolved, kRead);
}

FsAnswer<uint64_t> DiskProgramFs::size(std::string_view cwd, std::string_view path) {
    auto at = program_fs::resolve(m_root, cwd, path);
    if (!at) return std::unexpected(at.error());
    auto inode = stat_inode(at->full);
    if (!inode) return refuse(inode.error(), at->resolved, kRead);
    // A folder has no size to give here, although `stat` does report the one in its inode.
    if (inode->is_dir) return std::unexpected(program_fs::answer_of(m_root, FsError(Kind::IsADirectory, at->resolved)));
    return inode->size;
}

FsAnswer<void> DiskProgramFs::mkdir(std::string_view cwd, std::string_view path) {
    auto at = program_fs::resolve(m_root, cwd, path);
    if (!at) return std::unexpected(at.error());
    if (auto made = m_vfs->make_dirs("/", at->full, now()); !made) return refuse(made.error(), at->resolved, kWrite);
    return {};
}

FsAnswer<void> DiskProgramFs::remove(std::string_view cwd, std::string_view path) {
    auto at = program_fs::resolve(m_root, cwd, path);
    if (!at) return std::unexpected(at.error());
    auto gone = m_vfs->remove_file("/", at->full, now());
    // The path is tried as a file first, and as a folder only when the Vfs says it is one. `gone`
    // is overwritten, so a refusal then tells why the folder could not be removed.
    if (!gone && gone.error().kind() == Kind::IsADirectory) gone = m_vfs->remove_dir("/", at->full, false, now());
    if (!gone) return refuse(gone.error(), at->resolved, kWrite);
    return {};
}

FsAnswer<FsBytes> DiskProgramFs::read_at(std::string_view cwd, std::string_view path, uint64_t offset,
                                         uint32_t length) {
    auto at = program_fs::resolve(m_root, cwd, path);
    if (!at) return std::unexpected(at.error());
    auto piece = m_vfs->read_at("/", at->full, offset, length);
    if (!piece) return refuse(piece.error(), at->resolved, kRead);
    return std::move(*piece);
}

FsAnswer<void> DiskProgramFs::write_at(std::string_view cwd, std::string_view path, uint64_t offset,
                                       std::span<const uint8_t> bytes) {
    auto at = program_fs::resolve(m_root, cwd, path);
    if (!at) return std::unexpected(at.error());
    // Unlike `write`, this passes an explicit bound, `kMaxWholeWrite`, and does not tell the built
    // list about images.
    if (auto written = m_vfs->write_at("/", at->full, offset, bytes, now(), vortel_kernel::kMaxWholeWrite); !written)
        return refuse(written.error(), at->resolved, kWrite);
    return {};
}

FsAnswer<void> DiskProgramFs::truncate(std::string_view cwd, std::string_view path, uint64_t length) {
    auto at = program_fs::resolve(m_root, cwd, path);
    if (!at) return std::unexpected(at.error());
    if (auto cut = m_vfs->truncate("/", at->full, length, now()); !cut) return refuse(cut.error(), at->resolved, kWrite);
    return {};
}

FsAnswer<void> DiskProgramFs::reload() {
    if (auto reset = m_vfs->reset(); !reset) return std::unexpected(program_fs::answer_of(m_root, reset.error()));
    return {};
}

// Writes with the narrowing lifted, so the run's narrowed rules don't apply to this file. Paths
// start from "/" as there is no working folder, and failures skip `refuse`, which keeps them off
// the list of denials.
FsAnswer<void> DiskProgramFs::write_own(std::string_view path, std::span<const uint8_t> bytes) {
    auto at = program_fs::resolve(m_root, "/", path);
    if (!at) return std::unexpected(at.error());
    const uint64_t when = now();
    LiftedNarrowing lifted(*m_vfs);
    if (auto written = m_vfs->write_file("/", at->full, bytes, when); !written)
        return std::unexpected(program_fs::answer_of(m_root, written.error()));
    return {};
}

DiskFsOpener::DiskFsOpener(std::shared_ptr<FileDisk> disk, std::vector<std::string> bin_names,
                           std::shared_ptr<vortel_kernel::built::BuiltListHandle> built,
                           std::shared_ptr<vortel_kernel::FactsFiles> facts, NetMaker net)
    : m_disk(std::move(disk)), m_bin_names(std::move(bin_names)), m_built(std::move(built)), m_facts(std::move(facts)),
      m_net(std::move(net)) {}

// Defined here for the same reason as the view's destructor: `m_vfs` needs the full Vfs type.
DiskFsOpener::~DiskFsOpener() = default;

// Can be called again, and must be before a second `view`, since each view takes the opened file
// system away. On failure `m_vfs` is left as it was.
std::expected<void, FsError> DiskFsOpener::open(uint64_t now_ms) {
    auto opened = vortel_kernel::Vfs::open(std::make_shared<DiskStore>(m_disk), m_bin_names, now_ms);
    if (!opened) return std::unexpected(opened.error());
    m_vfs = std::make_unique<vortel_kernel::Vfs>(std::move(opened->vfs));
    m_vfs->facts = m_facts;
    // An empty `std::function` throws when called, hence the test. The maker runs once for each
    // successful open.
    if (m_net) m_vfs->net = m_net();
    return {};
}

// Works between `open` and `view`; once a view has taken the Vfs, this answers with the io error.
// It runs before the view's constructor sets the run's scope.
std::expected<void, FsError> DiskFsOpener::make_dirs(std::string_view folder, uint64_t now_ms) {
    if (!m_vfs) return std::unexpected(FsError::io("the machine's file system is not open"));
    if (auto made = m_vfs->make_dirs("/", folder, now_ms); !made) return std::unexpected(made.error());
    return {};
}

std::unique_ptr<ProgramFs> DiskFsOpener::view(ViewSettings settings) {
    if (!m_vfs) return nullptr;
    // The move leaves `m_vfs` null, so a second call without a new `open` returns null. The built
    // list is shared with the view, not given away.
    return std::make_unique<DiskProgramFs>(std::move(m_vfs), std::move(settings), m_built);
}

} // namespace zemlar_workload
