/*
 * Reads colours and palette rows from text, links lighter and darker twins, and finds entries by
 * key, by name or by nearness. Rows pass through parse_palette_entry and Rgb::parse into entries,
 * from which reindex derives the key lookup and the twin tables. After any change to entries,
 * reindex must run again, or those tables describe the old rows. The built-in palettes take the
 * same path from an embedded text that is parsed once and then copied out on request.
 */
#include "mosaikon/palette.hpp"

#include "mosaikon/text.hpp"

#include <cmath>
#include <fmt/format.h>
#include <mutex>

namespace mosaikon {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A two-character unsigned hexadecimal number; a leading '+' is allowed.
std::optional<std::uint8_t> hex_pair(std::string_view p) {
    // Both characters are read without a length check, so callers must pass exactly two. Here "+a"
    // gives 10.
    if (p[0] == '+') {
        int d = hex_digit(p[1]);
        if (d < 0) return std::nullopt;
        return static_cast<std::uint8_t>(d);
    }
    int a = hex_digit(p[0]), b = hex_digit(p[1]);
    if (a < 0 || b < 0) return std::nullopt;
    return static_cast<std::uint8_t>(a * 16 + b);
}

} // namespace

// Accepts three or six hex digits after trimming, with any number of leading '#' signs or none.
// Everything else gives nullopt.
std::optional<Rgb> Rgb::parse(std::string_view t) {
    t = text::trim(t);
    while (!t.empty() && t[0] == '#') t.remove_prefix(1);
    // From here on one byte is one character, so the sizes below really count digits.
    for (char c : t)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (t.size() == 3) {
        std::array<std::uint8_t, 3> v{};
        for (std::size_t i = 0; i < 3; ++i) {
            int d = hex_digit(t[i]);
            if (d < 0) return std::nullopt;
            // Multiplying by 17 doubles the digit: 8 becomes 136, which is 0x88, and f becomes
            // 255.
            v[i] = static_cast<std::uint8_t>(d * 17);
        }
        return Rgb{v[0], v[1], v[2]};
    }
    if (t.size() == 6) {
        auto r = hex_pair(t.substr(0, 2)), g = hex_pair(t.substr(2, 2)), b = hex_pair(t.substr(4, 2));
        if (!r || !g || !b) return std::nullopt;
        return Rgb{*r, *g, *b};
    }
    return std::nullopt;
}

std::string Rgb::text() const { return fmt::format("#{:02x}{:02x}{:02x}", r, g, b); }

// Weights the stored channel values directly, without undoing the sRGB curve, and returns 0 for
// black up to about 1 for white. Pure green gives 0.7152. It serves to rank colours by brightness;
// nearest uses Oklab instead.
float Rgb::luminance() const {
    float l = (0.7152f * static_cast<float>(g) + 0.2126f * static_cast<float>(r)) +
              0.0722f * static_cast<float>(b);
    return l / 255.0f;
}

// A row is a key, a colour and an optional name of several words. Any defect in the key or colour
// gives nullopt without saying which part was wrong.
std::optional<PaletteEntry> parse_palette_entry(std::string_view line) {
    auto w = text::words(line);
    if (w.size() < 2) return std::nullopt;
    auto kd = text::decode_at(w[0], 0);
    // The key must be a single character, which may take several bytes: the first decoded
    // character has to fill the whole word.
    if (kd.len != w[0].size()) return std::nullopt;
    // This also keeps '.' from becoming a key, since the legend uses it for transparent.
    if (!text::is_alpha(kd.ch) && !text::is_digit(kd.ch)) return std::nullopt;
    auto color = Rgb::parse(w[1]);
    if (!color) return std::nullopt;
    std::string name;
    for (std::size_t i = 2; i < w.size(); ++i) {
        // A '#' after the colour starts a trailing remark. The colour itself is the second word
        // and is never tested here.
        if (w[i][0] == '#') break;
        if (!name.empty()) name += ' ';
        name += w[i];
    }
    if (name.empty()) name = std::string(w[0]);
    return PaletteEntry{std::move(name), kd.ch, *color};
}

Palette::Palette(std::string name_, std::vector<PaletteEntry> entries_)
    : name(std::move(name_)), entries(std::move(entries_)) {
    reindex();
}

// Rebuilds the lookup and twin tables from scratch, so it can be called repeatedly. When a key
// occurs twice, the later entry wins in both lookups.
void Palette::reindex() {
    // The casts to 8-bit indexes below rely on this cap; surplus entries are dropped.
    if (entries.size() > kMaxPaletteEntries) entries.resize(kMaxPaletteEntries);
    m_ascii.fill(kTransparent);
    m_wide.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        char32_t k = entries[i].key;
        auto idx = static_cast<std::uint8_t>(i);
        if (k < 128) {
            m_ascii[k] = idx;
        } else {
            bool found = false;
            for (auto& [wk, wi] : m_wide)
                if (wk == k) wi = idx, found = true;
            if (!found) m_wide.emplace_back(k, idx);
        }
    }
    darker.assign(entries.size(), std::nullopt);
    brighter.assign(entries.size(), std::nullopt);
    // Twins are the two cases of one letter, but luminance decides which is the darker, not the
    // case. In sweetie, `c` is brighter than `C`. Both directions are written at once, and equal
    // luminance leaves the two unlinked.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        char32_t k = entries[i].key;
        if (!text::is_alpha(k)) continue;
        auto u = index_of(text::ascii_swap_case(k));
        if (!u) continue;
        float li = entries[i].color.luminance(), lu = entries[*u].color.luminance();
        auto self = static_cast<std::uint8_t>(i);
        if (li < lu) {
            brighter[i] = *u;
            darker[*u] = self;
        } else if (li > lu) {
            darker[i] = *u;
            brighter[*u] = self;
        }
    }
}

// A plain scan over the list that reindex fills with the keys from 128 up.
std::optional<std::uint8_t> Palette::index_of_wide(char32_t key) const {
    for (const auto& [k, i] : m_wide)
        if (k == key) return i;
    return std::nullopt;
}

// Prints each twin pair once, from its darker half, and every other key alone. In aurora, `r`
// named red-dark and its twin `R` come out as "r/R=red".
std::string Palette::legend() const {
    std::vector<char32_t> written;
    auto is_written = [&](char32_t k) {
        for (char32_t w : written)
            if (w == k) return true;
        return false;
    };
    std::string out = ".=transparent";
    for (const auto& entry : entries) {
        if (is_written(entry.key)) continue;
        // Looking the key up again means a repeated key is described by the entry that wins the
        // lookup, not by the one the loop stands on.
        auto idx = index_of(entry.key);
        if (!idx) continue;
        const auto& e = entries[*idx];
        if (auto twin = brighter[*idx]) {
            // Cuts the name at the first space or hyphen so it fits both halves; without one, the
            // whole name is kept.
            auto cut = e.name.find_first_of(" -");
            out += "  " + text::encode(e.key) + "/" + text::encode(entries[*twin].key) + "=" +
                   e.name.substr(0, cut);
            written.push_back(e.key);
            written.push_back(entries[*twin].key);
        } else if (darker[*idx]) {
            // The brighter half waits for its darker twin. In sweetie, `g` comes first and is
            // passed over, then `G` prints "G/g=green".
            continue;
        } else {
            out += "  " + text::encode(e.key) + "=" + e.name;
            written.push_back(e.key);
        }
    }
    return out;
}

std::string Palette::keys_text() const {
    std::string out;
    for (const auto& e : entries) text::append_utf8(out, e.key);
    return out;
}

std::string Palette::key_text(std::uint8_t index) const {
    if (index < entries.size()) return text::encode(entries[index].key);
    return "?";
}

// Offers up to three replacements for a key: first the same letter in the other case, then entries
// whose name starts with it. For `b` in pico8 that gives `B`, then `k` for black.
std::vector<char32_t> Palette::suggest_keys(char32_t c) const {
    std::vector<char32_t> out;
    if (text::is_alpha(c)) {
        char32_t other = text::ascii_swap_case(c);
        if (index_of(other)) out.push_back(other);
    }
    // Only the typed key is lowered, so a name that starts with a capital is never matched.
    char32_t lead = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    for (const auto& e : entries) {
        if (e.name.empty() || text::first_char(e.name) != lead) continue;
        bool dup = false;
        for (char32_t k : out) dup |= k == e.key;
        if (!dup) out.push_back(e.key);
    }
    if (out.size() > 3) out.resize(3);
    return out;
}

// Compares squared Oklab distances, which rank the same as true distances without a root. The
// first entry sets the bar and a tie keeps the earlier one; an empty palette gives nullopt.
std::optional<std::uint8_t> Palette::nearest(Rgb c) const {
    if (entries.empty()) return std::nullopt;
    if (entries.size() == 1) return 0;
    auto target = color::oklab(c);
    std::uint8_t best = 0;
    float best_d = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto e = color::oklab(entries[i].color);
        float dl = e.l - target.l, da = e.a - target.a, db = e.b - target.b;
        float d = dl * dl + da * da + db * db;
        if (i == 0 || d < best_d) best = static_cast<std::uint8_t>(i), best_d = d;
    }
    return best;
}

namespace color {
// Undoes the sRGB curve, mixes the channels into cone responses, takes cube roots and mixes again.
// The order matters: the matrices hold only for linear light before the roots.
Lab oklab(Rgb c) {
    auto lin = [](std::uint8_t v) {
        float x = static_cast<float>(v) / 255.0f;
        return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
    };
    float r = lin(c.r), g = lin(c.g), b = lin(c.b);
    float l = 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b;
    float m = 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b;
    float s = 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b;
    l = std::cbrt(l), m = std::cbrt(m), s = std::cbrt(s);
    return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
            1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
            0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}
} // namespace color

namespace palette {

namespace {

// The built-in palettes in the palette-row syntax; read once on first use.
constexpr std::string_view kBuiltinText = R"(
# aurora: ten hue pairs, then six paler tint pairs
palette aurora
k #0b0a12 black
K #4a4a63 gray
w #c7cbdd silver
W #ffffff white
r #a02c3c red-dark
R #ff4d6a red
o #b35c1e orange-dark
O #ff9b3d orange
y #c9a227 yellow-dark
Y #ffe14d yellow
g #2e7d4f green-dark
G #4ce07a green
c #1f7a8c cyan-dark
C #5be0ff cyan
b #2b4c9b blue-dark
B #4d8cff blue
m #7a2f8f magenta-dark
M #e06ce0 magenta
n #6b4630 nut-dark
N #c08552 nut
s #5a9ed8 sky-deep
S #96c6f7 sky
p #e87ba8 pink-deep
P #f7b3d0 pink
j #57c79a jade-deep
J #9ceac4 jade
l #9a7ed8 lilac-deep
L #c6a9f2 lilac
a #f09880 apricot-deep
A #fac3b0 apricot
v #dfc472 vanilla-deep
V #f6ecc0 vanilla

# pico8: the sixteen fantasy-console colours with mnemonic keys
palette pico8
k #000000 black
d #1d2b53 denim
m #7e2553 magenta-dark
g #008751 green-dark
n #ab5236 nut
K #5f574f gray
w #c2c3c7 silver
W #fff1e8 white
R #ff004d red
O #ffa300 orange
Y #ffec27 yellow
G #00e436 green
B #29adff blue
i #83769c indigo
P #ff77a8 pink
t #ffccaa tan

palette sweetie
k #1a1c2c black
m #5d275d magenta-dark
r #b13e53 red-dark
O #ef7d57 orange
Y #ffcd75 yellow
g #a7f070 green-light
G #38b764 green
e #257179 emerald
b #29366f blue-dark
B #3b5dc9 blue
C #41a6f6 cyan
c #73eff7 cyan-light
W #f4f4f4 white
w #94b0c2 silver
K #566c86 gray
D #333c57 dusk

palette gameboy
k #0f380f black
g #306230 green-dark
G #8bac0f green
W #9bbc0f white

palette grays
k #000000 black
a #242424 gray-1
b #494949 gray-2
c #6d6d6d gray-3
d #929292 gray-4
e #b6b6b6 gray-5
f #dbdbdb gray-6
W #ffffff white
)";

// Collects rows until the next `palette` header, then turns them into a Palette, whose constructor
// builds the tables.
std::vector<Palette> read_builtin() {
    std::vector<Palette> out;
    std::optional<std::string> name;
    std::vector<PaletteEntry> rows;
    auto finish = [&] {
        // At the first header there is no name yet, so nothing is emitted. The rows are cleared
        // afterwards because a moved-from vector has no guaranteed content.
        if (name) out.emplace_back(std::move(*name), std::move(rows));
        rows.clear();
    };
    std::string_view rest = kBuiltinText;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        auto line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        line = text::trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.starts_with("palette ")) {
            finish();
            name = std::string(text::trim(line.substr(8)));
            continue;
        }
        // A row that doesn't parse is dropped silently, so a slip in the text above shows up only
        // as a missing colour.
        if (auto e = parse_palette_entry(line)) rows.push_back(std::move(*e));
    }
    // The last palette has no header after it, so it has to be flushed here.
    finish();
    return out;
}

// Returns a copy the caller may change freely. An unknown name gives a palette with no entries, so
// the names used below must match the headers in the text.
Palette named(std::string_view name) {
    for (const auto& p : builtin())
        if (p.name == name) return p;
    return Palette(std::string(name), {});
}

} // namespace

const std::vector<Palette>& builtin() {
    // A local static is initialised once, even when several threads arrive together, and the
    // returned reference stays valid until the program ends.
    static const std::vector<Palette> table = read_builtin();
    return table;
}

Palette aurora() { return named("aurora"); }
Palette pico8() { return named("pico8"); }
Palette sweetie() { return named("sweetie"); }
Palette gameboy() { return named("gameboy"); }
Palette grays() { return named("grays"); }

// Matches exactly, without the trimming, lowering or aliases that by_name applies.
bool is_builtin_name(std::string_view name) {
    for (auto n : kBuiltinNames)
        if (n == name) return true;
    return false;
}

// Tolerates case and surrounding space, so " PICO-8 " finds pico8.
std::optional<Palette> by_name(std::string_view name) {
    auto n = text::ascii_lower(text::trim(name));
    if (n == "aurora" || n == "default") return aurora();
    if (n == "pico8" || n == "pico-8") return pico8();
    if (n == "sweetie" || n == "sweetie16") return sweetie();
    if (n == "gameboy" || n == "gb") return gameboy();
    if (n == "grays" || n == "greys" || n == "grayscale") return grays();
    return std::nullopt;
}

// Always returns a usable palette: an unknown name adds an E005 error to issues and falls back to
// aurora. Callers can notice the failure only through issues.
Palette resolve(std::string_view name, SourceSpan span, Issues& issues) {
    if (auto p = by_name(name)) return std::move(*p);
    std::string names;
    for (auto n : kBuiltinNames) {
        if (!names.empty()) names += ", ";
        names += n;
    }
    issues.push_back(make_issue(
        LintCode::E005, Severity::Error, span, fmt::format("no builtin palette named '{}'", name),
        fmt::format("use one of: {} — or declare colors inline with a bare `palette` line followed "
                    "by `<key> #rrggbb <name>` rows",
                    names)));
    return aurora();
}

} // namespace palette

} // namespace mosaikon
