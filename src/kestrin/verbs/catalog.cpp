/*
 * Looks host calls up in one table and cleans text character by character. `walk_grants` decides
 * through `catalog`, so a call can be granted only if the table has a sentence for it. Nothing is
 * kept between calls.
 */
#include "kestrin/verbs/catalog.hpp"

#include "agents/activity/text.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

namespace tallowin::verbs {

// The size is part of the type, here and in the header, so a new verb changes both. A verb also
// needs a branch in `answer` or `check_request` to do anything.
const std::array<HostVerb, 9> kHostVerbs{{
    {"tiles.list",
     "sees which tiles are open — their names and folders, and which one you're in. Never what's in them"},
    {"agents.list",
     "sees which agents are running and whether they're working or waiting on you. Never what you or they wrote"},
    {"activity.recent", "sees a line for each thing your agents did lately, like the commands they ran and the files "
                        "they changed. Never your prompts or their replies"},
    {"meters.read", "reads the meters — processor, memory, disk and network — while you have them on"},
    {"theme.read", "reads tallowin's colors, to match them"},
    {"shell.open", "opens a new shell tile in a folder, each time after you say yes — anything it types there waits "
                   "for you to press Enter"},
    {"shell.type", "types into the shell you were last in, each time after you say yes — never pressing Enter for you"},
    {"clipboard.write", "puts text on your clipboard, each time after you say yes"},
    {"tile.focus", "moves the keyboard to another tile, each time after you say yes"},
}};

// Splits at the first colon, so "a:b:c" is surface "a" and verb "b:c". `known` is true only for an
// exact match of both parts; each failure has its own wording.
VerbLookup catalog(std::string_view host_call) {
    const std::size_t colon = host_call.find(':');
    if (colon == std::string_view::npos) return {"an unnamed request tallowin can't answer", false};
    const std::string_view surface = host_call.substr(0, colon);
    const std::string_view verb = host_call.substr(colon + 1);
    if (surface != kSurface) return {fmt::format("asks {} to {} — not available in tallowin yet", surface, verb), false};
    for (const HostVerb& v : kHostVerbs)
        if (v.name == verb) return {std::string(v.sentence), true};
    return {"asks tallowin for something it doesn't have", false};
}

std::string without_hiding(std::string_view text, bool controls_as_spaces) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // Decodes whole characters, as the hiding ones take several bytes. A U+FFFD of length 1
        // stands for a bad byte and is written out as the real character; a U+FFFD already in the
        // text is three bytes long and is copied further down.
        const auto ch = base::decode_utf8(text, at);
        if (is_control(ch.cp)) {
            if (controls_as_spaces) out += ' ';
        } else if (ch.length == 1 && ch.cp == 0xFFFD) {
            base::append_utf8(out, ch.cp);
        } else if (!hides_text(ch.cp)) {
            out.append(text.substr(at, ch.length));
        }
        at += ch.length;
    }
    return out;
}

std::string clean_text(std::string_view text, std::size_t max_chars) { return activity::clip_line(text, max_chars); }

} // namespace tallowin::verbs

namespace tallowin::kestrin_verbs {

std::set<std::string> walk_grants(const std::set<std::string>& host_calls) {
    std::set<std::string> granted;
    for (const std::string& name : host_calls)
        if (verbs::catalog(name).known) granted.insert(name);
    return granted;
}

} // namespace tallowin::kestrin_verbs
