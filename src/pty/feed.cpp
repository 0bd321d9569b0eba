#include "pty/feed.hpp"

#include "pty/output_scan.hpp"

#include <thread>

namespace tallowin::pty {

Feed::Feed(std::shared_ptr<vt::Terminal> term, RepaintHook repaint,
           std::function<void(std::chrono::milliseconds)> repaint_after, RepaintHook typed)
    : term_(std::move(term)), repaint_(std::move(repaint)), repaint_after_(std::move(repaint_after)),
      typed_(std::move(typed)) {}

OutputScan Feed::scan(std::string_view bytes) {
    OutputScan out{tab::scan_working_folder(osc7_carry_, bytes), std::nullopt};
    if (outputs_wanted_.load(std::memory_order_relaxed))
        out.output = tab::TabEvent::Output{tab::output_id(bytes), tab::output_summary(bytes), bytes.size()};
    return out;
}

bool Feed::take(std::string_view bytes, OutputScan scan) {
    FrameAsk ask;
    std::string answers;
    {
        Lock lock(mutex_);
        opened_.wait(lock, [&] { return open_ || stopped_; });
        if (stopped_) return false;
        if (bytes.empty()) scan.output.reset(); // the output only paused
        if (scan.folder) taken_.folder = std::move(scan.folder);
        if (scan.output) {
            if (taken_.outputs.size() == kMaxWaitingEvents) taken_.outputs.erase(taken_.outputs.begin());
            taken_.outputs.push_back(std::move(*scan.output));
        }
        taken_.output = taken_.output || !bytes.empty();
        if (!parse(lock, bytes)) return false;
        keep_events();
        ask = wants_frame(scan.quiet);
        answers.swap(answers_);
    }
    // Outside the lock, as is the frame asked for: the window may be waiting for it.
    if (!answers.empty() && !answer_(answers)) ask.now = true;
    if (ask.now && ask.typed && typed_) typed_();
    else if (ask.now && repaint_) repaint_();
    if (ask.after) repaint_after_(*ask.after);
    return true;
}

bool Feed::parse(Lock& lock, std::string_view bytes) {
    while (true) {
        const std::string_view slice = bytes.substr(0, kParseSlice);
        term_->feed(slice);
        bytes.remove_prefix(slice.size());
        if (bytes.empty()) return true;
        if (!mutex_.others_waiting()) continue;
        lock.unlock();
        // Until the waiting thread has the grid; it hands it back once read.
        while (mutex_.others_waiting()) std::this_thread::yield();
        lock.lock();
        if (stopped_) return false;
    }
}

void Feed::open() {
    {
        Lock lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

void Feed::set_drawn(bool drawn) {
    Lock lock(mutex_);
    drawn_ = drawn;
}

Feed::FrameAsk Feed::wants_frame(bool quiet) {
    if (repaint_pending_) return {};
    const auto now = std::chrono::steady_clock::now();
    const bool acted_on = !events_.empty() || taken_.folder;
    if (!drawn_ && !acted_on && now < next_undrawn_frame_) return {};
    const auto last_key = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(last_key_ns_.load(std::memory_order_relaxed)));
    const bool typed = now - last_key < kTypingWindow;
    if (drawn_ && !acted_on && !quiet && repaint_after_ && (now < next_drawn_frame_ || frame_deferred_) && !typed) {
        // Flooding: the frame asked for later comes when the gap is over, or one
        // sooner if the output pauses.
        if (frame_deferred_) return {};
        frame_deferred_ = true;
        return {.after = std::chrono::ceil<std::chrono::milliseconds>(next_drawn_frame_ - now)};
    }
    repaint_pending_ = true;
    next_undrawn_frame_ = now + kUndrawnFrameGap;
    return {.now = true, .typed = typed};
}

void Feed::stop() {
    {
        Lock lock(mutex_);
        stopped_ = true;
    }
    opened_.notify_all();
}

void Feed::use_terminal(std::shared_ptr<vt::Terminal> term) {
    Lock lock(mutex_);
    term_ = std::move(term);
}

void Feed::answer_with(std::function<bool(std::string_view)> answer) {
    Lock lock(mutex_);
    answer_ = std::move(answer);
}

Feed::Taken Feed::take_reports() {
    Lock lock(mutex_);
    repaint_pending_ = false;
    frame_deferred_ = false;
    next_drawn_frame_ = std::chrono::steady_clock::now() + kFloodFrameGap;
    return std::exchange(taken_, Taken{});
}

void Feed::take_events(std::deque<TermEvent>& out) {
    Lock lock(mutex_);
    keep_events();
    for (TermEvent& event : events_) out.push_back(std::move(event));
    events_.clear();
}

void Feed::keep_events() {
    if (!term_->has_events()) return;
    for (vt::Event& event : term_->take_events()) {
        if (auto* reply = std::get_if<vt::Reply>(&event); reply && answer_)
            answers_ += reply->bytes;
        else if (reply)
            events_.emplace_back(std::move(*reply));
        else if (auto* title = std::get_if<vt::Title>(&event))
            events_.emplace_back(std::move(*title));
        else if (std::holds_alternative<vt::Bell>(event))
            events_.emplace_back(vt::Bell{});
    }
    while (events_.size() > kMaxWaitingEvents) events_.pop_front();
}

} // namespace tallowin::pty
