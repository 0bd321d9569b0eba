#pragma once
// The calendar tests' clocks: real zones of the OS database, pinned by name,
// and one moment of "now" per test.

#include "plugins/orvalle/times.hpp"
#include "platform/local_zone.hpp"

#include "base/json.hpp"
#include "base/rfc3339.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace orvalle_test {

namespace po = tallowin::plugins::orvalle;

// The zone, or the test stops: a missing tzdata is a broken machine, not a skip.
inline const date::time_zone& zone(std::string_view name) {
    const auto* found = tallowin::platform::find_zone(name);
    if (found == nullptr) {
        ADD_FAILURE() << "the zone database has no " << name;
        found = tallowin::platform::find_zone("Etc/UTC");
    }
    return *found;
}

inline po::Instant at(std::string_view rfc3339) {
    auto read = base::parse_rfc3339(rfc3339);
    EXPECT_TRUE(read) << rfc3339;
    return read ? *read : po::Instant{};
}

inline base::json::Value args(std::string_view text) {
    auto value = base::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : base::json::Value();
}

inline std::string utc(po::Instant instant) { return base::utc_timestamp(instant); }

// Tue Oct 6 2026, 15:00 in Los Angeles.
inline constexpr std::string_view kNow = "2026-10-06T22:00:00Z";

inline po::OperatorClock la_clock(std::string_view now = kNow) {
    return po::OperatorClock{zone("America/Los_Angeles"), std::string("America/Los_Angeles"), at(now)};
}

} // namespace orvalle_test
