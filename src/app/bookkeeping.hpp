#pragma once
// The saving's bookkeeping: when session.json and the scrollback files are
// written next, what was written last, and the resume list session.json
// carries (which coding-agent session runs in which terminal tab). The window
// record and the scrollback saver are its `persist` (persist.hpp).

#include "app/persist.hpp"
#include "session/resume_list.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <vector>

namespace tallowin::app {

struct Bookkeeping {
    using Clock = std::chrono::steady_clock;
    // The least time between two writes of session.json.
    static constexpr std::chrono::seconds kSessionHold{2};
    // After a failed write: tried again, without a warning every frame.
    static constexpr std::chrono::seconds kSessionRetry{30};
    static constexpr std::chrono::seconds kScrollbackEvery{30};
    static constexpr std::chrono::seconds kResumeEvery{20};

    Clock::time_point started_at;
    Clock::time_point next_scrollback_save;
    Clock::time_point next_session_save;
    std::uint64_t saved_fingerprint = 0;
    // Raised by every change of `resume`, so session.json is written again.
    std::uint64_t resume_generation = 0;
    // Tab id → the coding-agent session it holds.
    session::ResumeMap resume;
    std::optional<Clock::time_point> last_resume_refresh;
    session::ResumeScanSource resume_source = session::ResumeScanSource::system();
    // The window record, the scrollback saver and its bookkeeping (persist.cpp).
    Persistence persist;

    explicit Bookkeeping(std::optional<std::filesystem::path> data_dir);

    // The first session save may come at once, the first scrollback save a
    // period later.
    void start(Clock::time_point now);
    // session.json was written (or left alone) at this fingerprint; the next
    // write waits the hold.
    void session_saved(std::uint64_t fingerprint, Clock::time_point now);
    // session.json could not be written: the change stays unsaved, tried
    // again after kSessionRetry.
    void session_save_failed(Clock::time_point now);
    // True when the periodic scrollback save is due; the next one is then a
    // period away.
    bool scrollback_turn(Clock::time_point now);
    [[nodiscard]] bool resume_refresh_due(Clock::time_point now) const;
    // Rebuilds the resume list from the tabs; a change raises the generation.
    void refresh_resume(std::span<const session::ResumeTab> tabs, Clock::time_point now);
    // The same in two steps, the scan on a worker thread: started (unless one
    // runs), then, on a later frame, merged with the tabs as they are then.
    // take_resume_scan is true while a scan still runs.
    void start_resume_scan(std::vector<session::ResumeTab> tabs, Clock::time_point now);
    bool take_resume_scan(std::span<const session::ResumeTab> tabs);
    // A scan on its worker, while one runs.
    std::optional<std::future<session::ResumeScan>> resume_scan;
    // A restored tab's agent session, kept unseen while the tab still shows
    // the command it came back with.
    void hold_resume(std::uint64_t tab, session::ResumeEntry entry);
};

} // namespace tallowin::app
