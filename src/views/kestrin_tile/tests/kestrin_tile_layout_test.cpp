// The kestrin tile's key numbering and where its bands go, without a window.

#include "views/kestrin_tile/cards.hpp"
#include "views/kestrin_tile/key_codes.hpp"

#include <gtest/gtest.h>

namespace {

namespace kv = tallowin::views::kestrin_tile;
using tallowin::app::Key;
using tallowin::kestrin::tile::Box;

// Checks both ends of the letter, digit and function-key runs where a reordered key enum would
// show, then the single keys.
TEST(KestrinTileKeys, KeysBecomeWindowsKeyCodes) {
    struct Case {
        Key key;
        std::optional<std::uint32_t> code;
    };
    // F20 sits inside its run, so it catches a gap that F1 alone would miss. Key::None stands for
    // the keys that must give no code rather than zero.
    for (const Case& c : {Case{Key::A, 65}, Case{Key::Z, 90}, Case{Key::Num0, 48}, Case{Key::Num1, 49},
                          Case{Key::F1, 112}, Case{Key::F20, 131}, Case{Key::F24, 135}, Case{Key::Down, 40},
                          Case{Key::Left, 37}, Case{Key::Right, 39}, Case{Key::Up, 38}, Case{Key::Escape, 27},
                          Case{Key::Tab, 9}, Case{Key::Backspace, 8}, Case{Key::Enter, 13}, Case{Key::Space, 32},
                          Case{Key::Insert, 45}, Case{Key::Delete, 46}, Case{Key::Home, 36}, Case{Key::End, 35},
                          Case{Key::PageUp, 33}, Case{Key::PageDown, 34}, Case{Key::Semicolon, 186},
                          Case{Key::Equals, 187}, Case{Key::Plus, 187}, Case{Key::Comma, 188}, Case{Key::Minus, 189},
                          Case{Key::Period, 190}, Case{Key::Slash, 191}, Case{Key::Backtick, 192},
                          Case{Key::LeftBracket, 219}, Case{Key::Backslash, 220}, Case{Key::RightBracket, 221},
                          Case{Key::Quote, 222}, Case{Key::None, std::nullopt}})
        EXPECT_EQ(kv::windows_key_code(c.key), c.code) << static_cast<int>(c.key);
    // Only ctrl and shift are set here, so command can be true only because it follows ctrl.
    const auto flags = kv::modifier_flags({.ctrl = true, .shift = true});
    EXPECT_TRUE(flags.ctrl && flags.shift && flags.command && !flags.alt);
}

// The word ends at whitespace, after leading spaces are skipped. A trailing colon is dropped but
// an ellipsis stays, and an empty sentence gives an empty word.
TEST(KestrinTileNotes, ANarrowTilesNoteIsTheSentencesFirstWord) {
    for (const auto& [sentence, word] : std::vector<std::pair<std::string, std::string>>{
             {"paused — too many kestrins running; close one or minimize it", "paused"},
             {"loading…", "loading…"},
             {"starting Dev tools…", "starting"},
             {"  waits: a slot", "waits"},
             {"", ""}})
        EXPECT_EQ(kv::note_word(sentence), word) << sentence;
}

// The default scale and prompt height are used, so one point is one unit and the prompt band takes
// its unstacked height.
TEST(KestrinTileBands, ThePromptBandComesFirstAndTheConsentBandNeedsRoom) {
    struct Case {
        const char* name;
        Box tile;
        bool prompt, request, text;
        std::optional<Box> prompt_band, consent_band;
    };
    // Boxes read left, top, right, bottom. In the tall tile the prompt takes 62 points (400 - 62 =
    // 338) and the consent band 86 above it (338 - 86 = 252); a request with a text takes 168,
    // from 232. In the 50-point tile the prompt uses all the height, leaving none for consent,
    // while a request alone shrinks to fit; 39 points is just under the minimum of 40.
    const Case cases[] = {
        {"both in a 50-point tile", {0, 0, 300, 50}, true, true, false, Box{0, 0, 300, 50}, std::nullopt},
        {"a request alone in a 50-point tile", {0, 0, 300, 50}, false, true, false, std::nullopt, Box{0, 0, 300, 50}},
        {"both in a tall tile", {0, 0, 300, 400}, true, true, false, Box{0, 338, 300, 400}, Box{0, 252, 300, 338}},
        {"a request with a text", {0, 0, 300, 400}, false, true, true, std::nullopt, Box{0, 232, 300, 400}},
        {"a request in a 39-point tile", {0, 0, 300, 39}, false, true, false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const kv::BandLayout got = kv::band_layout(c.tile, c.prompt, c.request, c.text);
        EXPECT_EQ(got.prompt, c.prompt_band) << c.name;
        EXPECT_EQ(got.consent, c.consent_band) << c.name;
    }
}

} // namespace
