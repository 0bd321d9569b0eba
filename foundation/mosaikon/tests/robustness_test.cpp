// Random and mangled input never crashes the reader, never hangs it, and
// never lets it use more than the document's budgets allow.

#include "helpers.hpp"
#include "mosaikon/json_mode.hpp"
#include "mosaikon/measure.hpp"
#include "mosaikon/reply.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace mosaikon;

namespace {

// Mixes well-formed lines with misspelt keywords, sizes that are zero or very large, stray fences,
// blank lines and bytes that are not UTF-8. Both generators draw from it, so a new entry changes
// what every seed produces.
constexpr const char* kTokens[] = {
    "mosaikon 1", "size 16x16", "size 512x512", "size 0x9", "palette", "palette aurora", "palette neon",
    "k #000000 black", "R #ff4d6a red", "meta title \"x\"", "sprite a 4x4", "sprite b", "sprite",
    "kkkk", "kWk.", "k K", "x?é", "draw c 32x32", "draw d from a", "draw e 512x512",
    "rect 0,0 1024x1024 k", "rect -4096,-4096 4096x4096 R on k", "circle 8,8 4096 W", "ellipse 1,1 5,9 k on *",
    "line 0,0 4096,4096 -4096,20 k", "poly 0,0 9,0 0,9 k", "dot 1,1 2,2 k", "stamp 0,0 kWk/_._", "mirror",
    "shade", "outline k", "rectt 1,1", "anim idle", "anim walk pingpong fps 8", "step a", "step a+b[dim]@1,1 80ms",
    "step a[flip=h,rot=90,swap=k>W,tint=K,outline=k,move=1,-1]", "tween a bob frames=256", "tween b pulse",
    "tween", "# comment", "", "   ", "```", "12| kkkk", "\xff\xfe", "\t\t", "size 16×16",
};

std::string random_document(std::mt19937& rng) {
    // `uniform_int_distribution` includes its upper bound, hence the `- 1` on the table size.
    std::uniform_int_distribution<int> count(0, 60), pick(0, std::size(kTokens) - 1), byte(0, 255), coin(0, 9);
    std::string out;
    int n = count(rng);
    for (int i = 0; i < n; ++i) {
        std::string token = kTokens[pick(rng)];
        // About one token in ten has one byte overwritten, which can also split a multi-byte
        // character such as `é`. The empty token must be skipped, since the index is taken modulo
        // the token size.
        if (coin(rng) == 0 && !token.empty()) token[static_cast<std::size_t>(byte(rng)) % token.size()] =
            static_cast<char>(byte(rng));
        out += token;
        out += coin(rng) == 0 ? "\r\n" : "\n";
    }
    return out;
}

// Yields 0 to 400 bytes of any value, embedded NULs included.
std::string random_bytes(std::mt19937& rng) {
    std::uniform_int_distribution<int> len(0, 400), byte(0, 255);
    std::string out(static_cast<std::size_t>(len(rng)), '\0');
    for (auto& c : out) c = static_cast<char>(byte(rng));
    return out;
}

// The writer and the measuring step run only to show that they survive the input; their results
// are discarded. A failed `ASSERT` leaves this function but not the calling loop, so later inputs
// are still tried.
void check(const std::string& text) {
    auto r = zeln::parse_reply(text);
    mosaikon::testing::Parsed p{std::move(r.document), std::move(r.issues)};
    (void)p.doc.to_text();
    (void)measure_document(p.doc);
    // The pixel budget covers all sprites together, so the cells are summed before comparing.
    std::uint64_t cells = 0;
    for (const auto& s : p.doc.sprites) {
        // Widening the width first makes the product a `size_t` multiplication.
        ASSERT_EQ(s.grid.cells.size(), std::size_t{s.grid.width} * s.grid.height);
        ASSERT_LE(s.grid.width, kMaxCanvasSide);
        ASSERT_LE(s.grid.height, kMaxCanvasSide);
        cells += s.grid.cells.size();
    }
    ASSERT_LE(cells, kPixelBudget);
    ASSERT_LE(p.doc.palette.entries.size(), kMaxPaletteEntries);
    for (const auto& i : p.issues) (void)to_string(i);
}

// Fills the JSON structures directly with table words, so names, rows and effects are mostly
// nonsense. Each list gets 0 to 6 entries.
JsonDoc random_json(std::mt19937& rng) {
    std::uniform_int_distribution<int> count(0, 6), pick(0, std::size(kTokens) - 1), num(-5, 600);
    auto word = [&] { return std::string(kTokens[pick(rng)]); };
    JsonDoc j;
    for (int i = count(rng); i > 0; --i) {
        JsonSprite s{word(), {}};
        for (int r = count(rng); r > 0; --r) s.rows.push_back(word());
        j.sprites.push_back(std::move(s));
    }
    for (int i = count(rng); i > 0; --i) {
        // Negative draws wrap in the unsigned cast: -1 becomes 4294967295, so huge timings are
        // covered as well as small ones.
        JsonAnim a{word(), word(), static_cast<std::uint32_t>(num(rng)), {}, {}};
        for (int k = count(rng); k > 0; --k)
            a.steps.push_back({word(), static_cast<std::uint32_t>(num(rng)), num(rng), num(rng), {word(), "dim"}});
        for (int k = count(rng); k > 0; --k)
            a.tweens.push_back({word(), word(), static_cast<std::uint32_t>(num(rng)), num(rng)});
        j.anims.push_back(std::move(a));
    }
    return j;
}

} // namespace

TEST(Robustness, SeededRandomJsonReplies) {
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        auto [doc, issues] = random_json(rng).to_document(palette::aurora(), 16, 16);
        for (const auto& s : doc.sprites) ASSERT_EQ(s.grid.cells.size(), std::size_t{s.grid.width} * s.grid.height);
        (void)doc.to_text();
    }
}

TEST(Robustness, SeededRandomInputs) {
    std::mt19937 rng(20240517);
    for (int i = 0; i < 1000; ++i) {
        // Iterations 0, 3, 6 and so on use raw bytes, 334 of the 1000; the rest use token lines,
        // which get further into the parser.
        auto text = i % 3 == 0 ? random_bytes(rng) : random_document(rng);
        // Adds the iteration number to any failure raised inside `check`.
        SCOPED_TRACE(i);
        check(text);
    }
}
