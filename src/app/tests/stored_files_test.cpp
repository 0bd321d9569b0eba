// Every reader of a stored file against what may sit at its name: a FIFO, a
// file one byte over its cap, and compressed files that inflate without end.
// Each is refused quickly, with its sentence, and no save of the same run
// replaces what was there.

#include "app_config.hpp"
#include "base/files.hpp"
#include "config.hpp"
#include "daemon/budget.hpp"
#include "daemon/memory/chat_log.hpp"
#include "daemon/memory/legacy.hpp"
#include "daemon/memory/recall.hpp"
#include "daemon/persona.hpp"
#include "daemon/tests/support.hpp"
#include "daemon/tools/schedule.hpp"
#include "hub/config.hpp"
#include "platform/prompt_hooks.hpp"
#include "paths.hpp"
#include "plugins/endpoints.hpp"
#include "scrollback/files.hpp"
#include "session/file.hpp"
#include "testing/temp_dir.hpp"
#include "theme.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tallowin;

namespace {

using daemon::test_support::LogCapture;

// What a reader made of the file: whether it refused it, and the sentence it
// gave (empty when the reader keeps it to itself and the log has it).
struct Outcome {
    bool refused = false;
    std::string sentence;
};

// For readers that return a Result: an error is a refusal, and its message is the sentence the
// tests look into.
template <class T>
Outcome from_result(const base::Result<T>& r) {
    return r ? Outcome{} : Outcome{true, r.error().message};
}

constexpr std::uintmax_t kTomlCap = base::toml::kMaxFileBytes;

// One row of the table that the FIFO test and the over-cap test both walk: where the file goes,
// how large it may be, how it is read and, for some rows, how the same run would save it.
struct Reader {
    std::string name;
    fs::path file;            // below the test's folder
    std::uintmax_t cap = 0;   // bytes
    std::string prefix;       // what an over-cap file starts with: a value the reader would take
    bool sparse = false;      // the over-cap file is a hole, for caps too large to write
    std::function<Outcome(const fs::path& root)> read;
    std::function<void(const fs::path& root)> save;  // a save of the same run; may be empty
};

// Valid TOML with values for the hub, torvane, plug-in and [app] readers. If one of them took the
// over-cap file, its result would differ from its defaults and the row would report no refusal.
// The padding is blank lines, so size is the one reason to refuse.
const std::string kConfigPrefix =
    "[hub]\nurl = \"https://over.example\"\n[torvane]\nrest = \"https://over.example\"\n"
    "[plugins]\nenabled = [\"epistra\"]\n[plugins.epistra]\nbase_url = \"https://over.example\"\n"
    "[app]\nfont_size = 31\n";

fs::path config_dir(const fs::path& root) { return root / "config"; }
fs::path config_file(const fs::path& root) { return config_dir(root) / "config.toml"; }
fs::path daemon_dir(const fs::path& root) { return root / "daemon"; }
// The executable's shared home holds the themes; each test gets a name of its own.
std::string theme_name() { return "stored-" + std::to_string(::getpid()); }
fs::path theme_file() { return *paths::config_dir() / "themes" / (theme_name() + ".toml"); }

// For readers that return no sentence. The refusal is judged from what they gave back, and the
// empty sentence makes the tests skip the wording check.
Outcome refused_if(bool refused) { return {refused, {}}; }

std::vector<Reader> readers() {
    std::vector<Reader> rows;
    // Six readers share config.toml, so they share its cap, prefix and save and differ only in the
    // read. The save's own result is dropped: it may refuse or succeed, and the test looks at what
    // is left on disk.
    auto config_row = [&](std::string name, std::function<Outcome(const fs::path&)> read) {
        rows.push_back({std::move(name), "config/config.toml", kTomlCap, kConfigPrefix, false, std::move(read),
                        [](const fs::path& root) {
                            base::toml::Table hub;
                            hub.insert("url", "https://saved.example");
                            (void)config::write_section_at(config_file(root), "hub", std::move(hub));
                        }});
    };
    config_row("config.toml (check)", [](const fs::path& root) {
        // check_file returns the reason for a refusal, so an empty optional means the file was
        // accepted.
        auto reason = config::check_file(config_file(root));
        return reason ? Outcome{true, *reason} : Outcome{};
    });
    config_row("config.toml (document)",
               [](const fs::path& root) { return refused_if(!config::read_document(config_file(root))); });
    config_row("config.toml (hub)", [](const fs::path& root) {
        // This loader reports no error, so a refusal is recognised by getting the same settings as
        // with no file at all. That works because the prefix sets a url of its own.
        return refused_if(hub::HubConfig::load_from(config_file(root)) == hub::HubConfig::load_from(std::nullopt));
    });
    config_row("config.toml (torvane)", [](const fs::path& root) {
        return refused_if(hub::TorvaneSettings::load_from(config_file(root)) ==
                          hub::TorvaneSettings::load_from(std::nullopt));
    });
    config_row("config.toml (plug-in endpoints)", [](const fs::path& root) {
        return refused_if(plugins::read_explicit_endpoints(config_file(root)) ==
                          plugins::read_explicit_endpoints(std::nullopt));
    });
    config_row("config.toml ([app])", [](const fs::path& root) {
        // The prefix asks for size 31; getting the default size back means the file was not taken.
        return refused_if(AppConfig::load_from(config_dir(root)).font_size == AppConfig{}.font_size);
    });
    // The path is absolute because theme::load finds themes by name in the shared config folder,
    // not in the test's own.
    rows.push_back({"theme", theme_file(), kTomlCap, "[accents]\nneon = \"#123456\"\n", false,
                    [](const fs::path&) { return from_result(theme::load(theme_name())); }, {}});
    // A sparse row: the file is one hole of 64 MiB plus a byte, which costs almost no disk space
    // and reads as zeros.
    rows.push_back({"session.json", "config/session.json", 64u << 20, "", true,
                    [](const fs::path& root) {
                        return refused_if(session::read_at_startup(config_dir(root)).unusable);
                    },
                    [](const fs::path& root) { session::write(config_dir(root), session::SessionState{}); }});
    rows.push_back({"daemon.md", "daemon/daemon.md", daemon::kMaxDaemonMdBytes, "# over\n", false,
                    [](const fs::path& root) { return from_result(daemon::read_daemon_md(daemon_dir(root) / "daemon.md")); },
                    [](const fs::path& root) {
                        (void)daemon::daemon_md::append_line(daemon_dir(root) / "daemon.md", "a reflection");
                    }});
    rows.push_back({"schedule.jsonl", "daemon/schedule.jsonl", 16u << 20, "", false,
                    [](const fs::path& root) { return from_result(daemon::Schedule::open(daemon_dir(root))); }, {}});
    rows.push_back({"chat.jsonl", "daemon/chat.jsonl", 256u << 20, "", true,
                    [](const fs::path& root) {
                        auto log = daemon::ChatLog::open(daemon_dir(root));
                        // An unreadable chat log is expected to open as an empty one. If opening
                        // itself failed, this would count as not refused and the test would fail.
                        return refused_if(log && (*log)->load().empty());
                    },
                    {}});
    rows.push_back({"persona.json", "daemon/persona.json", 1u << 20, "", true,
                    [](const fs::path& root) {
                        (void)daemon::load_persona(daemon_dir(root) / "persona.json");
                        // Refused means set aside, so the fresh persona did not replace it.
                        bool aside = false;
                        // The prefix match finds the copy whatever follows "unreadable" in its
                        // name.
                        for (const auto& e : fs::directory_iterator(daemon_dir(root)))
                            aside |= e.path().filename().string().starts_with("persona.json.unreadable");
                        return refused_if(aside);
                    },
                    {}});
    rows.push_back({"budget.json", "daemon/budget.json", 64 * 1024, "", true,
                    [](const fs::path& root) {
                        auto budget = daemon::Budget::open(daemon_dir(root), 10, 1.0);
                        // No error comes back here either, so the sign of a refusal is a tally
                        // with nothing spent.
                        return refused_if(budget->tally().spent_usd == 0);
                    },
                    {}});
    // This cap is on the compressed bytes on disk. How far the contents may inflate is tested
    // separately with zstd_bomb.
    rows.push_back({"memory.jsonl.zst", "daemon/memory.jsonl.zst", 16u << 20, "", true,
                    [](const fs::path& root) {
                        auto read = daemon::read_legacy_memories(daemon_dir(root) / "memory.jsonl.zst");
                        return read.error ? Outcome{true, *read.error} : Outcome{};
                    },
                    {}});
    rows.push_back({"scrollback", "data/scrollback/tab-1.zst", 8u << 20, "", true,
                    [](const fs::path& root) { return refused_if(!scrollback::load(root / "data", "tab-1")); }, {}});
    return rows;
}

// Gives the row's path with its folder made and the name free. mkfifo fails on a name that exists,
// and the six config rows use the same one in turn.
fs::path place(const fs::path& root, const Reader& row) {
    const fs::path file = row.file.is_absolute() ? row.file : root / row.file;
    fs::create_directories(file.parent_path());
    fs::remove(file);
    return file;
}

// Runs the read on a thread of its own so that a reader stuck on a FIFO
// fails the test instead of hanging it.
std::optional<Outcome> read_within(const Reader& row, const fs::path& root, const fs::path& file,
                                   std::chrono::seconds ceiling) {
    // The lambda holds references to the caller's arguments, which is sound because this function
    // does not return before the read has ended.
    auto reading = std::async(std::launch::async, [&] { return row.read(root); });
    if (reading.wait_for(ceiling) == std::future_status::ready) return reading.get();
    // Free the stuck reader, which may open the name more than once: a
    // writer's open lets its open return, the close ends its read.
    do {
        // A nonblocking open for writing fails at once while no reader has the FIFO open, so this
        // never gets stuck itself; it is tried again every 50 ms. The loop must run until the read
        // is over, because the destructor of a future from std::async waits for its thread and
        // would hang the test.
        if (int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    } while (reading.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
    return std::nullopt;
}

// The peak of resident memory above where it stood, over one call.
class PeakMemory {
  public:
    PeakMemory() {
        // Writing 5 resets the high-water mark to what is resident now.
        std::ofstream("/proc/self/clear_refs") << "5";
        // Read after the reset, so that earlier peaks in the same process are not part of the
        // starting point.
        start_ = status_kb("VmHWM:");
    }
    // The mark covers the whole process, so memory used by the reader's thread counts too, even if
    // it has been freed by now.
    [[nodiscard]] long grown_kb() const { return status_kb("VmHWM:") - start_; }

  private:
    // Finds a line such as "VmHWM:   5120 kB" and returns 5120: stol skips the blanks after the
    // key and stops at the unit. The result is -1 when no line has the key.
    static long status_kb(std::string_view key) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with(key)) return std::stol(line.substr(key.size()));
        return -1;
    }
    long start_ = 0;
};

// The file and the copies set aside beside it ("<name>.unreadable-…").
std::vector<fs::path> with_copies(const fs::path& file) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(file.parent_path(), ec))
        if (e.path().filename().string().starts_with(file.filename().string())) out.push_back(e.path());
    return out;
}

// The paths are collected before the first removal, so the folder is not changed while it is being
// walked.
void remove_with_copies(const fs::path& file) {
    std::error_code ec;
    for (const auto& p : with_copies(file)) fs::remove(p, ec);
}

// Moved aside or left in place, but never replaced.
bool fifo_kept(const fs::path& file) {
    // Only the status is asked for, since opening the FIFO here could block. symlink_status looks
    // at the entry itself, so a link that points to a FIFO does not count.
    return std::ranges::any_of(with_copies(file), [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); });
}

class StoredFiles : public ::testing::Test {
  protected:
    testing_support::TempDir root{"stored"};
    // The theme file lies outside the temporary folder, so the fixture removes it by hand.
    // TearDown also runs when an ASSERT has ended the test early.
    void TearDown() override {
        std::error_code ec;
        fs::remove(theme_file(), ec);
    }
};

TEST_F(StoredFiles, AFifoAtEveryNameIsRefusedWithoutWaiting) {
    for (const Reader& row : readers()) {
        SCOPED_TRACE(row.name);
        const fs::path file = place(root.path(), row);
        // No process holds the other end, so a reader that simply opened this name for reading
        // would block until a writer came.
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        LogCapture log;
        auto outcome = read_within(row, root.path(), file, std::chrono::seconds(5));
        // Reported without ending the test, so the remaining readers still get their turn. The
        // FIFO goes first, or it would be left behind for a later row.
        if (!outcome) {
            ADD_FAILURE() << "the reader waited on the FIFO";
            remove_with_copies(file);
            continue;
        }
        EXPECT_TRUE(outcome->refused);
        if (!outcome->sentence.empty()) {
            EXPECT_NE(outcome->sentence.find("it is a named pipe, not a file"), std::string::npos) << outcome->sentence;
        }
        if (row.save) {
            // The save comes after the refused read, as in a real run: a program that fell back to
            // defaults must not then write them over what it could not read.
            row.save(root.path());
            EXPECT_TRUE(fifo_kept(file)) << "a save replaced what was at the name";
        }
        remove_with_copies(file);
    }
}

TEST_F(StoredFiles, AFileOneByteOverItsCapIsRefusedAndKept) {
    for (const Reader& row : readers()) {
        SCOPED_TRACE(row.name);
        const fs::path file = place(root.path(), row);
        {
            std::ofstream out(file, std::ios::binary);
            out << row.prefix;
            // For daemon.md the 7 bytes of "# over\n" are followed by cap + 1 - 7 newlines, which
            // makes cap + 1 bytes in all.
            if (!row.sparse) out << std::string(row.cap + 1 - row.prefix.size(), '\n');
        }
        // Done after the inner block has closed the stream, so no buffered write can follow the
        // change of size. The added part reads as zeros.
        if (row.sparse) fs::resize_file(file, row.cap + 1);
        ASSERT_EQ(fs::file_size(file), row.cap + 1);
        const auto started = std::chrono::steady_clock::now();
        // Constructed after the file is written, because the padding string can take 16 MiB and
        // would otherwise count towards the reader's peak.
        PeakMemory memory;
        // The 30 seconds only guard against a hang; the limit the reader has to meet is the one
        // second checked below.
        auto outcome = read_within(row, root.path(), file, std::chrono::seconds(30));
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->refused);
        if (!outcome->sentence.empty()) {
            EXPECT_NE(outcome->sentence.find("larger than " + std::to_string(row.cap) + " bytes"), std::string::npos)
                << outcome->sentence;
        }
        EXPECT_LT(took, std::chrono::seconds(1));
        // In kB, so 64 MiB. A reader that loaded the 256 MiB chat log before looking at its size
        // would go over.
        EXPECT_LT(memory.grown_kb(), 64 * 1024);
        if (row.save) {
            row.save(root.path());
            // Still whole, at its name or set aside beside it.
            std::uintmax_t kept = 0;
            // After a save the name may hold a small new file with the old one set aside beside
            // it. Taking the largest finds the original in either place.
            for (const auto& p : with_copies(file))
                if (fs::is_regular_file(p)) kept = std::max(kept, fs::file_size(p));
            EXPECT_EQ(kept, row.cap + 1) << "a save replaced the file";
        }
        // The next row may use the same name, and a copy left from this one could make its check
        // pass wrongly.
        remove_with_copies(file);
    }
}

// `size` bytes of blank lines in one zstd frame that does not say its size.
std::string zstd_bomb(std::size_t size, int window_log) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    // The window is 2^window_log bytes: 20 gives 1 MiB and 27 gives 128 MiB. It is the span of
    // earlier output a decoder must be ready to keep in memory.
    ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_windowLog, window_log);
    // With no content size in the frame header, a reader cannot refuse by the declared size and
    // has to count while it inflates.
    ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_contentSizeFlag, 0);
    const std::string block(1 << 20, '\n');
    std::string out;
    std::string buf(ZSTD_CStreamOutSize(), '\0');
    for (std::size_t done = 0; done < size; done += block.size()) {
        // For 256 MiB this is true at done = 255 MiB, the 256th block. Only that block ends the
        // frame, so the result is one frame and not many.
        const bool last = done + block.size() >= size;
        ZSTD_inBuffer in{block.data(), block.size(), 0};
        std::size_t left = 0;
        // One call may fill the output buffer before it is finished. While ending the frame, the
        // return value is what is still to be flushed, so the loop runs until it is 0; before that
        // it is enough that the block has been consumed.
        do {
            ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
            left = ZSTD_compressStream2(ctx.get(), &ob, &in, last ? ZSTD_e_end : ZSTD_e_continue);
            out.append(buf.data(), ob.pos);
        } while (last ? left != 0 : in.pos < in.size);
    }
    return out;
}

TEST_F(StoredFiles, CompressedFilesThatInflateWithoutEndAreRefused) {
    struct Bomb {
        std::string name;
        std::size_t inflated;
        int window_log;
        std::function<Outcome(const fs::path&)> read;
    };
    const fs::path legacy = daemon_dir(root.path()) / "memory.jsonl.zst";
    const fs::path scroll = root.path() / "data" / "scrollback" / "tab-1.zst";
    auto read_legacy = [&](const fs::path&) {
        auto read = daemon::read_legacy_memories(legacy);
        return read.error ? Outcome{true, *read.error} : Outcome{};
    };
    auto read_scrollback = [&](const fs::path&) { return refused_if(!scrollback::load(root.path() / "data", "tab-1")); };
    // Each reader meets two kinds: a small window with a very long output, which tests the limit
    // on inflated bytes, and a 128 MiB window, which tests the memory set aside for decoding. The
    // 160 MiB of content is more than that window holds.
    const Bomb bombs[] = {
        {"memory.jsonl.zst, 256 MiB of blank lines", std::size_t(256) << 20, 20, read_legacy},
        {"memory.jsonl.zst, a 128 MiB window", std::size_t(160) << 20, 27, read_legacy},
        {"scrollback, 256 MiB", std::size_t(256) << 20, 20, read_scrollback},
        {"scrollback, a 128 MiB window", std::size_t(160) << 20, 27, read_scrollback},
    };
    fs::create_directories(legacy.parent_path());
    fs::create_directories(scroll.parent_path());
    for (const Bomb& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        const std::string bytes = zstd_bomb(bomb.inflated, bomb.window_log);
        // Below the 8 MiB and 16 MiB caps on the files themselves, so a refusal must come from
        // inflating and not from the size on disk.
        ASSERT_LT(bytes.size(), 1u << 20);
        // Each stream is a temporary that closes at the end of its statement, so the bytes are on
        // disk before the read starts.
        std::ofstream(legacy, std::ios::binary) << bytes;
        std::ofstream(scroll, std::ios::binary) << bytes;
        const auto started = std::chrono::steady_clock::now();
        PeakMemory memory;
        // Called directly, without read_within: these are regular files, so no open can wait for a
        // writer.
        const Outcome outcome = bomb.read(root.path());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        EXPECT_LT(memory.grown_kb(), 64 * 1024);
        EXPECT_TRUE(outcome.refused);
        if (!outcome.sentence.empty()) {
            // Either sentence will do, since the reader may stop at its output limit or the
            // decoder may turn the stream down first.
            EXPECT_TRUE(outcome.sentence.find("inflates to more than 32 MiB") != std::string::npos ||
                        outcome.sentence.find("not a readable zstd stream") != std::string::npos)
                << outcome.sentence;
        }
    }
}

// The mask drops the file type bits, so a regular file's 0100600 compares as 0600. If stat fails,
// the failure is recorded and the mode comes back as 0.
mode_t mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Files an older build left 0644 in 0755 folders are 0600 in 0700 folders after one save.
TEST_F(StoredFiles, EveryPrivateFileIsPrivateAfterASaveWhateverItWas) {
    struct Kind {
        std::string name;
        fs::path file;     // below the test's folder
        std::string before;  // what the older build left
        std::function<void(const fs::path& root)> save;
        bool folder_too = true;  // its folder is one of the app's own, made 0700 by the save
    };
    const auto at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    // Not every row calls a plain writer: bash-init.sh is saved by asking for the shell's command,
    // and budget.json by a reset.
    const Kind kinds[] = {
        {"config.toml", "config/config.toml", "[app]\nfont_size = 12\n",
         [](const fs::path& root) {
             base::toml::Table hub;
             hub.insert("url", "https://saved.example");
             // An ASSERT in these lambdas leaves just the lambda, so the mode checks in the loop
             // below still run.
             ASSERT_TRUE(config::write_section_at(config_file(root), "hub", std::move(hub)));
         }},
        {"session.json", "config/session.json", "{}",
         [](const fs::path& root) { session::write(config_dir(root), session::SessionState{}); }},
        {"scrollback", "data/scrollback/tab-1.zst", "",
         [](const fs::path& root) { scrollback::write_file(root / "data/scrollback/tab-1.zst", "$ ls\n"); }},
        {"bash-init.sh", "data/bash-init.sh", "# older\n",
         [](const fs::path& root) { (void)platform::git_bash_command("bash", root / "data"); }},
        {"persona.json", "daemon/persona.json", "{}",
         [](const fs::path& root) {
             ASSERT_TRUE(daemon::save_persona(daemon::PersonaSnapshot{}, daemon_dir(root) / "persona.json"));
         },
         false},
        {"daemon.md", "daemon/daemon.md", "# me\n",
         [](const fs::path& root) {
             ASSERT_TRUE(daemon::daemon_md::append_line(daemon_dir(root) / "daemon.md", "a reflection"));
         },
         false},
        {"budget.json", "daemon/budget.json", "{}",
         [](const fs::path& root) { daemon::Budget::open(daemon_dir(root), 10, 1.0)->reset(); }},
        {"chat.jsonl", "daemon/chat.jsonl", "",
         [&](const fs::path& root) {
             daemon::ChatMessage m;
             m.id = "00000000-0000-4000-8000-000000000001";
             m.at = at;
             m.body = "hello";
             (*daemon::ChatLog::open(daemon_dir(root)))->append(m);
         }},
        {"schedule.jsonl", "daemon/schedule.jsonl", "",
         [&](const fs::path& root) {
             auto schedule = daemon::Schedule::open(daemon_dir(root));
             ASSERT_TRUE(schedule);
             ASSERT_TRUE((*schedule)->add(at + std::chrono::hours(1), std::nullopt,
                                          daemon::ScheduleKind{daemon::ScheduleKind::Prompt{"ask me"}}, std::nullopt,
                                          true));
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // A new folder for each kind: config.toml and session.json share theirs, and a folder
        // already made 0700 by one save would hide that the other does not do it.
        testing_support::TempDir dir("modes");
        const fs::path file = dir.path() / kind.file;
        fs::create_directories(file.parent_path());
        ::chmod(file.parent_path().c_str(), 0755);
        // The modes are set with chmod after creation because the umask can take bits away from
        // those given at creation.
        std::ofstream(file, std::ios::binary) << kind.before;
        ::chmod(file.c_str(), 0644);
        kind.save(dir.path());
        // The file already existed with 0644, so a save that only passes a mode when it creates
        // the file, and writes in place, would fail here.
        EXPECT_EQ(mode_of(file), 0600u);
        if (kind.folder_too) {
            EXPECT_EQ(mode_of(file.parent_path()), 0700u);
        }
    }
}

} // namespace
