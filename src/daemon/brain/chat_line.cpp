#include "daemon/brain/chat_line.hpp"

#include "base/json.hpp"

#include <fmt/format.h>

#include <utility>

namespace tallowin::daemon {

std::string utc_timestamp(std::chrono::sys_time<std::chrono::nanoseconds> at) {
    using namespace std::chrono;
    auto day = floor<days>(at);
    year_month_day date(day);
    hh_mm_ss clock(floor<seconds>(at - day));
    auto nanos = (at - floor<seconds>(at)).count();
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    if (nanos != 0) {
        auto [digits, unit] = nanos % 1'000'000 == 0 ? std::pair{3, 1'000'000}
                              : nanos % 1'000 == 0   ? std::pair{6, 1'000}
                                                     : std::pair{9, 1};
        out += fmt::format(".{:0{}}", nanos / unit, digits);
    }
    return out + "Z";
}

base::Result<std::string> chat_line(const ChatMessage& message) {
    base::json::Writer w;
    w.begin_object();
    w.key("id").string(message.id);
    w.key("at").string(utc_timestamp(message.at));
    w.key("speaker").string(kSpeakerWords[static_cast<std::size_t>(message.speaker)]);
    w.key("body").string(message.body);
    w.key("trigger");
    if (message.trigger) w.string(*message.trigger);
    else w.null();
    w.key("resolved").boolean(message.resolved);
    if (!message.consent.empty()) w.key("consent").string(message.consent);
    if (message.untrusted) w.key("untrusted").boolean(true);
    w.end_object();
    return w.take();
}

} // namespace tallowin::daemon
