// The calendar's agenda of 1,000 occurrences read from the service's JSON,
// sorted and rendered on the local clock (aim: under 5 ms) beside
// date::make_zoned of their 1,000 starts, the zone library's own cost.

#include "plugins/orvalle/records.hpp"
#include "plugins/orvalle/texts.hpp"
#include "platform/local_zone.hpp"

#include "base/rfc3339.hpp"

#include "../support/ratio.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <string>

namespace {

namespace po = tallowin::plugins::orvalle;
using namespace std::chrono;

// Builds one agenda reply of 1,000 meetings and times reading and rendering it, next to converting
// the same starts to local time with the zone library alone. Both sides compute the starts from
// this instant with the same formula, so a change to one must be made to the other. The instant is
// midnight in Los Angeles, and the clocks there go back within the 92 days, so both offsets occur.
const po::Instant kFrom = time_point_cast<nanoseconds>(sys_days(year(2026) / 10 / 6) + hours(7));

// Starts every 130 minutes over 92 days, written out of order as the service may.
const std::string& agenda_json() {
    static const std::string text = [] {
        std::string out = R"({"from":"2026-10-06T07:00:00Z","to":"2027-01-06T08:00:00Z","items":[)";
        for (int i = 0; i < 1'000; ++i) {
            // 389 shares no factor with 1,000, so each slot from 0 to 999 comes up exactly once,
            // but out of order: i = 0, 1, 2, 3 give slots 0, 389, 778, 167. Slot 389 starts 50,570
            // minutes in, which is 35 days, 2 hours and 50 minutes. The last slot, 999, starts
            // after about 90.2 days, still inside the window.
            const auto start = kFrom + minutes(((i * 389) % 1'000) * 130);
            out += fmt::format(R"({}{{"id":"e{}","occurrenceId":"e{}@1","title":"Meeting {}","calendarName":"Team",)"
                               R"("startsAt":"{}","endsAt":"{}","recurring":{},"myRsvp":"TENTATIVE",)"
                               R"("attendees":[{{"identityId":"a"}},{{"identityId":"b"}}]}})",
                               i ? "," : "", i, i, i, base::utc_timestamp(start),
                               base::utc_timestamp(start + minutes(45)), i % 3 == 0 ? "true" : "false");
        }
        return out + "]}";
    }();
    return text;
}

const date::time_zone& la() { return *tallowin::platform::find_zone("America/Los_Angeles"); }

void BM_AgendaReadSortRender(benchmark::State& state) {
    // Sets the clock to 08:00 local time on the first day.
    const po::OperatorClock clock{la(), std::string("America/Los_Angeles"), kFrom + hours(8)};
    for (auto _ : state) {
        const auto agenda = po::read_agenda(agenda_json());
        benchmark::DoNotOptimize(po::render_agenda(**agenda, kFrom, kFrom + days(92), clock));
    }
}
BENCHMARK(BM_AgendaReadSortRender)->Unit(benchmark::kMillisecond);

void BM_MakeZonedStarts(benchmark::State& state) {
    // Filled before the timed loop and in the same shuffled order as the JSON.
    std::vector<sys_seconds> starts;
    for (int i = 0; i < 1'000; ++i)
        starts.push_back(floor<seconds>(kFrom) + minutes(((i * 389) % 1'000) * 130));
    for (auto _ : state) {
        for (const auto start : starts)
            benchmark::DoNotOptimize(date::make_zoned(&la(), start).get_local_time());
    }
}
BENCHMARK(BM_MakeZonedStarts)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The benchmarks are named by text, so renaming a function means changing it here too.
    return bench_support::run_with_ratio(argc, argv, "BM_AgendaReadSortRender", "BM_MakeZonedStarts", 5.0);
}
