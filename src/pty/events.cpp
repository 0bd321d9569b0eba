#include "pty/events.hpp"

namespace tallowin::tab {

void emit_event(const EventSink& sink, const TabEvent& event) {
    if (sink) sink->offer(event);
}

} // namespace tallowin::tab
