#pragma once
// A flood through a whole terminal tab, and the same bytes fed to the terminal
// core alone, for the benchmarks that weigh a tab against the pseudo-terminal.

#include "daemon/tools/trigger.hpp"
#include "pty/feed.hpp"
#include "pty/local_session.hpp"
#include "tab/tab.hpp"
#include "vt/terminal.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tallowin::bench {

inline double mb_per_s(std::size_t bytes, std::chrono::steady_clock::duration d) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// MB/s of `cat file` through a terminal tab: its reader and parsing threads,
// folder scan and output events (drained on a thread of their own, as the
// assistant's scanner does), and a window thread taking a frame per repaint.
inline double through_a_tab(const std::filesystem::path& file, std::size_t bytes) {
    std::mutex mutex;
    std::condition_variable wake;
    bool repaint = false;
    pty::Repaint gui{[&] {
                         std::lock_guard lock(mutex);
                         repaint = true;
                         wake.notify_one();
                     },
                     {}};
    const auto start = std::chrono::steady_clock::now();
    auto tab = tab::Tab::new_shell(1, gui, 14, std::nullopt, std::nullopt, {"/bin/cat", {file.string()}, false});
    if (!tab) {
        std::fprintf(stderr, "%s\n", tab.error().message.c_str());
        std::exit(1);
    }
    auto sink = std::make_shared<daemon::ObserverChannel>(daemon::kChannelCapacity);
    tab->terminal()->event_sink = daemon::tile_event_sink(sink);
    std::jthread assistant([sink] {
        while (sink->recv()) {
        }
    });
    while (!tab->exited) {
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, std::chrono::milliseconds(5), [&] { return repaint; });
            repaint = false;
        }
        tab->pump_output();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    sink->close();
    return mb_per_s(bytes, took);
}

// What the pseudo-terminal hands over for `text`: every "\n" goes out as "\r\n".
inline std::string as_tty(const std::string& text) {
    std::string tty;
    tty.reserve(text.size() + text.size() / 20);
    for (char c : text) {
        if (c == '\n') tty += '\r';
        tty += c;
    }
    return tty;
}

// MB/s of the scan a tab's parsing thread makes of each block before it parses
// it (the working folder, the output event), alone, on the bytes of `text` in
// the parser's blocks.
inline double scan_alone(const std::string& text) {
    const std::string tty = as_tty(text);
    pty::Feed feed(std::make_shared<vt::Terminal>(), {});
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < tty.size(); at += pty::kParseBlockBytes)
        (void)feed.scan(std::string_view(tty).substr(at, pty::kParseBlockBytes));
    return mb_per_s(text.size(), std::chrono::steady_clock::now() - start);
}

// MB/s of the terminal core alone on what the pseudo-terminal hands over for
// `text`, fed in the parser's blocks.
inline double core_alone(const std::string& text, std::uint16_t cols, std::uint16_t rows) {
    const std::string tty = as_tty(text);
    vt::Terminal term(vt::Config{.cols = cols, .rows = rows, .history = pty::kHistoryLines});
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < tty.size(); at += pty::kParseBlockBytes)
        term.feed(std::string_view(tty).substr(at, pty::kParseBlockBytes));
    (void)term.take_events();
    return mb_per_s(text.size(), std::chrono::steady_clock::now() - start);
}

} // namespace tallowin::bench
