#pragma once
// A headless App: an ImGui context without a window, real shells (/bin/sh) on
// real pseudo-terminals, a temporary configuration folder, and counting
// stand-ins for the subsystems.

#include "app/app.hpp"
#include "machines/leaving_drivers.hpp"
#include "ui/fonts.hpp"
#include "ui/window_host.hpp"
#include "base/log.hpp"
#include "pty/pty.hpp"
#include "platform/tests/support.hpp"
#include "testing/wait.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tallowin::app::testing {

// An App whose command bar starts no shell of its own.
inline AppDeps no_command_bar() {
    AppDeps d;
    d.command_bar_shell = false;
    return d;
}

// Waits for `done` off the frame loop; the ceiling is generous so that a
// loaded machine is slow, not red.
template <class F>
bool wait_until(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return testing_support::eventually(std::forward<F>(done), limit);
}

// A terminal tile's screen as text, one line per row, trailing blanks dropped.
inline std::string screen_text(const tab::Tab& t) {
    const auto& term = *t.terminal()->term;
    std::string out;
    for (std::size_t row = 0; row < term.rows(); ++row) {
        for (const auto& cell : term.line(static_cast<int>(row)).cells())
            if (cell.ch < 0x80) out.push_back(static_cast<char>(cell.ch));
        while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
        out.push_back('\n');
    }
    return out;
}

struct Counts {
    int refresh = 0, catalog = 0, show_folder = 0,
        reflect = 0, enable = 0;
};

class FakeHub final : public HubService {
public:
    explicit FakeHub(Counts& c) : c_(c) {}
    bool signed_in_ = false;
    bool signed_in() const override { return signed_in_; }
    std::optional<std::string> token() const override {
        return signed_in_ ? std::optional<std::string>("tok") : std::nullopt;
    }
    std::optional<std::string> grpc_url() const override { return std::nullopt; }
    std::string base_url() const override { return "https://m.example.com"; }

private:
    Counts& c_;
};

class FakeDaemon final : public DaemonService {
public:
    explicit FakeDaemon(Counts& c) : c_(c) {}
    bool running_ = false;
    bool starting_ = false;
    bool running() const override { return running_; }
    bool starting() const override { return starting_; }
    bool set_enabled(bool on) override {
        ++c_.enable;
        running_ = on;
        return true;
    }
    void reflect_now() override { ++c_.reflect; }
    void persist_ambient(bool) override {}
    void follow_folders(std::vector<std::filesystem::path> folders) override { followed.push_back(std::move(folders)); }
    void adopt_saved_settings() override { ++adopted; }
    std::filesystem::path identity_file() const override { return "/tmp/daemon/daemon.md"; }
    std::filesystem::path folder() const override { return "/tmp/daemon"; }
    std::shared_ptr<daemon::Daemon> handle() const override { return running_ ? handle_ : nullptr; }
    // The Daemon its tile and the frame's hand-off talk to; none by default.
    std::shared_ptr<daemon::Daemon> handle_;
    // Every folder list the watcher was handed, in order.
    std::vector<std::vector<std::filesystem::path>> followed;
    int adopted = 0; // settings saves handed to the running Daemon

private:
    Counts& c_;
};

class FakeKestrins final : public KestrinService {
public:
    explicit FakeKestrins(Counts& c) : c_(c) {}
    void refresh() override { ++c_.refresh; }
    void fetch_catalog() override { ++c_.catalog; }
    void show_folder() override { ++c_.show_folder; }
    bool open_folder(const std::filesystem::path& folder, const std::optional<std::filesystem::path>&) override {
        loaded.push_back(folder);
        return std::filesystem::is_regular_file(folder / "kestrin.json");
    }
    void set_watched(std::vector<kestrin::source::WatchKey> keys) override { watched.push_back(std::move(keys)); }
    std::vector<kestrin::source::Built> take_builds() override { return std::exchange(builds, {}); }
    std::span<const kestrin::GrantRecord> grants() const override {
        ++grants_asked;
        return {};
    }
    void remove_installed(const std::filesystem::path& folder) override { removed.push_back(folder); }
    std::vector<kestrin::StoreEventEffect> take_store_events(kestrin::KestrinStoreState& state) override {
        std::vector<kestrin::StoreEventEffect> effects;
        for (auto& event : std::exchange(store_events, {}))
            effects.push_back(kestrin::take_store_event(state, std::move(event)));
        return effects;
    }
    const std::vector<kestrin_runtime::LocalKestrin>* found() const override { return found_list ? &*found_list : nullptr; }
    // The store events the next frame takes, the local kestrins found, and
    // every installed folder whose removal was asked for.
    std::vector<kestrin::StoreEvent> store_events;
    std::optional<std::vector<kestrin_runtime::LocalKestrin>> found_list;
    std::vector<std::filesystem::path> removed;
    // Every folder loaded and every watch list handed over, in order.
    std::vector<std::filesystem::path> loaded;
    std::vector<std::vector<kestrin::source::WatchKey>> watched;
    // The builds the next frame takes, and how often the grants were read.
    std::vector<kestrin::source::Built> builds;
    mutable int grants_asked = 0;
    void notice(const std::string&, bool) override {}

private:
    Counts& c_;
};

// Every log record that passes the filter.
class LogCapture {
public:
    explicit LogCapture(std::string_view filter = "info") {
        base::log::set_filter(filter);
        id_ = base::log::add_listener([this](base::log::Level level, std::string_view target, std::string_view text) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, std::string(target), std::string(text)});
        });
    }
    ~LogCapture() { base::log::remove_listener(id_); }
    struct Line {
        base::log::Level level;
        std::string target, text;
    };
    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(std::string_view text) const {
        for (const auto& l : lines())
            if (l.text.find(text) != std::string::npos) return true;
        return false;
    }
    int count(std::string_view text) const {
        int n = 0;
        for (const auto& l : lines())
            if (l.text.find(text) != std::string::npos) ++n;
        return n;
    }
    int at_least(base::log::Level worst) const {
        int n = 0;
        for (const auto& l : lines())
            if (l.level <= worst) ++n;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    int id_ = 0;
};

inline ShellSpawner sh_spawner() {
    return [](TabId id, const std::optional<std::string>& folder, float font_size) {
        return tab::Tab::new_shell(id, pty::Repaint{[] {}, [](std::chrono::milliseconds) {}}, font_size, folder,
                               std::nullopt, platform::ShellCommand{"/bin/sh", {}, false});
    };
}

class Headless {
public:
    Headless() {
        // One context for every test: building the font atlas is what costs.
        static ImGuiContext* shared = ImGui::CreateContext();
        ctx_ = shared;
        ImGui::SetCurrentContext(ctx_);
        // A field the test before left with the keyboard is not this test's:
        // its windows and ids may be this test's too.
        ImGui::ClearActiveID();
        ctx_->InputTextState.ID = 0;
        host.gui = ctx_;
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1100, 720};
        io.DeltaTime = 1.0f / 60;
        io.IniFilename = nullptr;  // no imgui.ini in the working folder
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        // Named keys have places, as the window's backend gives them: Settings
        // turns Dear ImGui's keyboard navigation on, which needs them.
        for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
        dir = std::filesystem::temp_directory_path() /
              ("tallowin-app-" + std::to_string(::getpid()) + "-" + std::to_string(next_dir()));
        std::filesystem::create_directories(dir / "user");
        // The shells start at HOME: the test's own, never the person's.
        home_.emplace("HOME", (dir / "user").string());
        // The app watches Claude Code's sessions: in tests never the person's
        // own, unless a test names a folder of its own.
        ::setenv("CLAUDE_CONFIG_DIR", (dir / "claude").c_str(), 0);
    }
    ~Headless() {
        app.reset();
        // A closed machine's driver flushes its disk into the test's folder after the app is gone.
        if (!machines::wait_for_drivers(std::chrono::seconds(30))) ADD_FAILURE() << "a local machine never stopped";
        // A thrown error here would end every test after this one.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    App& make(AppDeps deps = {}) {
        // The panels and the command bar open as before: a first start in a
        // window as narrow as this one folds them (tested in a window of its own).
        const Vec2f size = host.headless_size;
        host.headless_size = {4000, size.y};
        Frame creation(host);
        if (!deps.config_dir) deps.config_dir = dir;
        if (!deps.spawn_shell) deps.spawn_shell = sh_spawner();
        app = std::make_unique<App>(creation, std::move(deps));
        host.headless_size = size;
        app->prefs.config.named = {.agents_collapsed = true, .dock_collapsed = true, .command_bar = true};
        // A first start greets the user; the tests that look at that open it themselves.
        app->views.onboarding.open = false;
        // The agents panel takes the window's left edge; the tests that look at it show it.
        app->prefs.config.agents_panel = false;
        return *app;
    }
    // An app with the real kestrin host, started as the program starts it.
    App& make_with_kestrin_host() {
        AppDeps deps;
        deps.config_dir = dir / "config";
        deps.data_dir = dir / "data";
        deps.kestrin_host = true;
        deps.command_bar_shell = false;
        return make(std::move(deps));
    }
    // An app whose settings folder is a plain file, so every save fails.
    App& make_with_unwritable_config() {
        const std::filesystem::path not_a_folder = dir / "plain-file";
        std::ofstream(not_a_folder) << "x";
        AppDeps deps = fakes();
        deps.config_dir = not_a_folder;
        return make(std::move(deps));
    }

    AppDeps fakes(bool command_bar = false) {
        AppDeps deps;
        hub = std::make_shared<FakeHub>(counts);
        daemon = std::make_shared<FakeDaemon>(counts);
        deps.services.hub = hub;
        deps.services.daemon = daemon;
        deps.services.kestrins = std::make_shared<FakeKestrins>(counts);
        deps.services.open_path = [this](const std::filesystem::path& p) {
            std::lock_guard lock(opened_mutex);
            opened.push_back(p);
        };
        deps.command_bar_shell = command_bar;
        return deps;
    }

    // One frame: the events given, then update, then render.
    void frame(std::vector<InputEvent> events = {}) {
        if (fonts::rebuild_if_needed() || !ImGui::GetIO().Fonts->IsBuilt()) {
            unsigned char* pixels = nullptr;
            int w = 0, h = 0;
            ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        }
        host.input.events = std::move(events);
        host.close_cancelled = false;
        ImGui::NewFrame();
        Frame f(host);
        app->update(f);
        ImGui::Render();
        host.input.clear_events();
    }

    Frame frame_handle() { return Frame(host); }

    // Frames until `done` holds; false when it still does not after the
    // ceiling, which is generous so that a loaded machine is slow, not red.
    template <class F>
    bool frames_until(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            frame();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    WindowHost host;
    std::unique_ptr<App> app;
    std::filesystem::path dir;
    Counts counts;
    std::shared_ptr<FakeHub> hub;
    std::shared_ptr<FakeDaemon> daemon;
    std::mutex opened_mutex;
    std::vector<std::filesystem::path> opened;

private:
    static int next_dir() {
        static std::atomic<int> n{0};
        return n++;
    }
    ImGuiContext* ctx_ = nullptr;
    std::optional<platform::testing::EnvVar> home_;
};

inline ev::Key chord_press(Key key, Modifiers mods) { return ev::Key{key, true, false, mods, key}; }

// A left click at `at`: the pointer arrives, presses and releases on frames of
// their own, then leaves the window.
inline void click(Headless& h, ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = false;
    h.frame();
    io.MouseDown[0] = true;
    h.frame();
    io.MouseDown[0] = false;
    h.frame();
    io.MousePos = {-1000, -1000};
}

} // namespace tallowin::app::testing
