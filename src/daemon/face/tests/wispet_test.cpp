#include "daemon/face/wispet.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace tallowin::daemon;

TEST(Wispet, ScenesAreFoundByExactNameAndTwoAliases) {
    const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
        {" Working ", "typing"},       {"battling", "battling_bugs"}, {"BATTLING_BUGS", "battling_bugs"},
        {"\u2003idle\n", "idle"},      {"celebrating", "celebrating"}, {"watching", std::nullopt},
        {"happy", std::nullopt},       {"idle.", std::nullopt},        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        const auto* s = wispet::scene(name);
        ASSERT_EQ(s != nullptr, expected.has_value()) << name;
        if (s) {
            EXPECT_EQ(s->name, *expected);
        }
    }
}

TEST(Wispet, EachSceneHasItsFramesAndOnePassLastsAsLongAsItShould) {
    const std::vector<std::tuple<std::string_view, std::size_t, std::uint32_t>> cases = {
        {"idle", 4, 10'230},         {"typing", 4, 1'400},    {"thinking", 4, 4'180},
        {"speaking", 6, 1'190},      {"battling_bugs", 6, 2'590}, {"listening", 4, 3'800},
        {"celebrating", 6, 1'480},
    };
    ASSERT_EQ(wispet::scenes().size(), cases.size());
    for (const auto& [name, frames, ms] : cases) {
        const auto* s = wispet::scene(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(s->frames.size(), frames) << name;
        EXPECT_EQ(s->durations_ms.size(), frames) << name;
        EXPECT_EQ(std::accumulate(s->durations_ms.begin(), s->durations_ms.end(), 0u), ms) << name;
    }
}

TEST(Wispet, EveryPictureIsFortyByFortyKnownKeysWithOverlaysInside) {
    for (const auto& s : wispet::scenes())
        for (std::size_t i = 0; i < s.frames.size(); ++i) {
            const auto& f = s.frames[i];
            ASSERT_EQ(f.rows.size(), wispet::kSide) << s.name << " " << i;
            for (const auto& row : f.rows) EXPECT_EQ(row.size(), wispet::kSide) << s.name << " " << i;
            for (const auto& o : f.overlays) {
                EXPECT_LE(o.row + o.rows.size(), wispet::kSide) << s.name << " " << i;
                for (const auto& row : o.rows) EXPECT_LE(o.column + row.size(), wispet::kSide) << s.name << " " << i;
            }
            for (const auto& row : wispet::compose(f))
                for (char key : row) {
                    if (key != ' ') {
                        EXPECT_TRUE(wispet::key_color(key)) << s.name << " " << i << " key " << key;
                    }
                }
        }
}

TEST(Wispet, PicturesShowWhatTheirScenesSay) {
    auto picture = [](std::string_view scene, std::size_t frame) { return wispet::compose(wispet::scene(scene)->frames[frame]); };
    // The breath is the standing picture one row lower.
    auto standing = picture("idle", 0), breath = picture("idle", 1);
    for (std::size_t y = 1; y < wispet::kSide; ++y) EXPECT_EQ(breath[y], standing[y - 1]);
    EXPECT_NE(picture("idle", 3), standing);
    // The paw rises row by row over the keyboard.
    const auto& typing = wispet::scene("typing")->frames;
    const std::array<std::uint16_t, 4> paw_rows = {22, 21, 20, 18};
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_GE(typing[i].overlays.size(), 2u);
        EXPECT_EQ(typing[i].overlays[1].row, paw_rows[i]);
    }
    EXPECT_EQ(typing[3].overlays.size(), 3u);
    // Confetti sinks one row every second frame.
    const auto& party = wispet::scene("celebrating")->frames;
    const std::array<std::uint16_t, 6> band = {2, 2, 3, 3, 4, 4};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(party[i].overlays[1].row, band[i]);
}
