/*
 * Checks how a program card is rendered to lines of text and how the text helpers beside it
 * behave. The card tests start from one small valid card and change single fields, so a difference
 * in the output or a refusal can be traced to that field. Rendering either gives the whole text or
 * an error naming the first unfit value in card order. The remaining tests cover the character
 * filter and compare SHA-256 fed whole, in pieces and through a second function.
 */
#include "vortel-kernel/programs/card.hpp"
#include "vortel-kernel/programs/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vortel_kernel::programs;

// Sets what the eight fixed lines show, apart from the signature. The signature stays empty, yet
// its line is still written, with a space after the key.
ProgramCard minimal_card() {
    ProgramCard card;
    card.name = "fetch";
    card.version = "1.0.0";
    card.digest = "sha256:ab";
    card.kid = "k1";
    card.summary = "Fetches pages";
    card.size = 1234;
    return card;
}

TEST(ProgramCard, AMinimalCardIsEightLines) {
    EXPECT_EQ(minimal_card().render(), "vortel-program 1\nname fetch\nversion 1.0.0\ndigest sha256:ab\nsize 1234\nkid k1\n"
                                       "signature \nsummary Fetches pages\n");
}

TEST(ProgramCard, EveryLineInItsPlace) {
    // Fields left out of the small card add no line, and here each one is filled to fix its place.
    // The byte fields come out as base64: `sig` becomes `c2ln` and the bytes 1, 2 become `AQI=`. A
    // publisher takes two lines, its name and then its claim, and `gpu` is a bare word without a
    // value.
    auto card = minimal_card();
    card.signature = {'s', 'i', 'g'};
    card.world = "vortel-program";
    card.assets = {{"logo.png", "sha256:cd", 10}};
    card.mount = "/srv/fetch";
    card.gpu = true;
    card.publisher = CardPublisher{"acme", "c1", {1, 2}};
    card.actors = {"expose kin ledger 00ff00ff00ff00ff"};
    card.owner = {{"notes", "notes.read", "/a.Notes/Read"}};
    EXPECT_EQ(card.render(), "vortel-program 1\nname fetch\nversion 1.0.0\ndigest sha256:ab\nsize 1234\nkid k1\n"
                             "signature c2ln\nsummary Fetches pages\nworld vortel-program\nasset logo.png sha256:cd 10\n"
                             "mount /srv/fetch\ngpu\npublisher acme\nclaim c1 AQI=\n"
                             "actor expose kin ledger 00ff00ff00ff00ff\nowner notes notes.read /a.Notes/Read\n");
}

TEST(ProgramCard, ValuesThatWouldBreakALineAreRefusedByName) {
    // Applies one change to a fresh small card, so no case sees the damage done by another.
    // Success gives the word `rendered`, which lets both outcomes be compared as strings.
    const auto refused = [](auto change) {
        auto card = minimal_card();
        change(card);
        const auto text = card.render();
        return text ? std::string("rendered") : text.error();
    };
    const auto sentence = [](std::string_view key) {
        return "its " + std::string(key) + " has a character that cannot go in a program's file on this machine";
    };
    EXPECT_EQ(refused([](ProgramCard& c) { c.summary = "two\nlines"; }), sentence("summary"));
    // C2 85 is the UTF-8 form of U+0085, a control character that some readers take as a line end,
    // so looking for ASCII controls alone would miss it.
    EXPECT_EQ(refused([](ProgramCard& c) { c.name = "fe\xC2\x85tch"; }), sentence("name"));
    EXPECT_EQ(refused([](ProgramCard& c) { c.mount = "\t"; }), sentence("mount"));
    EXPECT_EQ(refused([](ProgramCard& c) { c.world = "\x7f"; }), sentence("world"));
    EXPECT_EQ(refused([](ProgramCard& c) { c.assets = {{"a", "b\r", 1}}; }), sentence("asset"));
    // The bad value sits in the publisher's second field, and the refusal names the `claim` line
    // where it would have been written.
    EXPECT_EQ(refused([](ProgramCard& c) { c.publisher = CardPublisher{"p", "c\n", {}}; }), sentence("claim"));
    EXPECT_EQ(refused([](ProgramCard& c) { c.actors = {"x\n"}; }), sentence("actor"));
    // The owner lines are refused under a phrase and not under their key `owner`.
    EXPECT_EQ(refused([](ProgramCard& c) { c.owner = {{"notes", "notes.\tread", "/a.B/C"}}; }),
              sentence("list of what it does in your apps"));
    // The first bad value in card order decides.
    EXPECT_EQ(refused([](ProgramCard& c) {
                  c.summary = "\n";
                  c.version = "\n";
              }),
              sentence("version"));
    // Characters beyond ASCII are accepted as such: an accented letter and a dash pass, unlike
    // U+0085 above.
    EXPECT_EQ(refused([](ProgramCard& c) { c.summary = "caf\xC3\xA9 \xE2\x80\x94 ok"; }), "rendered");
}

TEST(ProgramText, SqueezeKeepsOnlyVisibleCharacters) {
    // The comma goes along with the space and the tab.
    EXPECT_EQ(vortel_kernel::programs::text::squeeze("a, b\tc"), "abc");
    // Removed here are a no-break space, a line separator, U+0085 and an ideographic space, while
    // the two-byte é stays whole. The filter therefore works on characters and not on bytes.
    EXPECT_EQ(vortel_kernel::programs::text::squeeze("caf\xC3\xA9\xC2\xA0\xE2\x80\xA8x\xC2\x85y\xE3\x80\x80z"), "caf\xC3\xA9xyz");
    EXPECT_EQ(vortel_kernel::programs::text::squeeze(""), "");
}

TEST(ProgramText, Sha256MatchesTheStandardVectorsHoweverItIsFed) {
    const std::pair<std::string, std::string_view> vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [message, digest] : vectors) {
        EXPECT_EQ(base::hex(Sha256().update(message).finish()), digest) << message.size();
        Sha256 pieces;
        // Seven does not divide the 64-byte block, so pieces straddle block edges and the buffered
        // remainder is exercised. `substr` shortens the last piece, and for the empty message the
        // loop never runs, which tests `finish` without an `update`.
        for (std::size_t at = 0; at < message.size(); at += 7) pieces.update(std::string_view(message).substr(at, 7));
        EXPECT_EQ(base::hex(pieces.finish()), digest) << message.size();
    }
    // Around the padding's edges: 55 bytes fit one block, 56 and 64 need two.
    for (const std::size_t length : {55U, 56U, 63U, 64U, 65U, 119U, 120U, 128U}) {
        const std::string message(length, 'q');
        // No known digest is listed for these lengths, so the streamed result is compared with the
        // one-call function. The lengths 119 and 120 repeat the 55 and 56 edge one block later,
        // since 64 + 55 is 119.
        EXPECT_EQ(Sha256().update(message.substr(0, 3)).update(message.substr(3)).finish(), base::sha256(message))
            << length;
    }
}

} // namespace
