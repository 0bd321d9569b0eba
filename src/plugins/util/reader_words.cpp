/*
 * Turns a JSON reader's error text into a short cause by matching the fixed phrases it is built
 * from. The position tail is cut first and the field's path second, because the path is recognised
 * by a backquote at the very end. Type and value complaints go through read_complaint, and their
 * found and wanted halves are reworded separately. Other kinds are tried in turn by their opening
 * words, and text that matches none is reported as not being JSON. The helpers pass views into the
 * caller's text; the results are copies.
 */
#include "plugins/util/reader_words.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tallowin::plugins::util {
namespace {

constexpr std::size_t kFoundTextChars = 60;
constexpr std::string_view kFieldMark = " in `";

// The complaint without its " at line L column C" tail.
std::string_view complaint_without_position(std::string_view error) {
    // Searched from the end, so a quoted value that itself contains " at line " stays whole when
    // the real tail follows it.
    if (const auto at = error.rfind(" at line "); at != std::string_view::npos) return error.substr(0, at);
    return error;
}

// "… in `a.b`" split into the complaint and the field's path.
std::pair<std::string_view, std::string> split_complaint_field(std::string_view error) {
    const auto in = error.rfind(kFieldMark);
    // A backquote elsewhere is not enough: "missing field `id`" has no field path, while "missing
    // field `id` in `items`" splits into "missing field `id`" and "items".
    if (in == std::string_view::npos || !error.ends_with('`')) return {error, {}};
    // The last 1 is the closing backquote. For " in `a.b`" alone the length is 9 - 0 - 5 - 1 = 3,
    // which is "a.b".
    return {error.substr(0, in), std::string(error.substr(in + kFieldMark.size(), error.size() - in - kFieldMark.size() - 1))};
}

} // namespace

std::optional<ReaderComplaint> read_complaint(std::string_view error) {
    error = complaint_without_position(error);
    const bool typed = error.starts_with("invalid type: ") || error.starts_with("invalid value: ");
    if (!typed) return std::nullopt;
    auto [said, field] = split_complaint_field(error);
    const auto colon = said.find(": ");
    // The first ": " ends the kind and the last ", expected " starts the wanted part, so a quoted
    // value may contain either phrase. "invalid type: string "x", expected a sequence" gives
    // "string "x"" as found and "a sequence" as wanted; the 11 skips ", expected ".
    const auto comma = said.rfind(", expected ");
    if (comma == std::string_view::npos || comma < colon) return std::nullopt;
    return ReaderComplaint{std::move(field), std::string(said.substr(colon + 2, comma - colon - 2)),
                           std::string(said.substr(comma + 11))};
}

std::string found_in_words(std::string_view found) {
    if (found == "map") return "an object";
    if (found == "sequence") return "a list";
    if (found == "null" || found == "unit") return "null";
    // These carry their value in the text, so dropping the prefix is enough: "integer `5`" becomes
    // "`5`".
    for (std::string_view prefix : {"integer ", "floating point ", "boolean "})
        if (found.starts_with(prefix)) return std::string(found.substr(prefix.size()));
    if (found.starts_with("string ")) {
        const std::string_view quoted = found.substr(7);
        const std::string_view head = base::first_chars(quoted, kFoundTextChars);
        // Uncut text still ends with its own quote. Cut text has lost it, so one is added after
        // the ellipsis. The opening quote counts towards the 60 characters.
        return fmt::format("the text {}", head.size() == quoted.size() ? std::string(head) : std::string(head) + "…\"");
    }
    return std::string(found);
}

std::string wanted_in_words(std::string_view wanted) {
    using Words = std::pair<std::string_view, std::string_view>;
    static constexpr std::array kWords = {Words{"u64", "a whole number of 0 or more"},
                                          Words{"u32", "a whole number from 0 to 4294967295"},
                                          Words{"u16", "a whole number from 0 to 65535"},
                                          Words{"u8", "a whole number from 0 to 255"},
                                          Words{"i64", "a whole number"},
                                          Words{"i32", "a whole number from -2147483648 to 2147483647"},
                                          Words{"f64", "a number"},
                                          Words{"f32", "a number"},
                                          Words{"a string", "text"},
                                          Words{"a boolean", "true or false"},
                                          Words{"a sequence", "a list"},
                                          Words{"a map", "an object"},
                                          Words{"any value", "a value"}};
    // Whole-text matches come first; the prefix tests below take wanted texts that go on with a
    // name or a size. Anything unknown is returned as it came.
    for (const auto& [from, to] : kWords)
        if (wanted == from) return std::string(to);
    // Records are objects; enums are one of a few known words.
    if (wanted.starts_with("struct ") || wanted.starts_with("optional struct ")) return "an object";
    if (wanted.starts_with("enum ")) return "one of its known words";
    if (wanted.starts_with("tuple")) return "a list";
    return std::string(wanted);
}

std::string unreadable_reason(std::string_view error) {
    if (auto complaint = read_complaint(error)) {
        // A blank key is no key.
        if (complaint->wanted == kKeyExpected && !complaint->field.empty())
            return fmt::format("it has no `{}`", complaint->field);
        const std::string found = found_in_words(complaint->found);
        const std::string wanted = wanted_in_words(complaint->wanted);
        // An empty field means the whole reply has the wrong shape, so there is no name to give.
        if (complaint->field.empty()) return fmt::format("it is {} where {} belongs", found, wanted);
        return fmt::format("`{}` is {} where {} belongs", complaint->field, found, wanted);
    }
    // Reached by the other kinds of complaint, and by a type or value complaint without an ",
    // expected " part. The field is split off again here because read_complaint gave nothing back.
    auto [said, field] = split_complaint_field(complaint_without_position(error));
    const std::string where = field.empty() ? std::string() : fmt::format(" in `{}`", field);
    // The name keeps its backquotes from the reader's text: "missing field `id` in `items`"
    // becomes "it has no `id` in `items`".
    if (said.starts_with("missing field ")) return fmt::format("it has no {}{}", said.substr(14), where);
    if (said.starts_with("duplicate field ")) return fmt::format("it gives {} twice{}", said.substr(16), where);
    if (said.starts_with("unknown variant ")) {
        // The list of accepted words after the comma is left out. Without a comma the length is
        // still huge after subtracting 16, so the rest of the text is taken.
        const auto comma = said.find(", ");
        return fmt::format("{} is not a word it takes{}", said.substr(16, comma - 16), where);
    }
    // A list where a record belongs: the cause is its shape, not how many items it happened to hold.
    if (said.starts_with("invalid length ") &&
        (said.find(", expected struct ") != std::string_view::npos || said.ends_with("fewer elements in array")))
        return field.empty() ? std::string("it is a list where an object belongs")
                             : fmt::format("`{}` is a list where an object belongs", field);
    // Must stay below the record case above, which starts with the same words and would otherwise
    // end here.
    if (said.starts_with("invalid length ")) return fmt::format("a list{} has the wrong number of items", where);
    // The reader's own words for what stopped it, said as the cause.
    if (said.starts_with("number out of range")) return "it holds a number too large to read";
    if (said.starts_with("recursion limit exceeded")) return "it is nested deeper than tallowin reads";
    if (said.starts_with("EOF while parsing")) return "it was cut short";
    return "it is not JSON";
}

} // namespace tallowin::plugins::util
