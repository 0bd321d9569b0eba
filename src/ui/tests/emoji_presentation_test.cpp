// Which characters are emoji by default, and the keys their colour forms are
// kept under.

#include "ui/emoji_presentation.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace tallowin::app;

namespace {

TEST(EmojiPresentation, TheTableFollowsUnicodesEmojiData) {
    for (const char32_t ch : std::u32string(U"☔☕♈♓⚡◽◾♿⚓⚪⚫⌚✅❌⭐🀄😀🫠🏽"))
        EXPECT_TRUE(emoji::presented_as_emoji(ch)) << static_cast<unsigned>(ch);
    // Some of these, such as ❤ and ©, do have a colour form, but without a variation selector they
    // are shown as text.
    for (const char32_t ch : std::u32string(U"❤☝⚕✌©™↔5#A中\u20E3\uFE0F🌡"))
        EXPECT_FALSE(emoji::presented_as_emoji(ch)) << static_cast<unsigned>(ch);
    // Taking a skin tone is a separate property from being an emoji by default: ☝ is text by
    // default and still a base.
    EXPECT_TRUE(emoji::modifier_base(U'☝'));
    EXPECT_TRUE(emoji::modifier_base(U'👍'));
    EXPECT_FALSE(emoji::modifier_base(U'❤'));
}

TEST(EmojiPresentation, EachColourFormHasAKeyOfItsOwnThatNoTextHolds) {
    // Gathers the keys of both loops, so that a colour key colliding with a keycap key would show
    // in the final count.
    std::set<char32_t> keys;
    for (const char32_t ch : std::u32string(U"❤☝⚕✌☔◽©™")) {
        const auto key = emoji::colour_key(ch);
        ASSERT_TRUE(key) << static_cast<unsigned>(ch);
        // Surrogates are not valid characters in UTF-32, so a key from this range cannot be
        // mistaken for a character of well-formed text.
        EXPECT_TRUE(*key >= 0xD800 && *key <= 0xDFFF);
        EXPECT_TRUE(emoji::is_colour_key(*key));
        EXPECT_EQ(emoji::character_of(*key), ch);
        EXPECT_EQ(emoji::sequences_of(*key), std::vector<std::u32string>{std::u32string(1, ch)});
        keys.insert(*key);
    }
    for (const char32_t base : std::u32string(U"0123456789#*")) {
        EXPECT_FALSE(emoji::colour_key(base)) << "a digit stays a digit";
        const auto key = emoji::keycap_key(base);
        ASSERT_TRUE(key);
        EXPECT_TRUE(emoji::is_colour_key(*key));
        // The twelve keycaps share one mark here, so the digit can be recovered from sequences_of
        // but not from character_of.
        EXPECT_EQ(emoji::character_of(*key), emoji::kKeycapMark);
        EXPECT_EQ(emoji::sequences_of(*key).front(), (std::u32string{base, 0xFE0F, 0x20E3}));
        keys.insert(*key);
    }
    // Eight colour forms and twelve keycaps make 20; a smaller set would mean two forms share a
    // key.
    EXPECT_EQ(keys.size(), 20u);
    for (const char32_t ch : std::u32string(U"A中😀\u20E3"))
        EXPECT_FALSE(emoji::colour_key(ch)) << static_cast<unsigned>(ch);
    // An ordinary character passes through character_of unchanged, so callers need not test for a
    // key first.
    EXPECT_FALSE(emoji::is_colour_key(U'A'));
    EXPECT_EQ(emoji::character_of(U'A'), U'A');
}

} // namespace
