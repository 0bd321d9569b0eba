/*
 * Offers the event once and ignores the result; a null sink is skipped.
 */
#include "tab/events.hpp"

namespace tallowin::tab {

void emit_event(const EventSink& sink, const TabEvent& event) {
    if (sink) (void)sink->try_send(event);
}

} // namespace tallowin::tab
