/*
 * Pins down how arguments held in a JSON value are read as strings, whole numbers, booleans,
 * choices, UUIDs and lists, along with the exact sentence for each refusal. Most cases wrap one
 * value under the key "k" with with_k, or parse a small JSON text, and compare either the
 * dereferenced result or the message from error_of. The optional readers are expected to treat an
 * absent key as nothing or as the fallback, while the required ones name it as missing. A value of
 * the wrong kind is refused with the key and the kind it got.
 */
#include "plugins/util/args.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace util = tallowin::plugins::util;
namespace args = tallowin::plugins::util::args;
using base::json::Value;

namespace {

// {"k": value}
Value with_k(Value value) {
    Value object = Value::object();
    object.set("k", std::move(value));
    return object;
}

// Dereferences without a check, so the text given must be valid JSON.
Value parsed(std::string_view json) { return *base::json::parse(json); }

// A success becomes "(no error)", so a refusal that did not happen shows up as a plain mismatch
// instead of a read of an error that is not there.
template <class T>
std::string error_of(const base::Result<T>& result) {
    return result ? "(no error)" : result.error().message;
}

} // namespace

TEST(Args, AnythingButAnObjectAndNullValuesReadAsAbsent) {
    // Arguments that are null, a list or a bare string must behave like an object whose "k" is
    // null.
    for (const Value& arguments : {Value(nullptr), parsed("[1,2]"), Value("k"), parsed(R"({"k":null})")}) {
        EXPECT_EQ(*args::opt_str(arguments, "k"), std::nullopt);
        // 20 is the fallback for an absent value and 50 the upper bound.
        EXPECT_EQ(*args::opt_u64(arguments, "k", 20, 50), 20u);
        EXPECT_EQ(*args::opt_bool(arguments, "k"), std::nullopt);
        EXPECT_TRUE(args::opt_list(arguments, "k")->empty());
        EXPECT_EQ(error_of(args::req_str(arguments, "k")), "missing `k`");
        EXPECT_EQ(error_of(args::req_uuid(arguments, "k")), "missing `k`");
    }
    EXPECT_EQ(*args::opt_str(parsed(R"({"K":"x"})"), "k"), std::nullopt) << "keys are case-sensitive";
}

TEST(Args, Strings) {
    // U+3000 is the ideographic space, so trimming has to cover more than ASCII blanks.
    EXPECT_EQ(*args::opt_str(with_k("  hi\u3000"), "k"), "hi");
    // Blank text counts as absent for the optional reader, while the required one below calls it
    // empty.
    EXPECT_EQ(*args::opt_str(with_k("   "), "k"), std::nullopt);
    EXPECT_EQ(error_of(args::opt_str(with_k(3), "k")), "`k` must be a string, got a number");
    EXPECT_EQ(error_of(args::req_str(with_k(Value::array()), "k")), "`k` must be a string, got a list");
    EXPECT_EQ(error_of(args::req_str(with_k(" \t"), "k")), "`k` is empty");
    // The raw reader keeps the blanks around a text, yet still refuses a text made of nothing
    // else.
    EXPECT_EQ(*args::req_raw_str(with_k("  body \n"), "k"), "  body \n");
    EXPECT_EQ(error_of(args::req_raw_str(with_k("   "), "k")), "`k` is empty");
    EXPECT_EQ(error_of(args::req_raw_str(with_k(Value::object()), "k")), "`k` must be a string, got an object");
}

TEST(Args, WholeNumbers) {
    // Numbers above the bound are lowered to it, so 500 and 1e30 both give 50, but a digit string
    // too long for 64 bits is refused. A float passes when it is whole: 4.0 does and 2.5 does not.
    // Blank text gives the fallback, and a line break in refused text is shown as a space.
    const struct {
        Value value;
        std::string expected; // a number, or the error sentence
    } cases[] = {
        {Value(7), "7"},
        {Value(500), "50"},
        {Value(" 12 "), "12"},
        {Value("+3"), "3"},
        {Value(""), "20"},
        {Value(4.0), "4"},
        {Value(1e30), "50"},
        {Value(0), "0"},
        {Value("-3"), "`limit` must be a whole number ≥ 0, got `-3`"},
        {Value("+"), "`limit` must be a whole number ≥ 0, got `+`"},
        {Value("1e3"), "`limit` must be a whole number ≥ 0, got `1e3`"},
        {Value("99999999999999999999"), "`limit` must be a whole number ≥ 0, got `99999999999999999999`"},
        {Value(" many\nrows "), "`limit` must be a whole number ≥ 0, got `many rows`"},
        {Value(-3), "`limit` must be a whole number ≥ 0, got -3"},
        {Value(2.5), "`limit` must be a whole number ≥ 0, got 2.5"},
        {Value(-1.0), "`limit` must be a whole number ≥ 0, got -1.0"},
        {Value(true), "`limit` must be a whole number, got a boolean"},
        {Value::array(), "`limit` must be a whole number, got a list"},
    };
    for (const auto& c : cases) {
        Value arguments = Value::object();
        arguments.set("limit", c.value);
        auto got = args::opt_u64(arguments, "limit", 20, 50);
        // Folds both outcomes into one string, so a single column of the table can hold a number
        // or an error sentence.
        EXPECT_EQ(got ? std::to_string(*got) : got.error().message, c.expected) << base::json::write(c.value);
    }
    // The bound applies to the fallback too: 300 with a bound of 100 gives 100.
    EXPECT_EQ(*args::opt_u64(Value::object(), "limit", 300, 100), 100u);
}

TEST(Args, Booleans) {
    // Words are matched without regard to case or to blanks around them.
    for (const char* yes : {"Yes", "TRUE", " true "}) EXPECT_EQ(*args::opt_bool(with_k(yes), "k"), true) << yes;
    for (const char* no : {"no", "False"}) EXPECT_EQ(*args::opt_bool(with_k(no), "k"), false) << no;
    EXPECT_EQ(*args::opt_bool(with_k(1), "k"), true);
    EXPECT_EQ(*args::opt_bool(with_k(0), "k"), false);
    EXPECT_EQ(*args::opt_bool(with_k(" "), "k"), std::nullopt);
    EXPECT_EQ(error_of(args::opt_bool(with_k("on"), "k")), "`k` must be true or false, got `on`");
    // The number 1 is accepted but the text "1" is not.
    EXPECT_EQ(error_of(args::opt_bool(with_k("1"), "k")), "`k` must be true or false, got `1`");
    // 1.0 is refused here although the whole-number reader takes 4.0; a boolean has to be the
    // integer 0 or 1.
    for (const Value& number : {Value(2), Value(1.0), Value(-1)})
        EXPECT_EQ(error_of(args::opt_bool(with_k(number), "k")), "`k` must be true or false, got a number");
    EXPECT_EQ(error_of(args::opt_bool(with_k(Value::object()), "k")), "`k` must be true or false, got an object");
}

TEST(Args, Choices) {
    constexpr std::array<std::string_view, 2> kStates{"open", "in_progress"};
    // Dereferenced twice: once for the result and once for the optional inside it. Spaces, hyphens
    // and capitals in the input must all lead to the listed spelling.
    for (const char* spelled : {"In Progress", "in-progress", "IN_PROGRESS"})
        EXPECT_EQ(**args::opt_choice(with_k(spelled), "k", kStates), "in_progress") << spelled;
    // Only the ASCII part of the expectation changes; the "é" passes through as it is.
    EXPECT_EQ(args::choice_key(" In-Progress é "), "in_progress_é");
    EXPECT_EQ(error_of(args::opt_choice(with_k("done"), "k", kStates)),
              "`k` must be one of open, in_progress, got `done`");
    EXPECT_EQ(error_of(args::opt_choice(with_k(3), "k", kStates)), "`k` must be a string, got a number");
    EXPECT_EQ(*args::opt_choice(Value::object(), "k", kStates), std::nullopt);
    // A missing required choice also lists the words it could have been.
    EXPECT_EQ(error_of(args::req_choice(Value::object(), "k", kStates)), "missing `k` (one of open, in_progress)");
    EXPECT_EQ(*args::req_choice(with_k("OPEN"), "k", kStates), "open");
}

TEST(Args, Uuids) {
    EXPECT_TRUE(util::is_uuid("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_TRUE(util::is_uuid("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // In turn: a hyphen one place too late, a digit short, no hyphens, braces around it, and a
    // letter that is not hex.
    for (const char* bad : {"0f8fad5bd-9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bd9cb469fa16570867728950e",
                            "{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5b-d9cb-469f-a165-70867728950g"})
        EXPECT_FALSE(util::is_uuid(bad)) << bad;
    // The reader trims and lowers the case, so one UUID has one spelling afterwards.
    EXPECT_EQ(**args::opt_uuid(with_k(" 0F8FAD5B-D9CB-469F-A165-70867728950E "), "k"),
              "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(error_of(args::req_uuid(with_k("nope"), "k")), "`k` must be a UUID (8-4-4-4-12 hex), got `nope`");
    EXPECT_EQ(error_of(args::req_uuid(with_k(""), "k")), "`k` is empty");
    // Refused text is quoted up to 60 characters, then an ellipsis; 70 letters are enough to pass
    // that.
    std::string long_text(70, 'a');
    EXPECT_EQ(error_of(args::opt_uuid(with_k(long_text), "k")),
              "`k` must be a UUID (8-4-4-4-12 hex), got `" + std::string(60, 'a') + "…`");
}

TEST(Args, Lists) {
    using List = std::vector<std::string>;
    // Items are trimmed, and null or blank ones are dropped without an error.
    EXPECT_EQ(*args::opt_list(parsed(R"({"k":[" a ",null,"","b"]})"), "k"), (List{"a", "b"}));
    // A plain string is accepted as a list separated by commas, with its blank pieces dropped.
    EXPECT_EQ(*args::opt_list(with_k(" , ,a"), "k"), List{"a"});
    EXPECT_EQ(*args::opt_list(with_k("x, y ,,z"), "k"), (List{"x", "y", "z"}));
    EXPECT_EQ(*args::opt_list(with_k(""), "k"), List{});
    EXPECT_EQ(error_of(args::opt_list(parsed(R"({"k":["a","b",3]})"), "k")), "`k[2]` must be a string, got a number");
    // The index is the position in the list as given: the null before the object is skipped but
    // still counted.
    EXPECT_EQ(error_of(args::opt_list(parsed(R"({"k":[null,{}]})"), "k")), "`k[1]` must be a string, got an object");
    EXPECT_EQ(error_of(args::opt_list(with_k(true), "k")), "`k` must be a list of strings, got a boolean");
}

TEST(Args, StringsWithACharacterLimitCountCharactersNotBytes) {
    // Four characters but five bytes in UTF-8, so a count of bytes would refuse it.
    EXPECT_EQ(*args::opt_str_max(with_k(Value(std::string(3, 'x') + "é")), "k", 4), std::string("xxxé"));
    EXPECT_EQ(error_of(args::opt_str_max(with_k(Value("ééééé")), "k", 4)), "`k` is too long (5 characters; at most 4)");
    // Two blanks exceed the limit of 1, so the text must be trimmed and found absent before its
    // length is judged.
    EXPECT_EQ(*args::opt_str_max(with_k(Value("  ")), "k", 1), std::nullopt);
    EXPECT_EQ(error_of(args::opt_str_max(with_k(Value(3)), "k", 4)), "`k` must be a string, got a number");
}
