#include "app/bookkeeping.hpp"

#include <utility>

namespace tallowin::app {

Bookkeeping::Bookkeeping(std::optional<std::filesystem::path> data_dir) : persist(std::move(data_dir)) {}

void Bookkeeping::start(Clock::time_point now) {
    started_at = now;
    next_scrollback_save = now + kScrollbackEvery;
    next_session_save = now;
}

void Bookkeeping::session_saved(std::uint64_t fingerprint, Clock::time_point now) {
    saved_fingerprint = fingerprint;
    next_session_save = now + kSessionHold;
}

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

void Bookkeeping::hold_resume(std::uint64_t tab, session::ResumeEntry entry) {
    resume.insert_or_assign(tab, std::move(entry));
    ++resume_generation;
}

} // namespace tallowin::app
