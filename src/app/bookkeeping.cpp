// When the session and scrollback files are written next, and the resume scan.

#include "app/bookkeeping.hpp"

#include "base/thread.hpp"

#include <system_error>
#include <utility>

namespace tallowin::app {

// Keeps the due times for session and scrollback writes and the resume entries found by scanning.
// Callers pass in the current time and do the writing themselves. A background scan works on its
// own copies, and its result is merged into `resume` by the thread that collects it, so the map
// needs no lock here. Changes to the entries raise `resume_generation`.
Bookkeeping::Bookkeeping(std::optional<std::filesystem::path> data_dir) : persist(std::move(data_dir)) {}

// The session may be written at once, while the scrollback waits one full interval.
void Bookkeeping::start(Clock::time_point now) {
    started_at = now;
    next_scrollback_save = now + kScrollbackEvery;
    next_session_save = now;
}

void Bookkeeping::session_saved(std::uint64_t fingerprint, Clock::time_point now) {
    saved_fingerprint = fingerprint;
    next_session_save = now + kSessionHold;
}

// `saved_fingerprint` stays as it was, so it still describes the last session that was saved.
void Bookkeeping::session_save_failed(Clock::time_point now) { next_session_save = now + kSessionRetry; }

// A true answer uses up the turn. The next one counts from `now`, so a long pause yields one save,
// not a burst.
bool Bookkeeping::scrollback_turn(Clock::time_point now) {
    if (now < next_scrollback_save) return false;
    next_scrollback_save = now + kScrollbackEvery;
    return true;
}

bool Bookkeeping::resume_refresh_due(Clock::time_point now) const {
    return !last_resume_refresh || now - *last_resume_refresh >= kResumeEvery;
}

void Bookkeeping::refresh_resume(std::span<const session::ResumeTab> tabs, Clock::time_point now) {
    last_resume_refresh = now;
    if (session::refresh_resume(resume, tabs, resume_source)) ++resume_generation;
}

void Bookkeeping::start_resume_scan(std::vector<session::ResumeTab> tabs, Clock::time_point now) {
    // One scan at a time: replacing a running std::async future would block this thread until that
    // scan ended.
    if (resume_scan) return;
    last_resume_refresh = now;
    session::ResumeScanSource source = resume_source;
    // The folder is looked up here: the environment is no worker's to read while the window thread may change it.
    if (source.claude_dir) source.claude_dir = [dir = source.claude_dir()] { return dir; };
    try {
        resume_scan = std::async(std::launch::async, [tabs = std::move(tabs), source = std::move(source)] {
            base::set_current_thread_name("resume-scan");
            return session::scan_resume(tabs, source);
        });
    } catch (const std::system_error&) {
        // No thread: the next turn tries again.
    }
}

bool Bookkeeping::take_resume_scan(std::span<const session::ResumeTab> tabs) {
    if (!resume_scan) return false;
    // A zero wait only polls, so the frame isn't held up; true means still running.
    if (resume_scan->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return true;
    session::ResumeScan found = resume_scan->get();
    resume_scan.reset();
    if (session::merge_resume(resume, tabs, std::move(found))) ++resume_generation;
    return false;
}

void Bookkeeping::hold_resume(std::uint64_t tab, session::ResumeEntry entry) {
    resume.insert_or_assign(tab, std::move(entry));
    ++resume_generation;
}

} // namespace tallowin::app
