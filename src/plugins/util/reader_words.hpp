#pragma once
// The JSON reader's complaints ("invalid type: string \"x\", expected a
// sequence in `items` at line 1 column 9") said in words a user reads, for
// every place that tells someone why a reply did not read.

#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::util {

// What a reader that refuses a blank key says it wanted; said as "it has no `{field}`".
inline constexpr std::string_view kKeyExpected = "a key";

// One complaint taken apart: the field's path ("" for the whole value), what
// the reader found and what it wanted, each in its own words.
struct ReaderComplaint {
    std::string field;
    std::string found;
    std::string wanted;
};

// The parts of an "invalid type" or "invalid value" complaint; none for any other.
[[nodiscard]] std::optional<ReaderComplaint> read_complaint(std::string_view error);

// What the reader found, in words: "`5`", "the text \"x\"", "an object", "a list", "null".
[[nodiscard]] std::string found_in_words(std::string_view found);

// What the reader wanted, in words: "a whole number of 0 or more", "text", "a list", "an object".
[[nodiscard]] std::string wanted_in_words(std::string_view wanted);

// Why a reply did not read, in words and without the reply itself:
// "`items` is the text \"x\" where a list belongs", "it has no `content`",
// "it is not JSON".
[[nodiscard]] std::string unreadable_reason(std::string_view error);

} // namespace tallowin::plugins::util
