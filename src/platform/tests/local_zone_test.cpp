/*
 * Checks how the TZ variable selects the local zone and how zones are looked up by name. Values
 * that name no known zone are expected to give the zone the date library finds by itself.
 */
#include "platform/local_zone.hpp"

#include "platform/tests/support.hpp"

#include <date/tz.h>

namespace tallowin::platform {
namespace {

using testing::EnvVar;

TEST(LocalZone, TzNamesTheZoneWhenTheDatabaseKnowsIt) {
    const std::string fallback = date::current_zone()->name();
    // In a path, the name starts after the last `zoneinfo/`, and a leading `right/` is dropped; a
    // leading colon and blanks around the value are ignored.
    struct Case {
        std::optional<std::string> tz;
        std::string zone;
    } cases[] = {
        {"Europe/Berlin", "Europe/Berlin"},
        {" :America/New_York ", "America/New_York"},
        {"/usr/share/zoneinfo/right/Europe/Berlin", "Europe/Berlin"},
        {"/opt/zoneinfo/x/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
        {"Mars/Olympus_Mons", fallback},
        {"EST5EDT,M3.2.0,M11.1.0", fallback},
        {"/etc/localtime", fallback},
        {std::nullopt, fallback},
    };
    for (const auto& c : cases) {
        EnvVar tz("TZ", c.tz);
        const auto zone = local_zone();
        ASSERT_TRUE(zone && *zone) << c.tz.value_or("(unset)");
        EXPECT_EQ((*zone)->name(), c.zone) << c.tz.value_or("(unset)");
    }
    // The raw variable keeps the blanks and colon that the zone lookup ignores.
    EnvVar tz("TZ", " :Europe/Berlin ");
    EXPECT_EQ(tz_variable(), " :Europe/Berlin ");
}

TEST(LocalZone, FindsZonesByTheirIanaName) {
    ASSERT_NE(find_zone("America/Havana"), nullptr);
    EXPECT_EQ(find_zone("America/Havana")->name(), "America/Havana");
    // Case matters, and an unknown or empty name gives null, not an exception.
    EXPECT_EQ(find_zone("america/havana"), nullptr);
    EXPECT_EQ(find_zone(""), nullptr);
}

} // namespace
} // namespace tallowin::platform
