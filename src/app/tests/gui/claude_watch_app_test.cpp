// The Claude Code watcher in the running app: a live process named in a
// status file of the Claude folder shows up among the face's agents, its
// finished turn reaches the floating face, and its end reaches the activity
// stream. An agent run recorded inside a running local machine shows in the
// stream too.

#include "app_fixture.hpp"

#include "agents/agents_watch.hpp"
#include "agents/claude/tests/claude_folder.hpp"
#include "machines/tests/console_machine.hpp"
#include "paths.hpp"
#include "testing/temp_dir.hpp"
#include "vortel-kernel/agent/store.hpp"
#include "vortel-kernel/vfs/vfs.hpp"
#include "zemlar-workload/file_disk.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::app::testing {
namespace {

using claude::testing::ClaudeFolder;
using claude::testing::SleepChild;

// The whole text has to match, not a part of it, so the callers pass an entry's full wording.
bool stream_shows(const App& app, std::string_view text) {
    return std::ranges::any_of(app.views.activity.entries, [&](const auto& e) { return e->text == text; });
}

// The status file and CLAUDE_CONFIG_DIR are both in place before the app is made, so the session
// is already there for the watcher to find. From then on the test only rewrites that file or ends
// the process, and pumps frames until the window shows the result.
TEST(ClaudeWatchApp, ALiveSessionIsFollowedFromStartToEnd) {
    ClaudeFolder claude;
    SleepChild child;
    ASSERT_GT(child.pid(), 0);
    claude.status(child.pid(), "s-e2e", "busy", R"(,"cwd":"/w","name":"e2e fixing")");
    platform::testing::EnvVar folder("CLAUDE_CONFIG_DIR", claude.path().string());
    Headless h;
    App& app = h.make(h.fakes());
    ASSERT_TRUE(app.prefs.config.activity_panel);
    ASSERT_TRUE(app.views.presence) << "the face floats, so it hears of waiting sessions";

    // The list is searched afresh on each call because frames may change it. The pointer leads
    // into the current list, so it must not be kept across a frame; null means the session is not
    // listed.
    const auto agent = [&]() -> const AgentRecord* {
        const auto& agents = app.views.face_handoff.agents;
        const auto it = std::ranges::find(agents, std::string("s-e2e"), &AgentRecord::name);
        return it == agents.end() ? nullptr : &*it;
    };
    ASSERT_TRUE(h.frames_until([&] { return agent() != nullptr; })) << "the session never reached the window";
    EXPECT_EQ(agent()->label, "e2e fixing");
    EXPECT_FALSE(agent()->waiting);
    // The list holds the session's own process and also its ancestors. The child was started by
    // this test process, so getpid() has to be in it as well.
    EXPECT_NE(std::ranges::find(agent()->processes, static_cast<std::uint32_t>(child.pid())), agent()->processes.end());
    EXPECT_NE(std::ranges::find(agent()->processes, static_cast<std::uint32_t>(::getpid())), agent()->processes.end())
        << "the process that started it is among its ancestors";

    // The time goes in as a bare JSON number of milliseconds, joined on at the end of the
    // fragment. Taking it from the clock now makes the turn count as one that has just finished.
    const auto now_ms = claude::testing::ms_of(std::chrono::system_clock::now());
    claude.status(child.pid(), "s-e2e", "idle",
                  R"(,"cwd":"/w","name":"e2e fixing","statusUpdatedAt":)" + std::to_string(now_ms));
    const auto& face = *app.views.presence;
    // The face keeps its waiting sessions as pairs with the session's name first, so the key alone
    // is compared and the time beside it is left open.
    ASSERT_TRUE(h.frames_until([&] {
        return std::ranges::any_of(face.waiting_since, [](const auto& w) { return w.first == "s-e2e"; });
    })) << "the finished turn never reached the face";
    // The stream hears of it on its own path, maybe a frame or two later.
    EXPECT_TRUE(h.frames_until([&] { return stream_shows(app, "finished its turn — waiting on you"); }));
    // The null check comes first: a session that had dropped out of the list would otherwise crash
    // the test instead of failing it.
    EXPECT_TRUE(agent() && agent()->waiting);

    // Only the process ends here. The status file still says "idle", so the end has to be noticed
    // from the process being gone.
    child.end();
    ASSERT_TRUE(h.frames_until([&] { return stream_shows(app, "the session ended"); }));
    EXPECT_TRUE(h.frames_until([&] { return agent() == nullptr; }));
    // The notices are shared with the watcher, so they are read under its mutex. The lock is the
    // last local declared and is therefore released before the app is torn down.
    std::lock_guard lock(app.workers.agents.watch->mutex);
    EXPECT_TRUE(app.workers.agents.watch->notices.empty()) << "the window takes every notice";
}

// The disk of machine `name` as the kernel inside it left it: one run going on.
void disk_with_a_run(const std::string& name, std::int64_t now_ms) {
    // The path comes from machines_dir(), so the caller has to set the data folder before calling
    // this. The tab opened later under the same name is what ties the machine to this disk.
    const auto disk = zemlar_workload::FileDisk::open(paths::machines_dir() / (name + ".disk"),
                                                      zemlar_workload::kMachineDiskQuota);
    ASSERT_TRUE(disk) << disk.error().text();
    // The file system writes through a store built on the same disk object that is persisted at
    // the end, so what is put into the folder below ends up in that disk.
    auto opened = vortel_kernel::Vfs::open(std::make_shared<zemlar_workload::DiskStore>(*disk), {}, 1);
    ASSERT_TRUE(opened) << opened.error().text();
    auto& vfs = opened->vfs;
    const std::string folder = fmt::format("{}/r00000000beef", vortel_kernel::kRunsFolder);
    ASSERT_TRUE(vfs.make_dirs("/", folder, 2));
    // An ASSERT in here returns from the lambda alone, so a failed write is reported but does not
    // stop the function around it.
    const auto put = [&](const std::string& file, const std::string& text) {
        ASSERT_TRUE(vfs.write_file("/", folder + "/" + file, vortel_kernel::to_bytes(text), 3));
    };
    // Doubled braces are literal ones for fmt; the single pair takes now_ms as started_at. The id
    // repeats the folder's name, and next_seq is 2 because events.jsonl holds one event, with seq
    // 1.
    put("run.json", fmt::format(R"({{"schema":1,"id":"r00000000beef","state":"running","as":"owner","name":"tidier",)"
                                R"("cwd":"/","home":"/root","order":"1","goal":"tidy the lab","started_at":{},"next_seq":2}})",
                                now_ms));
    put("events.jsonl", R"({"seq":1,"type":"notice","text":"working in the lab"})" "\n");
    // Persisting comes after both files are written, so the image on disk carries the whole run.
    ASSERT_TRUE((*disk)->persist());
}

// Order matters here: the data folder is redirected first, then the disk is written, and only then
// does the app open the machine whose disk that is.
TEST(ClaudeWatchApp, AnAgentRunInsideARunningLocalMachineReachesTheStream) {
    testing_support::TempDir data{"machine-runs-app"};
    platform::testing::EnvVar home("XDG_DATA_HOME", data.path().string());
    // Searching backwards from position 0 is a test for a prefix. It stands before the first
    // write, so a machines folder outside the temporary one stops the test before anything is
    // created there.
    ASSERT_EQ(paths::machines_dir().string().rfind(data.path().string(), 0), 0u)
        << "the machines folder is not under the test's folder: TALLOWIN_HOME is set";
    std::filesystem::create_directories(paths::machines_dir());
    disk_with_a_run("lab", claude::testing::ms_of(std::chrono::system_clock::now()));
    const auto image = machines::console_machine::echo_machine();
    const auto image_path =
        data.write("echo.wasm", std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));

    Headless h;
    App& app = h.make(no_command_bar());
    ASSERT_TRUE(app.prefs.config.activity_panel);
    // The image has to be set before the tab is opened, since opening the tab is what starts the
    // machine.
    app.prefs.config.machine_image = image_path.string();
    app.open_local_machine_tab("lab");
    ASSERT_TRUE(h.frames_until([&] { return stream_shows(app, "working in the lab"); }))
        << "the machine's agent run never reached the stream";
    EXPECT_TRUE(stream_shows(app, "started: tidy the lab"));
    const auto& entries = app.views.activity.entries;
    // The wait above has already seen this text, so the iterator is used without comparing it to
    // end().
    const auto note = std::ranges::find_if(entries, [](const auto& e) { return e->text == "working in the lab"; });
    // get_if gives null when the entry came from another kind of source, which the next check
    // turns into a plain failure.
    const auto* source = std::get_if<activity::MachineSource>(&(*note)->source.value);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->machine, "lab");
    // The label is the "name" in run.json, while the machine is the name the tab was opened with.
    EXPECT_EQ(source->label, "tidier");
}

} // namespace
} // namespace tallowin::app::testing
