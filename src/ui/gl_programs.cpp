/*
 * Links vertex and fragment shaders into programs and stores the driver's linked binaries on disk,
 * so that a later start can load one instead of compiling. A digest of program version, driver
 * strings and shader sources names each file and is repeated in its header. Where a file is
 * missing or fails its checks, or the driver refuses its binary, link compiles the sources and
 * writes the file anew. GL calls stay on the calling thread, which needs a current context;
 * workers only write finished bytes to disk, and finish_keeping joins them.
 */
#include "ui/gl_programs.hpp"

#include "ui/atlas_cache.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "version.hpp"

#include <SDL_opengl.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tallowin::app::gl_programs {
namespace {

constexpr std::string_view kGlLog = "tallowin::app";
// A file that does not begin with these bytes is refused, so changing this text makes the program
// compile again whatever was kept before.
constexpr std::string_view kMagic = "tallowin gl program 1\n";
// Far above any program of ours; a larger file is not one of them.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t(16) << 20;

// Read and written by the window thread only.
std::optional<std::filesystem::path>& cache_folder() {
    // Starts as none, so link compiles and keeps nothing until set_cache_folder has been called.
    static std::optional<std::filesystem::path> folder;
    return folder;
}

std::string gl_text(GLenum which) {
    // GL gives null when it has no string to return, and a std::string must not be built from
    // null.
    const auto* text = glGetString(which);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// Everything a binary depends on: this program's version, the driver, the sources.
std::string key_of(std::span<const char* const> vertex, std::span<const char* const> fragment) {
    // The labelled lines hold the two sources apart, so text moved from the end of one to the
    // start of the other gives another key. The parts within a source are joined bare, as GL joins
    // them, so cutting the same source into different strings keeps the same key.
    std::string key = fmt::format("{}\n{}\n{}\n{}\nvertex\n", kVersion, gl_text(GL_VENDOR), gl_text(GL_RENDERER),
                                  gl_text(GL_VERSION));
    for (const char* part : vertex) key += part;
    key += "\nfragment\n";
    for (const char* part : fragment) key += part;
    return key;
}

std::uint64_t digest_of(std::string_view bytes) { return atlas_cache::digest(std::as_bytes(std::span(bytes))); }

template <typename T>
void put(std::string& out, T value) {
    // Appends the value's bytes in the machine's own order; get reads them back the same way.
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T get(std::string_view in, std::size_t at) {
    T value{};
    // Copied rather than cast, since the header's fields need not lie at aligned offsets. The
    // caller must have checked that the value lies wholly within the text.
    std::memcpy(&value, in.data() + at, sizeof value);
    return value;
}

// magic, key digest, binary format, binary digest, then the binary.
constexpr std::size_t kHeader = kMagic.size() + 8 + 4 + 8;

struct Binary {
    // The driver's own number for the layout of the bytes, to be given back to it together with
    // them.
    GLenum format = 0;
    std::string bytes;
};

// The magic takes 22 bytes, so the key digest lies at 22, the format at 30, the binary's digest at
// 34 and the binary itself from 42 on. These offsets must change together with kHeader and the
// order in which keep writes.
std::optional<Binary> read_kept(const std::filesystem::path& file, std::uint64_t key_digest) {
    auto text = base::read_file(file, kMaxFileBytes);
    if (!text) {
        // No file is the usual case for a program not linked before, so only other failures are
        // logged.
        if (text.error().code != base::kNotFound)
            base::log::info(kGlLog, "gl :: could not read the kept program {}: {}", file.string(), text.error().message);
        return std::nullopt;
    }
    const std::string_view in = *text;
    // The size is tested first, since the reads after it would run past the end of a short file. A
    // file of just the header is refused too, as it holds no binary.
    const bool sound = in.size() > kHeader && in.starts_with(kMagic) &&
                       get<std::uint64_t>(in, kMagic.size()) == key_digest &&
                       get<std::uint64_t>(in, kMagic.size() + 12) == digest_of(in.substr(kHeader));
    if (!sound) {
        base::log::info(kGlLog, "gl :: the kept program {} is damaged; it is compiled again.", file.string());
        return std::nullopt;
    }
    return Binary{get<std::uint32_t>(in, kMagic.size() + 8), std::string(in.substr(kHeader))};
}

// Writes kept binaries on threads of their own: a write waits for the disk
// twice, and the window thread links these at start. Each is joined before the
// process ends, so a write is never cut short by the exit.
class Writers {
public:
    Writers() = default;
    Writers(const Writers&) = delete;
    Writers& operator=(const Writers&) = delete;
    ~Writers() { wait(); }

    // The lock is held while the thread starts, and also while the work runs here if no thread can
    // be made, so the work must never call start or wait on this object.
    void start(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        try {
            running_.push_back(base::spawn_named("gl-keep", [work](std::stop_token) { work(); }));
        } catch (const std::system_error&) {
            work();
        }
    }
    void wait() {
        // The threads are taken out under the lock and joined after it is released, so another
        // thread can call start while this one waits.
        std::vector<std::jthread> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(running_);
        }
        // Destroying a jthread asks it to stop and joins it; the work is not handed the stop
        // token, so it runs to its end.
        all.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::jthread> running_;
};

Writers& writers() {
    static Writers w;
    return w;
}

bool is_kept_program(const std::filesystem::path& file) {
    // The pattern must match the names file_of gives: clearing old files and any_kept know a kept
    // program by its name alone.
    const std::string name = file.filename().string();
    return name.starts_with("program-") && name.ends_with(".bin");
}

// A new binary is written when the program, the driver or the sources change,
// so the old ones would pile up: those not written for a month go. One still in
// use is then compiled once more and kept anew.
void remove_old_kept(const std::filesystem::path& folder, const std::filesystem::path& kept) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto oldest = fs::file_time_type::clock::now() - std::chrono::days(30);
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // The file just written is passed over whatever its time says, and so are files of other
        // names in the folder.
        if (entry.path() == kept || !is_kept_program(entry.path())) continue;
        std::error_code entry_ec;
        // A file whose time cannot be read is left in place, since its age is unknown.
        if (const auto written = entry.last_write_time(entry_ec); !entry_ec && written < oldest)
            fs::remove(entry.path(), entry_ec);
    }
}

// Runs on a worker as a rule, so a failure is only logged; the program already linked does not
// depend on it. Old files are cleared only once the new one has been written.
void write_kept(const std::filesystem::path& file, const std::string& out) {
    auto saved = base::create_private_folders(file.parent_path());
    if (saved) saved = base::write_file_atomic(file, out);
    if (!saved) {
        base::log::info(kGlLog, "gl :: could not keep the program in {}: {}", file.string(), saved.error().message);
        return;
    }
    remove_old_kept(file.parent_path(), file);
}

// Whether the driver gives and takes program binaries at all.
bool driver_keeps_binaries() {
    // Stays 0 when the driver does not know the query and writes nothing, which counts as keeping
    // no binaries.
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    return formats > 0;
}

// Copies the binary out of the driver here, where the context is current, and leaves only plain
// bytes to the worker. The caller may therefore delete the program as soon as this returns.
void keep(const std::filesystem::path& file, std::uint64_t key_digest, GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0) return;
    std::string binary(static_cast<std::size_t>(length), '\0');
    GLenum format = 0;
    GLsizei written = 0;
    glGetProgramBinary(program, length, &written, &format, binary.data());
    if (written <= 0) return;
    // The driver may write fewer bytes than the length it announced, and the digest must cover
    // exactly what is stored.
    binary.resize(static_cast<std::size_t>(written));
    std::string out(kMagic);
    put(out, key_digest);
    // Written as four bytes, the width kHeader counts for it.
    put(out, static_cast<std::uint32_t>(format));
    put(out, digest_of(binary));
    out += binary;
    writers().start([file, out = std::move(out)] { write_kept(file, out); });
}

base::Result<GLuint> compile(GLenum type, std::span<const char* const> source) {
    const GLuint shader = glCreateShader(type);
    // With no lengths given, GL reads each part up to its terminating zero, so the parts must be
    // zero-terminated.
    glShaderSource(shader, static_cast<GLsizei>(source.size()), source.data(), nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    // Zeroed, so the message is empty rather than garbage if the driver writes no log; a longer
    // log is cut to fit.
    std::array<char, 1024> log{};
    glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
    glDeleteShader(shader);
    return base::fail(fmt::format("The {} shader did not compile: {}", type == GL_VERTEX_SHADER ? "vertex" : "fragment",
                                       log.data()));
}

base::Result<GLuint> compile_and_link(std::span<const char* const> vertex,
                                                    std::span<const char* const> fragment, bool retrievable) {
    auto vs = compile(GL_VERTEX_SHADER, vertex);
    if (!vs) return std::unexpected(vs.error());
    auto fs = compile(GL_FRAGMENT_SHADER, fragment);
    if (!fs) {
        glDeleteShader(*vs);
        return std::unexpected(fs.error());
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, *vs);
    glAttachShader(program, *fs);
    // The hint counts at the next link, so it has to be set before glLinkProgram.
    if (retrievable) glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glLinkProgram(program);
    // An attached shader keeps its compiled form for as long as the program lives.
    glDetachShader(program, *vs);
    glDetachShader(program, *fs);
    glDeleteShader(*vs);
    glDeleteShader(*fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    std::array<char, 1024> log{};
    glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), nullptr, log.data());
    glDeleteProgram(program);
    return base::fail(fmt::format("The shaders did not link: {}", log.data()));
}

std::filesystem::path file_of(const std::filesystem::path& folder, std::uint64_t key_digest) {
    // Padded to 16 hex digits: a digest of 0x2a gives program-000000000000002a.bin.
    return folder / "gl" / fmt::format("program-{:016x}.bin", key_digest);
}

} // namespace

void finish_keeping() { writers().wait(); }

base::Result<void> keep_ahead(const std::filesystem::path& folder, std::span<const char* const> vertex,
                              std::span<const char* const> fragment) {
    // A driver without binaries is not an error: nothing is compiled or kept, and success is
    // returned.
    if (!driver_keeps_binaries()) return {};
    auto program = compile_and_link(vertex, fragment, true);
    if (!program) return std::unexpected(program.error());
    const std::uint64_t key_digest = digest_of(key_of(vertex, fragment));
    keep(file_of(folder, key_digest), key_digest, *program);
    glDeleteProgram(*program);
    return {};
}

base::Result<std::uint32_t> build(std::span<const char* const> vertex, std::span<const char* const> fragment) {
    return compile_and_link(vertex, fragment, false);
}

void set_cache_folder(std::optional<std::filesystem::path> folder) { cache_folder() = std::move(folder); }

std::filesystem::path kept_file(const std::filesystem::path& folder, std::span<const char* const> vertex,
                                std::span<const char* const> fragment) {
    return file_of(folder, digest_of(key_of(vertex, fragment)));
}

bool any_kept(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "gl", ec))
        if (is_kept_program(entry.path())) return true;
    return false;
}

bool kept(std::span<const char* const> vertex, std::span<const char* const> fragment) {
    // The key holds the driver's strings, so a context must be current once a folder is set. Only
    // the file's presence is tested; link may still refuse what is in it.
    std::error_code ec;
    return cache_folder() && std::filesystem::exists(kept_file(*cache_folder(), vertex, fragment), ec);
}

base::Result<Linked> link(std::span<const char* const> vertex, std::span<const char* const> fragment) {
    const std::optional<std::filesystem::path>& folder = cache_folder();
    if (!folder || !driver_keeps_binaries()) {
        auto program = build(vertex, fragment);
        if (!program) return std::unexpected(program.error());
        return Linked{*program, false};
    }
    const std::uint64_t key_digest = digest_of(key_of(vertex, fragment));
    const std::filesystem::path file = file_of(*folder, key_digest);
    if (auto binary = read_kept(file, key_digest)) {
        const GLuint program = glCreateProgram();
        glProgramBinary(program, binary->format, binary->bytes.data(), static_cast<GLsizei>(binary->bytes.size()));
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok) return Linked{program, true};
        // Another driver's, or one this driver no longer takes.
        glDeleteProgram(program);
        // A refused binary can leave GL errors behind, which a later glGetError would take for
        // those of its own calls.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    auto program = compile_and_link(vertex, fragment, true);
    if (!program) return std::unexpected(program.error());
    // Goes to the same path as the refused file, so the new binary replaces it.
    keep(file, key_digest, *program);
    return Linked{*program, false};
}

} // namespace tallowin::app::gl_programs
