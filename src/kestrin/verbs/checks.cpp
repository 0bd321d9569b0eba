/*
 * Turns a verb and its JSON details into a typed `HostRequest`, or into a sentence saying why it
 * can't be. `check_request` limits the size, parses the details and hands the object to the verb's
 * own check, which fetches each argument and runs it through the text or folder rules. Those rules
 * share `scan` for counting and for spotting unwanted characters. The first failure ends the check
 * and its sentence is passed up unchanged. Nothing is typed, opened or copied here.
 */
#include "kestrin/verbs/checks.hpp"

#include "kestrin/verbs/catalog.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/helpers.hpp"

#include <fmt/format.h>

namespace tallowin::kestrin_verbs {
namespace {

namespace fs = std::filesystem;
using verbs::hides_text;
using verbs::is_control;

const char* const kTypedControl =
    "text typed into a shell can't hold a line break or a control character; you press Enter yourself";
const char* const kHiding = "that text holds characters that hide what it says";
const char* const kBadFolder = "that isn't a folder tallowin can open";

// What one pass over a text found.
struct Scan {
    std::size_t chars = 0;
    bool control = false; // tab and line feed excepted when asked
    bool hiding = false;
};

// Reads to the end even after a finding, so `chars` is the full count, in decoded characters
// rather than bytes.
Scan scan(std::string_view text, bool allow_tab_and_lf = false) {
    Scan s;
    for (std::size_t at = 0; at < text.size(); ++s.chars) {
        const auto ch = base::decode_utf8(text, at);
        at += ch.length;
        if (is_control(ch.cp)) s.control |= !(allow_tab_and_lf && (ch.cp == '\t' || ch.cp == '\n'));
        else s.hiding |= hides_text(ch.cp);
    }
    return s;
}

// Both slashes count on every platform, so "//", "\\" and a mix of the two are treated alike.
bool separator(char c) { return c == '/' || c == '\\'; }

// Absent and null are both missing.
const base::json::Value* argument(const base::json::Value& details, std::string_view key) {
    const base::json::Value* v = details.find(key);
    return v && !v->is_null() ? v : nullptr;
}

// Three outcomes: a missing argument is an empty optional, text is its value, and any other type
// is an error. {"cwd": null} therefore equals {}, while {"cwd": 5} gives "cwd must be text".
Checked<std::optional<std::string>> text_argument(const base::json::Value& details, std::string_view key) {
    const base::json::Value* v = argument(details, key);
    if (!v) return std::nullopt;
    if (const std::string* s = v->as_string()) return *s;
    return std::unexpected(fmt::format("{} must be text", key));
}

// A plain non-negative integer as written: no sign, fraction or exponent
// (JSON has no "+", the one sign the decimal reader takes).
std::optional<std::uint64_t> plain_id(const base::json::Value& v, std::string_view source) {
    // The number is read again from its written digits, so a large id isn't rounded. `source` must
    // be the very text that was parsed, and the end offset is the last digit itself: in {"id":42}
    // the digits sit at 6 and 7, hence the + 1.
    if (!v.is_number() || v.end_offset() >= source.size() || v.begin_offset() > v.end_offset()) return std::nullopt;
    return base::parse_decimal(source.substr(v.begin_offset(), v.end_offset() - v.begin_offset() + 1));
}

Checked<HostRequest> check_shell_open(const base::json::Value& details) {
    ShellOpen open;
    auto cwd = text_argument(details, "cwd");
    if (!cwd) return std::unexpected(std::move(cwd.error()));
    // A blank folder counts as none given, as a blank command does below. Trimming serves only
    // this test: a command keeps its outer spaces when it is passed on.
    if (*cwd && !base::trim(**cwd).empty()) {
        auto folder = check_folder(**cwd);
        if (!folder) return std::unexpected(std::move(folder.error()));
        open.cwd = std::move(*folder);
    }
    auto command = text_argument(details, "command");
    if (!command) return std::unexpected(std::move(command.error()));
    if (*command && !base::trim(**command).empty()) {
        auto typed = check_typed_text(**command);
        if (!typed) return std::unexpected(std::move(typed.error()));
        open.command = std::move(*typed);
    }
    return open;
}

Checked<HostRequest> check_shell_type(const base::json::Value& details) {
    auto text = text_argument(details, "text");
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::unexpected(arg_help::type_what());
    // Only truly empty text is refused; spaces alone may be typed here, unlike a blank command in
    // `check_shell_open`, which is dropped.
    if ((*text)->empty()) return std::unexpected("there's nothing to type");
    auto typed = check_typed_text(**text);
    if (!typed) return std::unexpected(std::move(typed.error()));
    return ShellType{std::move(*typed)};
}

Checked<HostRequest> check_clipboard_write(const base::json::Value& details) {
    auto text = text_argument(details, "text");
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::unexpected(arg_help::clipboard_what());
    auto clip = check_clipboard_text(**text);
    if (!clip) return std::unexpected(std::move(clip.error()));
    return ClipboardWrite{std::move(*clip)};
}

} // namespace

namespace arg_help {
std::string type_what() { return "say what to type, as text"; }
std::string clipboard_what() { return "say what to put on the clipboard, as text"; }
std::string which_tile() { return "say which tile, by the id the tile list gave"; }
std::string no_home() { return "there's no home folder to start from"; }
} // namespace arg_help

Checked<HostRequest> check_request(std::string_view verb, std::string_view details) {
    // Before anything is read, so an oversized request costs nothing more.
    if (details.size() > kMaxDetailsBytes) return std::unexpected("that request is too big");
    // The offsets in the parsed values count from the start of `trimmed`, so `plain_id` below has
    // to get this view and not `details`.
    const std::string_view trimmed = base::trim(details);
    // Blank details stand for an empty object: `shell.open` works without any, and the other verbs
    // answer with their own sentence about what is missing.
    base::json::Value args = base::json::Value::object();
    if (!trimmed.empty()) {
        auto parsed = base::json::parse(trimmed);
        if (!parsed) return std::unexpected("its details aren't JSON");
        if (!parsed->is_object()) return std::unexpected("its details must be a JSON object");
        args = std::move(*parsed);
    }
    if (verb == "shell.open") return check_shell_open(args);
    if (verb == "shell.type") return check_shell_type(args);
    if (verb == "clipboard.write") return check_clipboard_write(args);
    if (verb == "tile.focus") {
        const base::json::Value* id = argument(args, "id");
        // A missing id, a null one and one that isn't a plain number all end in the same sentence.
        const auto plain = id ? plain_id(*id, trimmed) : std::nullopt;
        if (!plain) return std::unexpected(arg_help::which_tile());
        return TileFocus{*plain};
    }
    return std::unexpected(verbs::catalog(fmt::format("{}:{}", verbs::kSurface, verb)).text);
}

// Text is refused, never repaired, so what comes back is exactly what was asked for. When several
// rules are broken, the order here picks the sentence.
Checked<std::string> check_typed_text(std::string_view text) {
    const Scan s = scan(text);
    if (s.control) return std::unexpected(kTypedControl);
    if (s.hiding) return std::unexpected(kHiding);
    if (s.chars > kMaxTypedChars) return std::unexpected(fmt::format("that's more than {} characters to type", kMaxTypedChars));
    return std::string(text);
}

Checked<std::string> check_clipboard_text(std::string_view text) {
    if (text.empty()) return std::unexpected("there's nothing to put on the clipboard");
    std::string out;
    out.reserve(text.size());
    // Makes every line ending a single line feed: "a\r\nb\rc" becomes "a\nb\nc". In "\r\n" the
    // first character is dropped and the second copied on the next round. This has to precede the
    // scan, which would count a carriage return as a control character, and the length is measured
    // on the result.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') out += text[i];
        else if (i + 1 >= text.size() || text[i + 1] != '\n') out += '\n';
    }
    const Scan s = scan(out, true);
    if (s.control) return std::unexpected("that text holds control characters");
    if (s.hiding) return std::unexpected(kHiding);
    if (s.chars > kMaxClipboardChars) return std::unexpected(fmt::format("that's more than {} characters", kMaxClipboardChars));
    return out;
}

// Judges the text alone and doesn't look at the disk, so a folder that passes may not exist.
// Climbing is judged by whole names: "a/../b" is refused, but a name like "a..b" passes.
Checked<fs::path> check_folder(std::string_view text, HomeLookup home) {
    const std::string_view folder = base::trim(text);
    const Scan s = scan(folder);
    if (s.chars > kMaxFolderChars || s.control || s.hiding) return std::unexpected(kBadFolder);
    // Network shares and device paths.
    if (folder.size() >= 2 && separator(folder[0]) && separator(folder[1]))
        return std::unexpected("that isn't a folder on this computer");
    fs::path path;
    // Only "~" alone or before a separator means home. "~other/x" isn't expanded and fails below,
    // as it has no root directory.
    if (folder == "~" || (folder.size() >= 2 && folder[0] == '~' && separator(folder[1]))) {
        const auto found = home ? home() : platform::home_env();
        if (!found || found->empty()) return std::unexpected(arg_help::no_home());
        // All leading separators must go, because joining a path that starts at the root would
        // replace the home folder: "~//etc" would become "/etc". With the home "/home/u", "~/work"
        // gives "/home/u/work".
        std::string_view rest = folder.substr(1);
        while (!rest.empty() && separator(rest.front())) rest.remove_prefix(1);
        path = rest.empty() ? *found : *found / rest;
    } else {
        path = fs::path(folder);
    }
    // Tested on the finished path, so a home folder that isn't a full path is refused too, just as
    // "work/x" is.
    if (!path.has_root_directory()) return std::unexpected("the folder must be a full path, starting with / or ~");
    // Either separator counts here: a name holding "\.." is refused as well.
    for (const std::string_view part : base::split(path.native(), '/'))
        for (const std::string_view piece : base::split(part, '\\'))
            if (piece == "..") return std::unexpected("the folder can't climb out with ..");
    return path;
}

} // namespace tallowin::kestrin_verbs
