#include "daemon/face/wispet.hpp"

#include "daemon/face/mood_word.hpp"

namespace tallowin::daemon::wispet {

namespace {

// Keys: k outline, h/H hood, f/F face, e eyes, w shine, p cheeks, b/B body,
// m/y emblem, l legs, o mouth, y/W sparks, c/C clouds and speech, K/n keyboard,
// g/G bug, r slash, R/U/V/M confetti.
constexpr std::array<std::string_view, 40> kStanding = {
    "        k                      k        ",
    "       khk                    khk       ",
    "       khhk                  khhk       ",
    "       khHhk     kkkkkk     khHhk       ",
    "       khHHhk kkkhhhhhhkkk khHHhk       ",
    "       khHHHhkhhhhhhhhhhhhkhHHHhk       ",
    "       khHHHhhhhhhhhhhhhhhhhHHHhk       ",
    "       khHHhHHHHHhhhhhhHHHHHhHHhk       ",
    "       khHhHHHHHHHhhhhHHHHHHHhHhk       ",
    "       khhhhHHHHHhhhhhhHHHHHhhhhk       ",
    "       khhhhhhhhffffffffhhhhhhhhk       ",
    "       khhhhhhffffffffffffhhhhhhk       ",
    "       khhhhhffffffffffffffhhhhhk       ",
    "       khhhhffffffffffffffffhhhhk       ",
    "       khhhhffweffffffffweffhhhhk       ",
    "       khhhhffeeffffffffeeffhhhhk       ",
    "       khhhhffeeffffffffeeffhhhhk       ",
    "       khhhhffffffffffffffffhhhhk       ",
    "        khhhffffffffffffffffhhhk        ",
    "        khhhppffffffffffffpphhhk        ",
    "         khhhffFFFFeeFFFFffhhhk         ",
    "          khhhFFFFFFFFFFFFhhhk          ",
    "           khhhhFFFFFFFFhhhhk           ",
    "          kbbbhhhhhhhhhhhhbbbk          ",
    "          kbbbbbbhhhhhhbbbbbbk          ",
    "         kbbbbbbbbbbbbbbbbbbbbk         ",
    "         kbbbbbbbbbmmbbbbbbbbbk         ",
    "         kbbbbbbbbmymmbbbbbbbbk         ",
    "         kbbbbbBBBBmmBBBBbbbbbk         ",
    "         kbbbBBBBBBBBBBBBBBbbbk         ",
    "         kbbBBBBBBBBBBBBBBBBbbk         ",
    "          kbBBBBBBBBBBBBBBBBbk          ",
    "          kbBBBBBBBBBBBBBBBBbk          ",
    "           kkBBBBBBBBBBBBBBkk           ",
    "             klllBBBBBBlllk             ",
    "             klllbbbbbblllk             ",
    "             klllkkkkkklllk             ",
    "             klllk    klllk             ",
    "              kkk      kkk              ",
    "                                        ",
};
// The breath: the same picture one row lower.
constexpr std::array<std::string_view, 40> kBreathing = {
    "                                        ",
    "        k                      k        ",
    "       khk                    khk       ",
    "       khhk                  khhk       ",
    "       khHhk     kkkkkk     khHhk       ",
    "       khHHhk kkkhhhhhhkkk khHHhk       ",
    "       khHHHhkhhhhhhhhhhhhkhHHHhk       ",
    "       khHHHhhhhhhhhhhhhhhhhHHHhk       ",
    "       khHHhHHHHHhhhhhhHHHHHhHHhk       ",
    "       khHhHHHHHHHhhhhHHHHHHHhHhk       ",
    "       khhhhHHHHHhhhhhhHHHHHhhhhk       ",
    "       khhhhhhhhffffffffhhhhhhhhk       ",
    "       khhhhhhffffffffffffhhhhhhk       ",
    "       khhhhhffffffffffffffhhhhhk       ",
    "       khhhhffffffffffffffffhhhhk       ",
    "       khhhhffweffffffffweffhhhhk       ",
    "       khhhhffeeffffffffeeffhhhhk       ",
    "       khhhhffeeffffffffeeffhhhhk       ",
    "       khhhhffffffffffffffffhhhhk       ",
    "        khhhffffffffffffffffhhhk        ",
    "        khhhppffffffffffffpphhhk        ",
    "         khhhffFFFFeeFFFFffhhhk         ",
    "          khhhFFFFFFFFFFFFhhhk          ",
    "           khhhhFFFFFFFFhhhhk           ",
    "          kbbbhhhhhhhhhhhhbbbk          ",
    "          kbbbbbbhhhhhhbbbbbbk          ",
    "         kbbbbbbbbbbbbbbbbbbbbk         ",
    "         kbbbbbbbbbmmbbbbbbbbbk         ",
    "         kbbbbbbbbmymmbbbbbbbbk         ",
    "         kbbbbbBBBBmmBBBBbbbbbk         ",
    "         kbbbBBBBBBBBBBBBBBbbbk         ",
    "         kbbBBBBBBBBBBBBBBBBbbk         ",
    "          kbBBBBBBBBBBBBBBBBbk          ",
    "          kbBBBBBBBBBBBBBBBBbk          ",
    "           kkBBBBBBBBBBBBBBkk           ",
    "             klllBBBBBBlllk             ",
    "             klllbbbbbblllk             ",
    "             klllkkkkkklllk             ",
    "             klllk    klllk             ",
    "              kkk      kkk              ",
};
constexpr std::array<std::string_view, 2> kBlinkEyes = {
    "ff        ff",
    "ff        ff",
};
constexpr std::array<std::string_view, 4> kAsideEyes = {
    " ew        ew",
    "f e       f e",
    "f e       f e",
    "ff        ff",
};
constexpr std::array<std::string_view, 2> kNarrowEyes = {
    "eef       ee e",
    "   e",
};
constexpr std::array<std::string_view, 9> kHappyFace = {
    " ff        ff",
    "",
    "effe      effe",
    "",
    "",
    "   e oooo e",
    "    eooooe",
    "     oooo",
    "     eeee",
};
constexpr std::array<std::string_view, 3> kMouthOpen = {
    "eeee",
    "eooe",
    "eeee",
};
constexpr std::array<std::string_view, 3> kMouthWide = {
    "eeeeee",
    "eooooe",
    "eeeeee",
};
constexpr std::array<std::string_view, 3> kSmallSpark = {
    " y ",
    "yWy",
    " y ",
};
constexpr std::array<std::string_view, 5> kBigSpark = {
    "  y  ",
    "  y  ",
    "yyWyy",
    "  y  ",
    "  y  ",
};
constexpr std::array<std::string_view, 3> kSmallCloud = {
    " CCC ",
    "CcccC",
    " CCC ",
};
constexpr std::array<std::string_view, 6> kLargeCloud = {
    "  CCCC  ",
    " CccccC ",
    "CccccccC",
    "CccccccC",
    " CccccC ",
    "  CCCC  ",
};
constexpr std::array<std::string_view, 5> kKeyboard = {
    "kkkkkkkkkkkkkkkkkkkk",
    "kKnKnKnKnKnKnKnKnKnk",
    "kKKKKKKKKKKKKKKKKKKk",
    "knKnKnKnKnKnKnKnKnKk",
    "kkkkkkkkkkkkkkkkkkkk",
};
constexpr std::array<std::string_view, 4> kPaw = {
    "kkk        kkk",
    "kffk      kffk",
    "kfffk    kfffk",
    " kkk      kkk ",
};
constexpr std::array<std::string_view, 5> kBug = {
    "  k k ",
    " kgggk",
    "kgGgGg",
    " kgggk",
    "  k k ",
};
constexpr std::array<std::string_view, 6> kSlash = {
    "     r",
    "    r ",
    "   rW ",
    "  rW  ",
    " r    ",
    "r     ",
};
constexpr std::array<std::string_view, 5> kBugPieces = {
    "g  y   g",
    " y   y  ",
    "  kg    ",
    "y  y  gk",
    "  g  y  ",
};
constexpr std::array<std::string_view, 3> kSpeechMark = {
    " cc",
    "c  ",
    " cc",
};
constexpr std::array<std::string_view, 3> kConfetti = {
    "R   y    U  M    V   R  y     U   M  V  ",
    "   V   M   R   U  y   V    M  R    y   U",
    " y   U    V   y    M   U  R    V  M    ",
};
constexpr std::array<WispetOverlay, 1> kIdleOverlays3 = {{{kBlinkEyes, 14, 14}}};
constexpr std::array<WispetFrame, 4> kIdleFrames = {{{kStanding, {}}, {kBreathing, {}}, {kStanding, {}}, {kStanding, kIdleOverlays3}}};
constexpr std::array<std::uint32_t, 4> kIdleDurations = {4200, 900, 5000, 130};
constexpr std::array<WispetOverlay, 2> kTypingOverlays0 = {{{kKeyboard, 10, 29}, {kPaw, 13, 22}}};
constexpr std::array<WispetOverlay, 2> kTypingOverlays1 = {{{kKeyboard, 10, 29}, {kPaw, 13, 21}}};
constexpr std::array<WispetOverlay, 2> kTypingOverlays2 = {{{kKeyboard, 10, 29}, {kPaw, 13, 20}}};
constexpr std::array<WispetOverlay, 3> kTypingOverlays3 = {{{kKeyboard, 10, 29}, {kPaw, 13, 18}, {kSmallSpark, 31, 25}}};
constexpr std::array<WispetFrame, 4> kTypingFrames = {{{kStanding, kTypingOverlays0}, {kStanding, kTypingOverlays1}, {kStanding, kTypingOverlays2}, {kStanding, kTypingOverlays3}}};
constexpr std::array<std::uint32_t, 4> kTypingDurations = {240, 200, 280, 680};
constexpr std::array<WispetOverlay, 2> kThinkingOverlays0 = {{{kAsideEyes, 14, 13}, {kSmallCloud, 32, 2}}};
constexpr std::array<WispetOverlay, 3> kThinkingOverlays1 = {{{kAsideEyes, 14, 13}, {kSmallCloud, 32, 2}, {kSmallSpark, 28, 6}}};
constexpr std::array<WispetOverlay, 2> kThinkingOverlays2 = {{{kAsideEyes, 14, 13}, {kLargeCloud, 31, 0}}};
constexpr std::array<WispetOverlay, 2> kThinkingOverlays3 = {{{kAsideEyes, 14, 13}, {kLargeCloud, 31, 0}}};
constexpr std::array<WispetFrame, 4> kThinkingFrames = {{{kStanding, kThinkingOverlays0}, {kStanding, kThinkingOverlays1}, {kStanding, kThinkingOverlays2}, {kStanding, kThinkingOverlays3}}};
constexpr std::array<std::uint32_t, 4> kThinkingDurations = {1500, 480, 1300, 900};
constexpr std::array<WispetOverlay, 1> kSpeakingOverlays1 = {{{kMouthOpen, 18, 19}}};
constexpr std::array<WispetOverlay, 2> kSpeakingOverlays2 = {{{kMouthWide, 17, 19}, {kSpeechMark, 32, 18}}};
constexpr std::array<WispetOverlay, 1> kSpeakingOverlays3 = {{{kMouthOpen, 18, 19}}};
constexpr std::array<WispetOverlay, 2> kSpeakingOverlays5 = {{{kMouthWide, 17, 19}, {kSpeechMark, 32, 19}}};
constexpr std::array<WispetFrame, 6> kSpeakingFrames = {{{kStanding, {}}, {kStanding, kSpeakingOverlays1}, {kStanding, kSpeakingOverlays2}, {kStanding, kSpeakingOverlays3}, {kStanding, {}}, {kStanding, kSpeakingOverlays5}}};
constexpr std::array<std::uint32_t, 6> kSpeakingDurations = {150, 130, 210, 130, 380, 190};
constexpr std::array<WispetOverlay, 1> kBattlingBugsOverlays0 = {{{kBug, 33, 34}}};
constexpr std::array<WispetOverlay, 2> kBattlingBugsOverlays1 = {{{kNarrowEyes, 13, 14}, {kBug, 29, 34}}};
constexpr std::array<WispetOverlay, 3> kBattlingBugsOverlays2 = {{{kNarrowEyes, 13, 14}, {kBug, 29, 34}, {kSlash, 29, 33}}};
constexpr std::array<WispetOverlay, 2> kBattlingBugsOverlays3 = {{{kBugPieces, 28, 34}, {kBigSpark, 30, 34}}};
constexpr std::array<WispetOverlay, 1> kBattlingBugsOverlays4 = {{{kSmallSpark, 31, 35}}};
constexpr std::array<WispetFrame, 6> kBattlingBugsFrames = {{{kStanding, kBattlingBugsOverlays0}, {kStanding, kBattlingBugsOverlays1}, {kStanding, kBattlingBugsOverlays2}, {kStanding, kBattlingBugsOverlays3}, {kStanding, kBattlingBugsOverlays4}, {kStanding, {}}}};
constexpr std::array<std::uint32_t, 6> kBattlingBugsDurations = {520, 300, 170, 240, 460, 900};
constexpr std::array<WispetOverlay, 1> kListeningOverlays0 = {{{kSmallSpark, 2, 7}}};
constexpr std::array<WispetOverlay, 1> kListeningOverlays1 = {{{kBigSpark, 1, 6}}};
constexpr std::array<WispetOverlay, 1> kListeningOverlays2 = {{{kSmallSpark, 2, 7}}};
constexpr std::array<WispetFrame, 4> kListeningFrames = {{{kStanding, kListeningOverlays0}, {kStanding, kListeningOverlays1}, {kStanding, kListeningOverlays2}, {kStanding, {}}}};
constexpr std::array<std::uint32_t, 4> kListeningDurations = {420, 360, 420, 2600};
constexpr std::array<WispetOverlay, 2> kCelebratingOverlays0 = {{{kHappyFace, 13, 14}, {kConfetti, 0, 2}}};
constexpr std::array<WispetOverlay, 4> kCelebratingOverlays1 = {{{kHappyFace, 13, 14}, {kConfetti, 0, 2}, {kSmallSpark, 2, 20}, {kSmallSpark, 35, 20}}};
constexpr std::array<WispetOverlay, 2> kCelebratingOverlays2 = {{{kHappyFace, 13, 14}, {kConfetti, 0, 3}}};
constexpr std::array<WispetOverlay, 4> kCelebratingOverlays3 = {{{kHappyFace, 13, 14}, {kConfetti, 0, 3}, {kBigSpark, 1, 19}, {kBigSpark, 34, 19}}};
constexpr std::array<WispetOverlay, 2> kCelebratingOverlays4 = {{{kHappyFace, 13, 14}, {kConfetti, 0, 4}}};
constexpr std::array<WispetOverlay, 4> kCelebratingOverlays5 = {{{kHappyFace, 13, 14}, {kConfetti, 0, 4}, {kSmallSpark, 2, 20}, {kSmallSpark, 35, 20}}};
constexpr std::array<WispetFrame, 6> kCelebratingFrames = {{{kStanding, kCelebratingOverlays0}, {kStanding, kCelebratingOverlays1}, {kStanding, kCelebratingOverlays2}, {kStanding, kCelebratingOverlays3}, {kStanding, kCelebratingOverlays4}, {kStanding, kCelebratingOverlays5}}};
constexpr std::array<std::uint32_t, 6> kCelebratingDurations = {220, 190, 260, 190, 240, 380};

constexpr std::array<WispetScene, 7> kScenes = {{
    {"idle", kIdleFrames, kIdleDurations},
    {"typing", kTypingFrames, kTypingDurations},
    {"thinking", kThinkingFrames, kThinkingDurations},
    {"speaking", kSpeakingFrames, kSpeakingDurations},
    {"battling_bugs", kBattlingBugsFrames, kBattlingBugsDurations},
    {"listening", kListeningFrames, kListeningDurations},
    {"celebrating", kCelebratingFrames, kCelebratingDurations},
}};

struct KeyColor {
    char key;
    face::PremulColor color;
};
constexpr std::array<KeyColor, 26> kColors = {{
    {'k', {26, 22, 38, 255}},    {'h', {90, 61, 138, 255}},   {'H', {123, 92, 192, 255}},
    {'f', {244, 230, 212, 255}}, {'F', {217, 196, 176, 255}}, {'e', {36, 28, 56, 255}},
    {'w', {255, 255, 255, 255}}, {'p', {242, 155, 176, 255}}, {'b', {63, 143, 176, 255}},
    {'B', {44, 102, 132, 255}},  {'m', {255, 201, 74, 255}},  {'l', {42, 34, 56, 255}},
    {'o', {168, 52, 72, 255}},   {'y', {255, 242, 122, 255}}, {'W', {255, 255, 255, 255}},
    {'c', {238, 242, 255, 255}}, {'C', {154, 163, 192, 255}}, {'K', {74, 79, 99, 255}},
    {'n', {170, 176, 200, 255}}, {'g', {92, 207, 92, 255}},   {'G', {46, 125, 50, 255}},
    {'r', {255, 90, 90, 255}},   {'R', {255, 90, 106, 255}},  {'U', {90, 168, 255, 255}},
    {'V', {108, 224, 138, 255}}, {'M', {224, 108, 224, 255}},
}};

} // namespace

std::span<const WispetScene> scenes() { return kScenes; }

const WispetScene* scene(std::string_view name) {
    const std::string word = face::normalize_word(name);
    std::string_view wanted = word;
    if (word == "working") wanted = "typing";
    if (word == "battling") wanted = "battling_bugs";
    if (wanted.empty()) return nullptr;
    for (const auto& s : kScenes)
        if (s.name == wanted) return &s;
    return nullptr;
}

std::optional<face::PremulColor> key_color(char key) {
    for (const auto& c : kColors)
        if (c.key == key) return c.color;
    return std::nullopt;
}

std::array<std::string, kSide> compose(const WispetFrame& frame) {
    std::array<std::string, kSide> out;
    for (std::size_t y = 0; y < kSide; ++y) {
        out[y] = y < frame.rows.size() ? std::string(frame.rows[y]) : std::string();
        out[y].resize(kSide, ' ');
    }
    for (const auto& overlay : frame.overlays)
        for (std::size_t dy = 0; dy < overlay.rows.size(); ++dy) {
            const std::size_t y = overlay.row + dy;
            if (y >= kSide) break;
            const auto& line = overlay.rows[dy];
            for (std::size_t dx = 0; dx < line.size() && overlay.column + dx < kSide; ++dx)
                if (line[dx] != ' ') out[y][overlay.column + dx] = line[dx];
        }
    return out;
}

} // namespace tallowin::daemon::wispet
