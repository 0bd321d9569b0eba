// Key to pixels: types into the real window through XTEST and polls the
// screen until the shell's echo is drawn, for tallowin with its default
// panels and, in the same run, alacritty and xterm when they are installed.
// Each terminal runs /bin/sh; the keys alternate a letter and Backspace, so
// every key changes what is shown and the line stays short.
// Then the same beside a flood: tallowin with a second tile on its deck that
// prints a stream of coloured lines without end (against two tiles with the
// second one idle), and alacritty beside a second alacritty window doing the
// same. Only the typed tile's part of the window is watched.
//
//   xvfb-run -a -s '-screen 0 1920x1080x24' build/ci/bench/window/window_key_latency build/ci/src/tallowin [keys]

#include "../support/child.hpp"
#include "../support/streams.hpp"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The one call of libXtst used here; its header is not needed for it.
using FakeKeyEvent = int (*)(Display*, unsigned int keycode, Bool is_press, unsigned long delay);

struct Xtest {
    void* library = nullptr;
    FakeKeyEvent fake_key = nullptr;
    Xtest() {
        library = ::dlopen("libXtst.so.6", RTLD_NOW);
        if (library) fake_key = reinterpret_cast<FakeKeyEvent>(::dlsym(library, "XTestFakeKeyEvent"));
    }
    ~Xtest() {
        if (library) ::dlclose(library);
    }
    Xtest(const Xtest&) = delete;
    Xtest& operator=(const Xtest&) = delete;
};

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

std::optional<unsigned long> pid_of(Display* d, Window w) {
    static const Atom kPid = XInternAtom(d, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, kPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
        return std::nullopt;
    std::optional<unsigned long> pid;
    if (data && count == 1 && format == 32) pid = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return pid;
}

// The mapped window of `pid` at least `min` pixels wide, searched depth first.
Window find_window(Display* d, Window under, pid_t pid) {
    XWindowAttributes attributes{};
    if (pid_of(d, under) == static_cast<unsigned long>(pid) && XGetWindowAttributes(d, under, &attributes) &&
        attributes.map_state == IsViewable && attributes.width > 200)
        return under;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, under, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) found = find_window(d, children[i], pid);
    if (children) XFree(children);
    return found;
}

struct Picture {
    std::vector<char> bytes;
    int width = 0, height = 0;
    friend bool operator==(const Picture&, const Picture&) = default;
};

// Rows [top, top + height) of the window, as the screen shows them.
Picture grab(Display* d, Window w, int top, int height, int width) {
    Picture p;
    XImage* image = XGetImage(d, w, 0, top, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return p;
    p.width = width;
    p.height = height;
    p.bytes.assign(image->data, image->data + static_cast<std::ptrdiff_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return p;
}

struct Result {
    std::vector<double> ms;
    [[nodiscard]] double median() const {
        if (ms.empty()) return -1;
        std::vector<double> sorted = ms;
        std::ranges::sort(sorted);
        return sorted[sorted.size() / 2];
    }
};

// How much of the window, from its left edge, stays still while nothing is
// typed: up to the first column where a few grabs in a row differ (a flooding
// tile, a flooding window over it), the whole width when none does.
int still_width(Display* d, Window w, int width, int height) {
    const Picture first = grab(d, w, 0, height, width);
    if (first.bytes.empty()) return width;
    const std::size_t row_bytes = first.bytes.size() / static_cast<std::size_t>(height);
    const std::size_t pixel = row_bytes / static_cast<std::size_t>(width);
    int still = width;
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(40ms);
        const Picture next = grab(d, w, 0, height, width);
        if (next.bytes.size() != first.bytes.size()) continue;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < still; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * row_bytes + static_cast<std::size_t>(x) * pixel;
                if (std::memcmp(first.bytes.data() + at, next.bytes.data() + at, pixel) != 0) still = x;
            }
    }
    return still;
}

// Types `keys` keys into the terminal `argv` starts and times each echo.
// `watch_still_part` watches only the part of the window that holds still
// before the first key (the typed tile beside a flooding one).
Result measure(Display* d, const Xtest& xtest, const std::vector<std::string>& argv, int keys,
               bool watch_still_part = false) {
    Result result;
    const pid_t pid = tallowin::bench::spawn(argv);
    Window window = 0;
    for (const auto end = Clock::now() + 30s; !window && Clock::now() < end; std::this_thread::sleep_for(50ms))
        window = find_window(d, DefaultRootWindow(d), pid);
    if (!window) {
        std::fprintf(stderr, "%s: no window appeared within 30 s\n", argv[0].c_str());
        tallowin::bench::stop(pid);
        return result;
    }
    // Start-up and the shell's first prompt.
    std::this_thread::sleep_for(4s);
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(1s);
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, window, &attributes);
    int width = attributes.width;
    if (watch_still_part) {
        // A few pixels short of what moved: a glyph's edge reaches past its cell.
        width = still_width(d, window, width, attributes.height) - 4;
        if (width < 100) {
            std::fprintf(stderr, "%s: the flood moves the whole window; no part to watch\n", argv[0].c_str());
            tallowin::bench::stop(pid);
            return result;
        }
    }
    const KeyCode letter = XKeysymToKeycode(d, XK_a);
    const KeyCode backspace = XKeysymToKeycode(d, XK_BackSpace);
    // The first key finds the rows the echo lands in; the rest watch only them
    // (and a margin), so a poll costs little beside the latency it measures.
    int top = 0, height = attributes.height;
    for (int i = 0; i <= keys; ++i) {
        const KeyCode code = i % 2 == 0 ? letter : backspace;
        const Picture before = grab(d, window, top, height, width);
        const auto start = Clock::now();
        xtest.fake_key(d, code, True, 0);
        xtest.fake_key(d, code, False, 0);
        XFlush(d);
        Picture after = before;
        while (after == before && Clock::now() - start < 2s) after = grab(d, window, top, height, width);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (after == before) {
            std::fprintf(stderr, "%s: key %d drew nothing within 2 s\n", argv[0].c_str(), i);
        } else if (i == 0) {
            const std::size_t row_bytes = before.bytes.size() / static_cast<std::size_t>(before.height);
            int first = before.height, last = -1;
            for (int y = 0; y < before.height; ++y) {
                const auto offset = static_cast<std::ptrdiff_t>(row_bytes * static_cast<std::size_t>(y));
                if (std::memcmp(before.bytes.data() + offset, after.bytes.data() + offset, row_bytes) != 0) {
                    first = std::min(first, y);
                    last = y;
                }
            }
            top = std::max(0, first - 20);
            height = std::min(attributes.height - top, last - first + 41);
        } else {
            result.ms.push_back(ms);
        }
        // The frames the key asked for settle before the next one.
        std::this_thread::sleep_for(120ms);
    }
    tallowin::bench::stop(pid);
    return result;
}

std::string home_with_default_panels() {
    std::string home = (fs::temp_directory_path() / "tallowin-keys-XXXXXX").string();
    if (!::mkdtemp(home.data())) return {};
    const auto config = fs::path(home) / "config" / "tallowin";
    fs::create_directories(config);
    // The panels shown unfolded, as a user who opened them has them.
    std::ofstream(config / "config.toml")
        << "[app]\nonboarded = true\nagents_collapsed = false\ndock_collapsed = false\ncommand_bar = true\n";
    return home;
}

// A session of two shell tiles side by side on the deck, the left one in
// front; the right one starts in `right_folder`.
void write_two_tiles(const fs::path& home, const fs::path& right_folder) {
    std::ofstream(home / "config" / "tallowin" / "session.json")
        << "{\"version\": 1, \"tabs\": [{\"kind\": \"shell\"}, {\"kind\": \"shell\", \"cwd\": \""
        << right_folder.string()
        << "\"}], \"active\": 0, \"deck\": {\"rows\": [{\"weight\": 1, \"cells\": "
           "[{\"tab\": 0, \"weight\": 1}, {\"tab\": 1, \"weight\": 1}]}]}}\n";
}

// The flood: coloured lines, every cell its own colours, printed without end.
// A shell that starts in `folder` runs it; any other is /bin/sh.
fs::path write_flood_shell(const fs::path& dir, const fs::path& folder) {
    const fs::path stream = dir / "stream";
    std::ofstream(stream, std::ios::binary) << tallowin::bench::make_stream("sgr", 4u << 20);
    const fs::path script = dir / "shell.sh";
    std::ofstream(script) << "#!/bin/sh\nif [ \"$(pwd)\" = '" << folder.string() << "' ]; then\n  stty -echo\n"
                          << "  while :; do cat '" << stream.string() << "'; done\nfi\nexec /bin/sh\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

bool installed(const char* program) {
    return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

void print(const char* label, const Result& r) {
    std::printf("%-28s median %6.2f ms over %zu keys\n", label, r.median(), r.ms.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage (with an X display): window_key_latency <tallowin> [keys]\n");
        return 2;
    }
    const int keys = argc > 2 ? std::atoi(argv[2]) : 40;
    if (keys < 2) {
        std::fprintf(stderr, "window_key_latency: the keys must be a whole number of at least 2\n");
        return 2;
    }
    const Xtest xtest;
    if (!xtest.fake_key) {
        std::fprintf(stderr, "window_key_latency: libXtst.so.6 could not be loaded\n");
        return 2;
    }
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "window_key_latency: the X display could not be opened\n");
        return 2;
    }
    // A window that goes while the tree is searched (a terminal's start-up
    // window, say) is no error of the bench's: the search goes on without it.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("PS1", "$ ", 1);
    ::unsetenv("ENV");
    const std::string home = home_with_default_panels();
    ::setenv("TALLOWIN_HOME", home.c_str(), 1);
    const Result ours = measure(display.get(), xtest, {argv[1]}, keys);
    print("tallowin, default panels:", ours);
    // Beside a second tile: idle, then flooding. Only the session differs.
    const fs::path idle_folder = fs::path(home) / "idle", flood_folder = fs::path(home) / "flood";
    fs::create_directories(idle_folder);
    fs::create_directories(flood_folder);
    const fs::path shell = write_flood_shell(home, flood_folder);
    ::setenv("SHELL", shell.c_str(), 1);
    write_two_tiles(home, idle_folder);
    const Result beside_idle = measure(display.get(), xtest, {argv[1]}, keys, true);
    print("tallowin, a tile idle beside:", beside_idle);
    write_two_tiles(home, flood_folder);
    const Result beside_flood = measure(display.get(), xtest, {argv[1]}, keys, true);
    print("tallowin, a tile flooding:", beside_flood);
    ::setenv("SHELL", "/bin/sh", 1);
    std::optional<Result> alacritty, alacritty_flood;
    if (installed("alacritty")) {
        alacritty = measure(display.get(), xtest, {"alacritty", "-e", "/bin/sh"}, keys);
        print("alacritty:", *alacritty);
        // The flooding window stands to the right of the one typed into.
        const pid_t flood = tallowin::bench::spawn({"alacritty", "-o", "window.position.x=1000", "-o",
                                                    "window.position.y=0", "--working-directory", flood_folder.string(),
                                                    "-e", shell.string()});
        alacritty_flood = measure(display.get(), xtest, {"alacritty", "-e", "/bin/sh"}, keys, true);
        tallowin::bench::stop(flood);
        print("alacritty, a window flooding:", *alacritty_flood);
    } else {
        std::printf("alacritty is not installed; no comparison\n");
    }
    fs::remove_all(home);
    if (installed("xterm")) print("xterm:", measure(display.get(), xtest, {"xterm", "-e", "/bin/sh"}, keys));
    if (alacritty && alacritty->median() > 0 && ours.median() > 0)
        std::printf("ratio to alacritty:          %.2f (aim: at most 1)\n", ours.median() / alacritty->median());
    if (beside_idle.median() > 0 && beside_flood.median() > 0)
        std::printf("flooding / idle beside:      %.2f (aim: at most 2)\n", beside_flood.median() / beside_idle.median());
    if (alacritty_flood && alacritty_flood->median() > 0 && beside_flood.median() > 0)
        std::printf("flooding, ratio to alacritty: %.2f (aim: at most 1)\n",
                    beside_flood.median() / alacritty_flood->median());
    return ours.ms.empty() || beside_flood.ms.empty() ? 1 : 0;
}
