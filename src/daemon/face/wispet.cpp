/*
 * Holds a small character as rows of letters on a 40 by 40 grid, together with the tables that
 * turn them into animations and the code that picks, times and paints them. A word is normalized
 * and looked up to get an animation, frame_at picks a frame from elapsed milliseconds, and
 * draw_frame paints that frame's base picture and then its overlays through cell_color. The tables
 * are constant and linked by spans, so nothing is allocated for a frame and no function keeps
 * state between calls. A caller passes in the time and can use the returned due time to know when
 * to draw again.
 */
#include "daemon/face/wispet.hpp"

#include "daemon/face/mood_word.hpp"

#include <array>
#include <cmath>
#include <string>

namespace tallowin::daemon::wispet {
namespace {

// The figure: a lilac head (p) outlined in '#' with a pale face panel (L),
// dark eyes (b) with glints (w), a mouth (m) and cheeks (F); pink and mauve
// ear-wings (F, P); a slate body (J) with a dark rim (j), a green chevron (a)
// on the chest, a tail tip (p, P) and dark legs (b).
constexpr std::array<std::string_view, 40> kStanding = {
    "        #                      #        ",
    "       #F#                    #F#       ",
    "       #FF#                  #FF#       ",
    "       #FPF#     ######     #FPF#       ",
    "       #FPPF# ###pppppp### #FPPF#       ",
    "       #FPPPF#pppppppppppp#FPPPF#       ",
    "       #FPPPFppppppppppppppFPPPF#       ",
    "       #FPPFPppppppppppppppPFPPF#       ",
    "       #FPFPPppppppppppppppPPFPF#       ",
    "       #FFFFPppppppppppppppPFFFF#       ",
    "       #ppppppppLLLLLLLLpppppppp#       ",
    "       #ppppppLLLLLLLLLLLLpppppp#       ",
    "       #pppppLLLLLLLLLLLLLLppppp#       ",
    "       #ppppLLLLLLLLLLLLLLLLpppp#       ",
    "       #ppppLLwbLLLLLLLLwbLLpppp#       ",
    "       #ppppLLbbLLLLLLLLbbLLpppp#       ",
    "       #ppppLLbbLLLLLLLLbbLLpppp#       ",
    "       #ppppLLLLLLLLLLLLLLLLpppp#       ",
    "        #pppLLLLLLLLLLLLLLLLppp#        ",
    "        #pppFFLLLLLLLLLLLLFFppp#        ",
    "         #pppLLLLLLmmLLLLLLppp#         ",
    "          #pppLLLLLLLLLLLLppp#          ",
    "           #ppppLLLLLLLLpppp#           ",
    "          #jJJppppppppppppJJj#          ",
    "          #jJJJJJppppppJJJJJj#          ",
    "         #jJJJJJJJJJJJJJJJJJJj#         ",
    "         #jJJJJJJJaJJaJJJJJJJj#         ",
    "         #jJJJJJJJJaaJJJJJJJJj#         ",
    "         #jJJJJJJJJJJJJJJJJJJj#         ",
    "         #jJJJJJJJJJJJJJJJJJJj###       ",
    "         #jJJJJJJJJJJJJJJJJJJj#pP#      ",
    "          #jJJJJJJJJJJJJJJJJj# P#       ",
    "          #jJJJJJJJJJJJJJJJJj# #        ",
    "           ##JJJJJJJJJJJJJJ##           ",
    "             #bbbJJJJJJbbb#             ",
    "             #bbbJJJJJJbbb#             ",
    "             #bbb######bbb#             ",
    "             #bbb#    #bbb#             ",
    "              ###      ###              ",
    "                                        ",
};
// The breath: the same picture one row lower.
constexpr std::array<std::string_view, 40> kBreathing = [] {
    std::array<std::string_view, 40> rows{};
    rows[0] = kStanding.back();  // a blank row
    // Row 39 receives kStanding[38], the bottom of the feet, so only the blank last row of the
    // standing picture is lost. Row 0 copies that same row, which therefore has to stay blank.
    for (std::size_t y = 1; y < rows.size(); ++y) rows[y] = kStanding[y - 1];
    return rows;
}();
// Drawn at (14, 14) it paints face colour over the upper two rows of each eye. The third eye row,
// 16, stays dark and reads as the closed lid.
constexpr std::array<std::string_view, 2> kBlinkEyes = {
    "LL        LL",
    "LL        LL",
};
// Moves each eye one cell right and one up. Spaces let the picture below show through, so column
// 15 keeps its dark cells, while the L cells cover what is left of the old eye.
constexpr std::array<std::string_view, 4> kAsideEyes = {
    " bw        bw",
    "L b       L b",
    "L b       L b",
    "LL        LL",
};
constexpr std::array<std::string_view, 2> kNarrowEyes = {
    "bbL       bb b",
    "   b",
};
// The empty strings keep their row: with the overlay at row 14, eye row 15 remains as the top of
// an arch whose two ends are drawn on row 16. The smile starts on row 19 and covers the resting
// mouth on row 20.
constexpr std::array<std::string_view, 9> kHappyFace = {
    " LL        LL",
    "",
    "bLLb      bLLb",
    "",
    "",
    "   b mmmm b",
    "    bmmmmb",
    "     mmmm",
    "     bbbb",
};
// Four cells wide at column 18, so its two m cells fall exactly on the resting mouth at columns 19
// and 20. The wide mouth has six cells and starts one column further left to stay centred.
constexpr std::array<std::string_view, 3> kMouthOpen = {
    "bbbb",
    "bmmb",
    "bbbb",
};
constexpr std::array<std::string_view, 3> kMouthWide = {
    "bbbbbb",
    "bmmmmb",
    "bbbbbb",
};
constexpr std::array<std::string_view, 3> kSmallSpark = {
    " y ",
    "y+y",
    " y ",
};
// Its centre is two cells in from the corner, that of the small spark only one. To pulse in place
// the big one is put one cell up and left: (2, 7) and (1, 6) both centre on (3, 8).
constexpr std::array<std::string_view, 5> kBigSpark = {
    "  w  ",
    "  y  ",
    "wy+yw",
    "  y  ",
    "  w  ",
};
constexpr std::array<std::string_view, 3> kSmallCloud = {
    " www ",
    "wwwww",
    " www ",
};
// Eight cells wide, so at column 31 it ends on column 38, just inside the grid.
constexpr std::array<std::string_view, 6> kLargeCloud = {
    "  wwww  ",
    " wwwwww ",
    "wwewewww",
    "wwwwewww",
    " wwwwww ",
    "  wwww  ",
};
// No cell is blank, so it fully hides the part of the body behind it.
constexpr std::array<std::string_view, 3> kKeyboard = {
    "kkkkkkkkkkkkkkkkkk",
    "kKkKkKkKkKkKkKkKkk",
    "kkkkkkkkkkkkkkkkkk",
};
constexpr std::array<std::string_view, 3> kGlyph = {
    "t    ",
    " t   ",
    "t  tt",
};
constexpr std::array<std::string_view, 5> kBug = {
    "  D D ",
    " DBBBD",
    "wBOBOB",
    " DBBBD",
    "  D D ",
};
constexpr std::array<std::string_view, 6> kSlash = {
    "     l",
    "    l ",
    "   ll ",
    "  ll  ",
    " l    ",
    "l     ",
};
// Takes the place of the bug after the slash, starting one column further left because the pieces
// spread over eight cells instead of six.
constexpr std::array<std::string_view, 5> kBugPieces = {
    "B  y   B",
    " o   +  ",
    "  DB    ",
    "y  o  BD",
    "  B  +  ",
};
constexpr std::array<std::string_view, 3> kSpeechMark = {
    " cc",
    "c  ",
    " cc",
};
// Mostly blanks, so the head and ears stay visible between the flakes as the band falls over them.
// It is placed at column 0 because the rows run across the whole grid.
constexpr std::array<std::string_view, 4> kConfetti = {
    "y   y    p  c    o   y  y     p   c  o  ",
    "   o   c   y   p  y   o    c  y    y   p",
    " y   p    o   y    c   p  y    o  c    ",
    "   o   y    p   c   o    y   p   c    o ",
};

// The digit at the end of an overlay table is the index of the first frame that uses it. Frames
// without extras have an empty list, and later frames may share a table, as two of the thinking
// frames do.
constexpr std::array<WispetOverlay, 1> kIdleOverlays3 = {{{kBlinkEyes, 14, 14}}};
constexpr std::array<WispetFrame, 4> kIdleFrames = {{{kStanding, {}}, {kBreathing, {}}, {kStanding, {}}, {kStanding, kIdleOverlays3}}};
// Matched to the frames by index, so a frame added, removed or moved needs the same change here.
// The last entry is the blink: closed eyes for 130 ms after 5 seconds of standing.
constexpr std::array<std::uint32_t, 4> kIdleMs = {4200, 900, 5000, 130};
// Overlays are painted in list order, later ones on top. Here the keyboard comes first and the
// glyph second.
constexpr std::array<WispetOverlay, 2> kTypingOverlays0 = {{{kKeyboard, 11, 33}, {kGlyph, 27, 22}}};
constexpr std::array<WispetOverlay, 2> kTypingOverlays1 = {{{kKeyboard, 11, 33}, {kGlyph, 27, 21}}};
constexpr std::array<WispetOverlay, 2> kTypingOverlays2 = {{{kKeyboard, 11, 33}, {kGlyph, 27, 20}}};
constexpr std::array<WispetOverlay, 3> kTypingOverlays3 = {{{kKeyboard, 11, 33}, {kGlyph, 27, 18}, {kSmallSpark, 31, 25}}};
constexpr std::array<WispetFrame, 4> kTypingFrames = {{{kStanding, kTypingOverlays0}, {kStanding, kTypingOverlays1}, {kStanding, kTypingOverlays2}, {kStanding, kTypingOverlays3}}};
// The last frame, with the glyph at its highest and a spark under it, is held for 680 ms before
// the loop begins again.
constexpr std::array<std::uint32_t, 4> kTypingMs = {240, 200, 280, 680};
constexpr std::array<WispetOverlay, 2> kThinkingOverlays0 = {{{kAsideEyes, 14, 13}, {kSmallCloud, 32, 2}}};
constexpr std::array<WispetOverlay, 3> kThinkingOverlays1 = {{{kAsideEyes, 14, 13}, {kSmallCloud, 32, 2}, {kSmallSpark, 28, 6}}};
constexpr std::array<WispetOverlay, 2> kThinkingOverlays2 = {{{kAsideEyes, 14, 13}, {kLargeCloud, 31, 0}}};
// The third and fourth frames are the same picture, so the large cloud stays for 1300 + 900 = 2200
// ms.
constexpr std::array<WispetFrame, 4> kThinkingFrames = {{{kStanding, kThinkingOverlays0}, {kStanding, kThinkingOverlays1}, {kStanding, kThinkingOverlays2}, {kStanding, kThinkingOverlays2}}};
constexpr std::array<std::uint32_t, 4> kThinkingMs = {1500, 480, 1300, 900};
constexpr std::array<WispetOverlay, 1> kSpeakingOverlays1 = {{{kMouthOpen, 18, 19}}};
constexpr std::array<WispetOverlay, 2> kSpeakingOverlays2 = {{{kMouthWide, 17, 19}, {kSpeechMark, 32, 18}}};
// Like the third frame's table but with the speech mark one row lower, so the mark seems to move
// between the two wide mouths.
constexpr std::array<WispetOverlay, 2> kSpeakingOverlays5 = {{{kMouthWide, 17, 19}, {kSpeechMark, 32, 19}}};
constexpr std::array<WispetFrame, 6> kSpeakingFrames = {{{kStanding, {}}, {kStanding, kSpeakingOverlays1}, {kStanding, kSpeakingOverlays2}, {kStanding, kSpeakingOverlays1}, {kStanding, {}}, {kStanding, kSpeakingOverlays5}}};
constexpr std::array<std::uint32_t, 6> kSpeakingMs = {150, 130, 210, 130, 380, 190};
constexpr std::array<WispetOverlay, 1> kBattlingOverlays0 = {{{kBug, 33, 34}}};
constexpr std::array<WispetOverlay, 2> kBattlingOverlays1 = {{{kNarrowEyes, 13, 14}, {kBug, 29, 34}}};
// The slash is listed after the bug so that it is painted across it.
constexpr std::array<WispetOverlay, 3> kBattlingOverlays2 = {{{kNarrowEyes, 13, 14}, {kBug, 29, 34}, {kSlash, 29, 33}}};
constexpr std::array<WispetOverlay, 2> kBattlingOverlays3 = {{{kBugPieces, 28, 34}, {kBigSpark, 30, 34}}};
constexpr std::array<WispetOverlay, 1> kBattlingOverlays4 = {{{kSmallSpark, 31, 35}}};
constexpr std::array<WispetFrame, 6> kBattlingFrames = {{{kStanding, kBattlingOverlays0}, {kStanding, kBattlingOverlays1}, {kStanding, kBattlingOverlays2}, {kStanding, kBattlingOverlays3}, {kStanding, kBattlingOverlays4}, {kStanding, {}}}};
constexpr std::array<std::uint32_t, 6> kBattlingMs = {520, 300, 170, 240, 460, 900};
constexpr std::array<WispetOverlay, 1> kListeningOverlays0 = {{{kSmallSpark, 2, 7}}};
constexpr std::array<WispetOverlay, 1> kListeningOverlays1 = {{{kBigSpark, 1, 6}}};
// The spark grows and shrinks around one point beside the left ear, then the figure stands still
// for 2600 ms.
constexpr std::array<WispetFrame, 4> kListeningFrames = {{{kStanding, kListeningOverlays0}, {kStanding, kListeningOverlays1}, {kStanding, kListeningOverlays0}, {kStanding, {}}}};
constexpr std::array<std::uint32_t, 4> kListeningMs = {420, 360, 420, 2600};
constexpr std::array<WispetOverlay, 2> kCelebratingOverlays0 = {{{kHappyFace, 13, 14}, {kConfetti, 0, 2}}};
constexpr std::array<WispetOverlay, 4> kCelebratingOverlays1 = {{{kHappyFace, 13, 14}, {kConfetti, 0, 2}, {kSmallSpark, 2, 20}, {kSmallSpark, 35, 20}}};
constexpr std::array<WispetOverlay, 2> kCelebratingOverlays2 = {{{kHappyFace, 13, 14}, {kConfetti, 0, 3}}};
// Big sparks at (1, 19) and (34, 19) have the same centres, (3, 21) and (36, 21), as the small
// ones in the frames before and after.
constexpr std::array<WispetOverlay, 4> kCelebratingOverlays3 = {{{kHappyFace, 13, 14}, {kConfetti, 0, 3}, {kBigSpark, 1, 19}, {kBigSpark, 34, 19}}};
constexpr std::array<WispetOverlay, 2> kCelebratingOverlays4 = {{{kHappyFace, 13, 14}, {kConfetti, 0, 4}}};
constexpr std::array<WispetOverlay, 4> kCelebratingOverlays5 = {{{kHappyFace, 13, 14}, {kConfetti, 0, 4}, {kSmallSpark, 2, 20}, {kSmallSpark, 35, 20}}};
constexpr std::array<WispetFrame, 6> kCelebratingFrames = {{{kStanding, kCelebratingOverlays0}, {kStanding, kCelebratingOverlays1}, {kStanding, kCelebratingOverlays2}, {kStanding, kCelebratingOverlays3}, {kStanding, kCelebratingOverlays4}, {kStanding, kCelebratingOverlays5}}};
constexpr std::array<std::uint32_t, 6> kCelebratingMs = {220, 190, 260, 190, 240, 380};

// Idle has to stay first, since anim_for falls back to the front entry. The number after the
// durations serves frames that have none of their own; in these seven every frame has one.
constexpr std::array<WispetAnim, 7> kAnims = {{
    {"idle", kIdleFrames, kIdleMs, 700, true},
    {"celebrating", kCelebratingFrames, kCelebratingMs, 220, true},
    {"typing", kTypingFrames, kTypingMs, 220, true},
    {"battling_bugs", kBattlingFrames, kBattlingMs, 320, true},
    {"thinking", kThinkingFrames, kThinkingMs, 380, true},
    {"listening", kListeningFrames, kListeningMs, 280, true},
    {"speaking", kSpeakingFrames, kSpeakingMs, 180, true},
}};

// The word must be written as normalize_word leaves it, and anim must equal a name in kAnims, or
// the lookup quietly ends at idle.
struct Word {
    std::string_view word;
    std::string_view anim;
};
// Idle needs no entry because it is what anim_for starts from.
constexpr std::array<Word, 31> kWords = {{
    {"thinking", "thinking"},     {"pondering", "thinking"},      {"reflecting", "thinking"},
    {"considering", "thinking"},  {"watching", "listening"},      {"listening", "listening"},
    {"observing", "listening"},   {"attentive", "listening"},     {"speaking", "speaking"},
    {"proposing", "speaking"},    {"answering", "speaking"},      {"explaining", "speaking"},
    {"transmitting", "speaking"}, {"typing", "typing"},           {"coding", "typing"},
    {"working", "typing"},        {"running", "typing"},          {"reading", "typing"},
    {"writing", "typing"},        {"building", "typing"},         {"executing", "typing"},
    {"fixing", "battling_bugs"},  {"battling", "battling_bugs"},  {"bug_hunt", "battling_bugs"},
    {"debugging", "battling_bugs"}, {"battling_bugs", "battling_bugs"}, {"happy", "celebrating"},
    {"elated", "celebrating"},    {"excited", "celebrating"},     {"triumphant", "celebrating"},
    {"celebrating", "celebrating"},
}};

// Letter case matters: 'B' and 'b' are two different colours, while 'O' and 'o' happen to share
// one.
struct CellColor {
    char c;
    face::PremulColor color;
};
// The casts keep the low eight bits after each shift, so 0xff6b9d gives 255, 107, 157. Alpha is
// full, which makes the premultiplied values equal to the plain ones.
constexpr face::PremulColor rgb(std::uint32_t hex) {
    return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex),
            255};
}
constexpr std::array<CellColor, 32> kPalette = {{
    {'#', rgb(0x0e0e15)}, {'+', rgb(0xfff0c8)}, {'A', rgb(0x509e56)}, {'B', rgb(0x6cc04a)},
    {'C', rgb(0x5be0ff)}, {'D', rgb(0x2f6b22)}, {'F', rgb(0xff6b9d)}, {'G', rgb(0x66e59a)},
    {'J', rgb(0x323a4e)}, {'w', rgb(0xf0f4ff)}, {'K', rgb(0x494e5c)}, {'L', rgb(0xf4dae8)},
    {'M', rgb(0x6c4056)}, {'O', rgb(0xff8a33)}, {'o', rgb(0xff8a33)}, {'P', rgb(0xba84a2)},
    {'T', rgb(0xd8e8ff)}, {'V', rgb(0xe573d8)}, {'Y', rgb(0xffd64a)}, {'y', rgb(0xffd64a)},
    {'a', rgb(0x96dc82)}, {'x', rgb(0xe0334b)}, {'b', rgb(0x08080c)}, {'e', rgb(0x14141c)},
    {'j', rgb(0x1b1f2a)}, {'k', rgb(0x2d3242)}, {'l', rgb(0x9adcff)}, {'m', rgb(0xa33344)},
    {'n', rgb(0x787c8a)}, {'p', rgb(0xe4aec8)}, {'t', rgb(0x5be08a)}, {'~', rgb(0xffffff)},
}};
// Used for any character that is neither blank nor in kPalette, including the 'c' cells of the
// speech mark and the confetti.
constexpr face::PremulColor kOtherColor = rgb(0xff00dc);

} // namespace

// The span covers constant data that lives as long as the program, so callers may keep references
// and frame pointers from it.
std::span<const WispetAnim> anims() { return kAnims; }

// Works in two steps, word to animation name and name to table entry, so that several words can
// share one animation. It always returns an entry.
const WispetAnim& anim_for(std::string_view word) {
    const std::string w = face::normalize_word(word);
    std::string_view name = "idle";
    // The loop runs to the end, so if a word were listed twice the later entry would win.
    for (const auto& entry : kWords)
        if (entry.word == w) name = entry.anim;
    for (const auto& a : kAnims)
        if (a.name == name) return a;
    return kAnims.front();
}

// Looks for an animation by its own name, with two aliases, and does not consult kWords: "coding"
// gives null here though anim_for maps it to typing.
const WispetAnim* scene(std::string_view name) {
    const std::string word = face::normalize_word(name);
    // A view into the local string, or into a literal after an alias matched; word has to stay
    // alive until the search below is done.
    std::string_view wanted = word;
    if (word == "working") wanted = "typing";
    if (word == "battling") wanted = "battling_bugs";
    if (wanted.empty()) return nullptr;
    for (const auto& a : kAnims)
        if (a.name == wanted) return &a;
    return nullptr;
}

// Maps elapsed milliseconds to a frame and to the time left until the picture changes. For idle at
// t = 35'190 the remainder after three passes of 10'230 is 4'500, which lies in the second frame,
// ending at 5'100, so 600 ms are left.
FrameAt frame_at(const WispetAnim& anim, std::uint64_t t) {
    if (anim.frames.empty()) return {};
    // A frame without a listed duration takes the default. Zero becomes 1 ms, which keeps the
    // total above zero and so makes the modulo below valid.
    const auto duration = [&](std::size_t i) -> std::uint64_t {
        const std::uint32_t ms = i < anim.frame_ms.size() ? anim.frame_ms[i] : anim.default_ms;
        return ms == 0 ? 1 : ms;
    };
    // Summed in 64 bits, so adding up 32-bit durations does not wrap.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < anim.frames.size(); ++i) total += duration(i);
    if (anim.loops)
        t %= total;
    else if (t >= total)
        return {&anim.frames.back(), std::nullopt};
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < anim.frames.size(); ++i) {
        end += duration(i);
        // Strictly greater, so a moment on a boundary belongs to the frame that begins there, and
        // the time returned below is at least 1 ms.
        if (end > t) {
            // One looping frame would only be replaced by itself, so no redraw is announced.
            if (anim.loops && anim.frames.size() == 1) return {&anim.frames[i], std::nullopt};
            return {&anim.frames[i], std::chrono::milliseconds(end - t)};
        }
    }
    // The loop above always returns, since t is below the total by now; this only gives the
    // function a result on each path.
    return {&anim.frames.back(), std::nullopt};
}

std::optional<face::PremulColor> cell_color(char c) {
    // Blank cells paint nothing, so whatever was drawn earlier shows through. To erase something,
    // an overlay has to paint over it with a colour such as L.
    if (c == ' ' || c == '.') return std::nullopt;
    for (const auto& entry : kPalette)
        if (entry.c == c) return entry.color;
    return kOtherColor;
}

// x and y are the corner of the whole grid, not of these rows; dx and dy shift the rows in cells.
// cell_w and cell_h set the distance between squares, paint_w and paint_h their size, so squares
// can be larger than their spacing.
void draw_rows(face::Painter& painter, std::span<const std::string_view> rows, float x, float y, float cell_w,
               float cell_h, float paint_w, float paint_h, std::int32_t dx, std::int32_t dy) {
    for (std::size_t n = 0; n < rows.size(); ++n) {
        // Widened to 64 bits before adding, so a large offset cannot overflow and rows above or
        // below the grid are simply passed over.
        const std::int64_t row = std::int64_t{dy} + static_cast<std::int64_t>(n);
        if (row < 0 || row >= kSide) continue;
        std::int64_t column = dx;
        // Rows may differ in length. A short one ends early and leaves the cells to its right
        // untouched.
        for (std::size_t i = 0; i < rows[n].size(); ++i) {
            const char c = rows[n][i];
            // Columns count characters: a continuation byte is part of the one before.
            if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
            // Counted before the clipping and colour checks, because a clipped or blank character
            // still takes up its column.
            const std::int64_t at = column++;
            if (at < 0 || at >= kSide) continue;
            // The lead byte of a multi-byte character is not looked up in the palette; the
            // character becomes a single square in kOtherColor.
            const auto color = (static_cast<unsigned char>(c) & 0x80) ? std::optional(kOtherColor) : cell_color(c);
            if (!color) continue;
            const float left = x + static_cast<float>(at) * cell_w;
            const float top = y + static_cast<float>(row) * cell_h;
            painter.fill_rect({left, top, left + paint_w, top + paint_h}, *color);
        }
    }
}

void draw_frame(face::Painter& painter, const face::PaintRect& rect, const WispetFrame& frame) {
    // Cells need not be whole units. A rect 100 wide gives cells 2.5 apart, each painted ceil(2.5)
    // + 0.5 = 3.5 wide.
    const float cell_w = rect.width() / static_cast<float>(kSide);
    const float cell_h = rect.height() / static_cast<float>(kSide);
    // Written as a negated comparison so that NaN is rejected along with zero and negative sizes.
    if (!(cell_w > 0) || !(cell_h > 0)) return;
    // Cells overlap a little so no seams show between them.
    const float paint_w = std::ceil(cell_w) + 0.5f, paint_h = std::ceil(cell_h) + 0.5f;
    // The base goes first, since overlays replace parts of it by being painted later. Both use the
    // same grid corner and cell size, so overlay offsets count in the base picture's cells.
    draw_rows(painter, frame.rows, rect.left, rect.top, cell_w, cell_h, paint_w, paint_h, 0, 0);
    for (const auto& o : frame.overlays)
        draw_rows(painter, o.rows, rect.left, rect.top, cell_w, cell_h, paint_w, paint_h, o.dx, o.dy);
}

} // namespace tallowin::daemon::wispet
