// The dock on the window's right edge: its width and fold, the meters and
// the activity stream drawn by their view, the open entry's detail window,
// and what they asked for, carried out after drawing.

#include "app/app.hpp"
#include "app/session_places.hpp"

#include "agents/activity/page.hpp"
#include "base/text.hpp"
#include "keys.hpp"
#include "platform/helpers.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "viewer/doc.hpp"
#include "views/activity/activity_view.hpp"
#include "views/activity/dock_window.hpp"
#include "views/activity/dock_rules.hpp"
#include "views/meters/meters_strip.hpp"

#include <algorithm>
#include <array>

namespace tallowin::app {
namespace {

// Draws the dock and afterwards carries out what was asked of it. dock_panel() copies the activity
// feed, works out the dock's width, has it drawn, and takes that width off the room it was given,
// so it must run before that room is used for anything else. Clicks come back as requests and a
// fold outcome; settings and tabs change once the dock and the detail window are drawn. dock_key()
// sums up what the dock's body shows, so that a kept drawing can be used again while nothing in it
// has changed.
constexpr std::array<const char*, 11> kKindLabels{"your prompt",       "what it said",   "a tool call",
                                                  "a commit",          "finished its turn", "working",
                                                  "a run started",     "a run finished", "a run failed",
                                                  "a run stopped",     "a note"};

// Where the entry's agent is now, for the detail's facts line: a session of
// this computer by whether it still runs and which tab hosts it.
std::string location_of(const activity::ActivityEntry& e, std::span<const claude::ClaudeSession> running,
                        const activity_view::SessionPlaces& places) {
    // A source other than a Claude session names its own place. The steps below need the session
    // id and the folder that this kind carries.
    const auto* claude = std::get_if<activity::ClaudeSource>(&e.source.value);
    if (!claude) return activity::place_text(e.source);
    const auto session = std::ranges::find(running, claude->session_id, &claude::ClaudeSession::session_id);
    const activity_view::SessionPlace* place = nullptr;
    // The end test has to come before the session is read. The pid must be above 0 before the
    // cast, or -1 would become 4294967295 and be looked up as a real process.
    if (session != running.end() && session->pid > 0)
        if (const auto at = places.find(static_cast<std::uint32_t>(session->pid)); at != places.end()) place = &at->second;
    // A null place with a running session means that no known tab hosts it, so both facts are
    // passed on.
    std::string line = activity_view::session_location(session != running.end(), place);
    if (!claude->cwd.empty()) line += " · " + platform::tilde_path(claude->cwd);
    return line;
}

// What the dock's body is drawn from, but for what the panel's window and look add.
std::uint64_t dock_key(const AppConfig& config, const activity_view::DockPlacement& placement,
                       const metrics_panel::MetersStripInput& meters, const activity::ActivityFeed& feed,
                       const activity_view::SessionPlaces& places) {
    // Whatever changes the look of the dock's body has to be added here. A value left out would
    // let the old drawing stay until another one changes.
    ui::DrawingKey key;
    key.add(config.metrics_panel).add(config.activity_panel).add(config.dock_collapsed).add(config.dock_width);
    // Unfolded, the meters strip keeps a drawing of its own.
    key.add(placement.narrow);
    // The sample count belongs here just in the narrow form, where the meters are part of this
    // drawing. Added in the wide form too, it would have the whole dock drawn again for every
    // sample.
    if (placement.narrow) key.add(meters.samples);
    // Counts and the last sequence number stand in for the entries, which spares adding every
    // entry's text on each frame.
    key.add(feed.entries.size()).add(feed.last_seq).add(feed.held.size()).add(feed.rows.size()).add(feed.paused);
    // The open entry counts by its address: another entry changes the key without its text being
    // read.
    key.add(feed.dirty).add(std::string_view(feed.search)).add(feed.show).add(static_cast<const void*>(feed.open.get()));
    // Whether there is a filter is added before its name, so no filter and a filter with an empty
    // name give different input to the key.
    key.add(feed.only_agent.has_value());
    if (feed.only_agent) key.add(std::string_view(feed.only_agent->first));
    // The time left is part of the key, so the dock is drawn again when a place's minutes go down,
    // even if no new entry arrived.
    for (const auto& [pid, place] : places)
        key.add(pid).add(place.tab).add(place.closed).add(place.tile).add(place.minutes_left).add(place.minimized);
    return key.value();
}

} // namespace

void App::dock_panel(Frame& frame, deck::Rect& room, const agents_panel::SessionPlaces& tab_places) {
    // With both parts off, the room keeps its full width and the feed is not copied.
    if (!prefs.config.activity_panel && !prefs.config.metrics_panel) return;
    workers.agents.copy_activity(views.activity);
    const auto now = std::chrono::time_point_cast<activity::Duration>(std::chrono::system_clock::now());
    // The free width: what the panels drawn before the dock left of the window.
    const auto [width, narrow] = activity_view::dock_placement(
        activity_view::dragged_now("dock"), prefs.config.dock_collapsed, prefs.config.dock_width, room.width());
    const ThemeColors colors = current_theme_colors();

    // The sampler's newest state, looked for only while the meters are shown.
    const metrics_panel::MetersStripInput meters = prefs.config.metrics_panel
                                                       ? metrics_panel::strip_input(workers.metrics.read())
                                                       : metrics_panel::MetersStripInput{};
    // Filled through the pointer handed to dock_window() and separate from the requests it
    // returns; it is acted on further down.
    activity_view::FoldOutcome fold;
    const activity_view::SessionPlaces places = dock_places(tab_places);
    const activity_view::DockRequests requests = activity_view::dock_window(
        {.x = room.max_x - width, .y = room.min_y, .width = width, .height = room.height(),
         .background = style::to_imgui(colors.surfaces.bg_panel),
         .keeping = {.drawing = &views.dock_drawing,
                     .key = dock_key(prefs.config, {width, narrow}, meters, views.activity, places),
                     .readings_alone = frame.for_readings_alone()},
         // A sample's own frame draws the strip anew, and copying that drawing
         // pays only if a busy frame follows before the next sample: the
         // busy frames keep it themselves.
         .meters_keeping = {.drawing = frame.for_readings_alone() ? nullptr : &views.meters_drawing,
                            .key = ui::DrawingKey().add(meters.samples).value()},
         .meters_room = &views.meters_room},
        {
            .meters_shown = prefs.config.metrics_panel,
            .stream_shown = prefs.config.activity_panel,
            .feed = &views.activity,
            .meters = &meters,
            .places = &places,
            .now = now,
            .narrow = narrow,
            .folded = prefs.config.dock_collapsed,
            .width = prefs.config.dock_width,
            .fold = &fold,
        });
    // This has to follow the drawing, which placed the dock by the old edge. With max_x at 1600
    // and a width of 300, the dock starts at 1300, and 1300 is where the remaining room now ends.
    room.max_x -= width;
    ask_for_rebuild(frame, views.dock_drawing);
    ask_for_rebuild(frame, views.meters_drawing);

    activity_view::DockRequests detail_requests;
    // The local copy of the pointer keeps the entry alive through this block, even when the window
    // is closed and the feed's own pointer is reset.
    if (const activity::EntryPtr open = views.activity.open) {
        const std::string location = location_of(*open, views.agents_copy.inputs.sessions, places);
        // ImGui takes a window's identity from the part after "###", so the window keeps its place
        // while the visible title changes with the entry. The remainder keeps the index inside the
        // eleven labels: a kind numbered 12 would read label 1, not past the end.
        const std::string title = activity::source_label(open->source) + " — " +
                                  kKindLabels[static_cast<std::size_t>(open->kind) % kKindLabels.size()] +
                                  "###activity-detail";
        const Vec2f size = frame.content_size();
        if (!activity_view::detail_window({title, size.x / 2, size.y / 2}, *open, location, now, places, detail_requests))
            views.activity.open.reset();
    }

    using Fold = activity_view::FoldOutcome;
    // Folding leaves dock_width alone, so the saved width is still there for unfolding. UnfoldTo
    // sets both values and Resize just the width. An outcome that is none of these saves nothing.
    if (std::holds_alternative<Fold::Fold>(fold.value)) {
        prefs.config.dock_collapsed = true;
        save_dock_setting("dock fold");
    } else if (const auto* unfold = std::get_if<Fold::UnfoldTo>(&fold.value)) {
        prefs.config.dock_width = unfold->width;
        prefs.config.dock_collapsed = false;
        save_dock_setting("dock fold");
    } else if (const auto* resize = std::get_if<Fold::Resize>(&fold.value)) {
        prefs.config.dock_width = resize->width;
        save_dock_setting("dock width");
    }
    // Requests come last because they can open tabs or move the focus, while the places and the
    // location text above describe the tabs as they stood when drawn.
    for (const auto& r : requests) apply_dock_request(frame, r);
    for (const auto& r : detail_requests) apply_dock_request(frame, r);
}

// Works on two levels. The outer visit handles the dock's own switches and passes whatever is left
// to carry_out, which tells the entry actions apart. A new kind of request without a branch of its
// own therefore ends up in carry_out, and the last branch there treats its action as text for the
// clipboard.
void App::apply_dock_request(Frame& frame, const activity_view::DockRequest& request) {
    using R = activity_view::DockRequest;
    const auto carry_out = [&](const activity_view::ActivityAction& action) {
        std::visit(
            [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, activity_view::GoToTile>) {
                    focus_tab_by_id(a.tab);
                } else if constexpr (std::is_same_v<A, activity_view::GoToSession>) {
                    // The request leads to the agents panel, which is opened if it was closed; an
                    // open one is left as it is.
                    if (!prefs.config.agents_panel) set_agents_panel(true);
                } else if constexpr (std::is_same_v<A, activity_view::OpenConversation>) {
                    open_agent_tab(base::uuid_text(a.agent_id), a.title);
                } else if constexpr (std::is_same_v<A, activity_view::GoToMachine>) {
                    open_local_machine_tab(a.machine);
                } else if constexpr (std::is_same_v<A, activity_view::OpenAsTab>) {
                    tab::ViewerState viewer;
                    viewer.content = tab::ViewerState::Content::Markdown;
                    viewer.doc = std::make_shared<viewer::ViewerDoc>(viewer::ViewerDoc::markdown(a.body));
                    push_viewer_tab(std::move(viewer), a.title, std::nullopt, true);
                } else {
                    frame.set_clipboard_text(a.text);
                }
            },
            action);
    };
    std::visit(
        [&](const auto& q) {
            using Q = std::decay_t<decltype(q)>;
            if constexpr (std::is_same_v<Q, R::Fold>) {
                prefs.config.dock_collapsed = q.folded;
                save_dock_setting("dock fold");
            } else if constexpr (std::is_same_v<Q, R::Meters>) {
                prefs.config.metrics_panel = q.shown;
                // Called after the flag has changed, so that the new value is what gets handed
                // over; the Activity branch keeps the same order.
                hand_over_panel_flags();
                save_dock_setting("meters");
            } else if constexpr (std::is_same_v<Q, R::Activity>) {
                prefs.config.activity_panel = q.shown;
                hand_over_panel_flags();
                save_dock_setting("activity stream");
            } else if constexpr (std::is_same_v<Q, R::Pause>) {
                // resume() runs while the feed is still marked paused, and the flag is written
                // after it. A request to resume a stream that already runs skips the call.
                if (!q.paused && views.activity.paused) views.activity.resume();
                views.activity.paused = q.paused;
            } else {
                carry_out(q);
            }
        },
        request.value);
}

} // namespace tallowin::app
