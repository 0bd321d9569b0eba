/*
 * Pins the behaviour of base::json down to the byte: parsed values, written text and whole error
 * messages with line and column. Small sample types are tied to JSON keys by Enum and Record
 * specialisations, which the record tests then read and write through. The tests go from raw text
 * to values, on to writing numbers and strings, then to records in strict and lenient mode, and
 * end with arbitrary values turned into text. Field order and default member values show up in the
 * expected strings, so changing either changes the results.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace json = base::json;

namespace {

enum class Side { Left, Right, Top };

// An empty object reads as cpu 1 and no note, because these initialisers stand for keys that are
// not given.
struct Limits {
    std::uint32_t cpu = 1;
    std::optional<std::string> note;
};

// Its members cover text, integer, float, list, nested record, enum, flag and map. Their
// initialisers are what a reader sees when an optional key is missing, such as weight 1.0.
struct Agent {
    std::string name;
    std::uint16_t port = 0;
    float weight = 1.0f;
    std::vector<std::string> tags;
    std::optional<Limits> limits;
    Side side = Side::Left;
    bool pinned = false;
    std::map<std::string, std::string> env;
};

struct Gate {
    bool is_required = false;
    std::string label;
};

} // namespace

// The specialisations sit outside the unnamed namespace because they must be declared in a
// namespace that encloses base::json. They also have to come before the first use that would
// instantiate the template for these types.
template <>
struct base::json::Enum<Side> {
    static constexpr std::string_view name = "Side";
    // The order here is the order in which the "unknown variant" message lists the accepted names.
    static constexpr std::array values{std::pair{Side::Left, std::string_view("left")},
                                       std::pair{Side::Right, std::string_view("right")},
                                       std::pair{Side::Top, std::string_view("top")}};
};

template <>
struct base::json::Record<Limits> {
    // This name is for error messages, as in "expected struct Agent" for the record below; it is
    // not written to the JSON.
    static constexpr std::string_view name = "Limits";
    static constexpr auto fields = std::tuple{
        json::field("cpu", &Limits::cpu, json::Default),
        json::field("note", &Limits::note),
    };
};

template <>
struct base::json::Record<Agent> {
    static constexpr std::string_view name = "Agent";
    // The tuple order is both the order of written keys and the meaning of each place in the array
    // form. Name and port carry no flag and are not optional, so leaving one out is an error.
    // Empty tags and absent limits are not written at all, while an empty env still is. Only
    // pinned is marked to take null as its default.
    static constexpr auto fields = std::tuple{
        json::field("name", &Agent::name),
        json::field("port", &Agent::port),
        json::field("weight", &Agent::weight, json::Default),
        json::field("tags", &Agent::tags, json::Default | json::OmitEmpty),
        json::field("limits", &Agent::limits, json::OmitAbsent),
        json::field("side", &Agent::side, json::Default),
        json::field("pinned", &Agent::pinned, json::Default | json::NullIsDefault),
        json::field("env", &Agent::env, json::Default),
    };
};

template <>
struct base::json::Record<Gate> {
    static constexpr std::string_view name = "Gate";
    // The first key is the one written and named in errors; the second is accepted on reading
    // only.
    static constexpr auto fields = std::tuple{
        json::field_alias("isRequired", "required", &Gate::is_required, json::Default),
        json::field("label", &Gate::label, json::Default),
    };
};

namespace {

TEST(JsonParse, ReadsEveryKindAndKeepsMemberOrder) {
    // In a raw string the backslashes reach the parser untouched, so its own escape handling is
    // tested. Key "z" comes before "a" to tell text order from sorted order.
    auto v = json::parse(R"( {"z": [1, -2, 3.5, "x\n\u00e9\ud83d\ude00"], "a": {"t": true, "f": false, "n": null}} )");
    ASSERT_TRUE(v) << v.error().text();
    const auto* members = v->as_object();
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ((*members)[0].key, "z");
    const auto& items = *v->find("z")->as_array();
    EXPECT_EQ(items[0].as_u64(), 1u);
    EXPECT_EQ(items[1].as_i64(), -2);
    EXPECT_EQ(items[2].as_f64(), 3.5);
    EXPECT_EQ(items[2].kind(), json::Kind::Float);
    EXPECT_EQ(*items[3].as_string(), "x\n\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(v->find("a")->find("t")->as_bool(), true);
    EXPECT_TRUE(v->find("a")->find("n")->is_null());
}

TEST(JsonParse, BigWholeNumbersBecomeFloatsAndEdgesStayExact) {
    EXPECT_EQ(json::parse("18446744073709551615")->as_u64(), UINT64_MAX);
    EXPECT_EQ(json::parse("-9223372036854775808")->as_i64(), INT64_MIN);
    // One above UINT64_MAX no longer fits an integer, so the number turns into a float instead of
    // being refused.
    EXPECT_EQ(json::parse("18446744073709551616")->kind(), json::Kind::Float);
    // Too small a number rounds to zero without an error, unlike 1e999, which is refused as out of
    // range.
    EXPECT_EQ(json::parse("1e-400")->as_f64(), 0.0);
}

// Pairs an input with the complete message expected for it; used for both syntax errors and record
// errors.
struct BadText {
    std::string text;
    std::string error;
};

TEST(JsonParse, MalformedTextGivesAPositionedSentence) {
    std::string deep(128, '[');
    deep += std::string(128, ']');
    // 127 nested lists are the deepest accepted; the 128th opening bracket is the one refused,
    // hence column 128 in the table.
    std::string ok_deep = std::string(127, '[') + std::string(127, ']');
    ASSERT_TRUE(json::parse(ok_deep));
    // Columns count from 1 and start again after a newline. In the "tru}" case two spaces and
    // three letters fill columns 1 to 5, so the brace found in place of "e" is at 6. When the text
    // ends too early, the column is that of its last byte, which makes it 0 for empty text.
    const BadText cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"a\": 1} x", "trailing characters at line 1 column 10"},
        {"{\"a\": 1}\n{}", "trailing characters at line 2 column 1"},
        {"[1, 2,]", "trailing comma at line 1 column 7"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{a: 1}", "key must be a string at line 1 column 2"},
        {"{\"a\":\n  tru}", "expected ident at line 2 column 6"},
        {"// c\n{}", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1e999", "number out of range at line 1 column 1"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"[\"abc", "EOF while parsing a string at line 1 column 5"},
        {"{\"a\": [1", "EOF while parsing a list at line 1 column 8"},
        {deep, "recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().message, c.error) << c.text;
        EXPECT_EQ(v.error().code, "json");
    }
}

TEST(JsonParse, LongStringsFindEscapesAndFaultsAtEveryOffset) {
    // Plain runs are read several bytes at a time: whatever falls inside a run must still be seen.
    struct Piece {
        // The bytes as they stand between the JSON quotes, so "\\n" here is a backslash and an n.
        std::string_view in;
        std::optional<std::string_view> out;  // none: the text is refused
    };
    // Escapes and a valid two-byte character are read. A raw tab is refused as a control character
    // and 0xff as invalid UTF-8, but 0x7f passes as ordinary text.
    const Piece pieces[] = {{"\\\"", "\""}, {"\\n", "\n"}, {"\\\\", "\\"}, {"\xc3\xa9", "\xc3\xa9"},
                            {"\t", std::nullopt}, {"\x7f", "\x7f"}, {"\xff", std::nullopt}};
    for (const Piece& piece : pieces) {
        // The filler is always 17 bytes in total, so the piece slides through a string of constant
        // length: at 5 it follows five "a" and precedes twelve "b". Offsets 0 and 17 put it right
        // against a quote.
        for (std::size_t at = 0; at < 18; ++at) {
            const std::string before(at, 'a'), after(17 - at, 'b');
            auto v = json::parse("\"" + before + std::string(piece.in) + after + "\"");
            ASSERT_EQ(v.has_value(), piece.out.has_value()) << piece.in << " at " << at;
            if (piece.out) {
                EXPECT_EQ(*v->as_string(), before + std::string(*piece.out) + after) << piece.in << " at " << at;
            }
        }
    }
}

TEST(JsonParse, PrefixStopsAfterTheValue) {
    auto p = json::parse_prefix("  {\"a\":1} {\"b\":2}");
    ASSERT_TRUE(p);
    // The end is an offset from the start of the text, leading blanks included: two spaces plus
    // the seven bytes of {"a":1} give 9. The blank after the value is not consumed, and the second
    // object is no error here.
    EXPECT_EQ(p->end, 9u);
    EXPECT_TRUE(p->value.find("a"));
}

struct NumberForm {
    double value;
    std::string text;
};

TEST(JsonWrite, NumbersTakeTheirShortestRoundTripForm) {
    // Whole numbers keep ".0", so they read back as floats. Exponents take over between 1e15 and
    // 1e16 at the large end, and between 0.0001 and 1e-7 at the small end. JSON has no NaN or
    // infinity, so both become null.
    const NumberForm doubles[] = {
        {1.0, "1.0"},      {0.0, "0.0"},        {-0.0, "-0.0"},  {0.1, "0.1"},          {1.5e300, "1.5e300"},
        {1e16, "1e16"},    {1e15, "1000000000000000.0"},         {123.456, "123.456"}, {0.0001, "0.0001"},
        {1e-7, "1e-7"},    {-2.5e-10, "-2.5e-10"}, {NAN, "null"}, {INFINITY, "null"},
    };
    for (const auto& c : doubles) {
        std::string out;
        json::append_number(out, c.value);
        EXPECT_EQ(out, c.text);
    }
    // Floats need their own shortest form: 0.65f widened to double would print as
    // 0.6499999761581421.
    const std::pair<float, std::string> floats[] = {{0.65f, "0.65"}, {1.0f, "1.0"}, {0.05f, "0.05"}, {16.5f, "16.5"}};
    for (const auto& [f, text] : floats) {
        std::string out;
        json::append_number(out, f);
        EXPECT_EQ(out, text);
    }
}

TEST(JsonWrite, StringsEscapeOnlyWhatJsonNeeds) {
    std::string out;
    json::append_string(out, "q\"b\\\b\f\n\r\t\x01\x7f é");
    EXPECT_EQ(out, "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\x7f é\"");
}

Agent sample() {
    Agent a;
    a.name = "builder";
    a.port = 8080;
    a.weight = 0.65f;
    a.tags = {"ci", "fast"};
    a.limits = Limits{4, std::nullopt};
    a.side = Side::Right;
    // Given as B then A, but std::map sorts its keys, so the written text has A first.
    a.env = {{"B", "2"}, {"A", "1"}};
    return a;
}

TEST(JsonRecord, WriterOutputIsByteExact) {
    // The empty note is written as null because its field lacks OmitAbsent, the flag that drops
    // absent limits in the next check.
    EXPECT_EQ(json::to_text(sample()),
              R"({"name":"builder","port":8080,"weight":0.65,"tags":["ci","fast"],"limits":{"cpu":4,"note":null},)"
              R"("side":"right","pinned":false,"env":{"A":"1","B":"2"}})");
    Agent bare;
    EXPECT_EQ(json::to_text(bare, json::Style::Pretty), "{\n"
                                                        "  \"name\": \"\",\n"
                                                        "  \"port\": 0,\n"
                                                        "  \"weight\": 1.0,\n"
                                                        "  \"side\": \"left\",\n"
                                                        "  \"pinned\": false,\n"
                                                        "  \"env\": {}\n"
                                                        "}");
}

TEST(JsonRecord, RoundTripsAndAcceptsThePositionalForm) {
    auto back = json::from_text<Agent>(json::to_text(sample()));
    ASSERT_TRUE(back) << back.error().text();
    // Agent defines no equality, so the two are compared through their written text.
    EXPECT_EQ(json::to_text(*back), json::to_text(sample()));

    // Elements fill fields in tuple order: name, port, weight, tags. The four fields after them
    // may be left out, since each is optional or has a default. A whole 2 is accepted for the
    // float weight.
    auto positional = json::from_text<Agent>(R"(["x", 1, 2, ["t"]])");
    ASSERT_TRUE(positional) << positional.error().text();
    EXPECT_EQ(positional->name, "x");
    EXPECT_EQ(positional->weight, 2.0f);
    EXPECT_EQ(positional->tags, std::vector<std::string>{"t"});
    EXPECT_FALSE(positional->limits);
}

TEST(JsonRecord, DefaultsOptionalsAndUnknownKeys) {
    // Unknown keys are skipped even when repeated; only a known field is refused the second time.
    // The empty limits object still creates a Limits, unlike the null further down, which leaves
    // it absent.
    auto a = json::from_text<Agent>(R"({"zzz": [1], "port": 1, "name": "n", "zzz": 2, "limits": {}, "pinned": null})");
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->weight, 1.0f);
    ASSERT_TRUE(a->limits);
    EXPECT_EQ(a->limits->cpu, 1u);
    EXPECT_FALSE(a->limits->note);
    EXPECT_FALSE(a->pinned);
    auto b = json::from_text<Agent>(R"({"name": "n", "port": 1, "limits": null, "env": {"k": "1", "k": "2"}})");
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_FALSE(b->limits);
    EXPECT_EQ(b->env.at("k"), "2"); // a map keeps the later value
}

TEST(JsonRecord, StrictErrorsNameTheFaultTheFieldAndThePosition) {
    // A wrong kind gives "invalid type", a number that does not fit gives "invalid value". The
    // position is that of the offending value: in the 70000 case the digits start at column 23. A
    // missing field is reported at the closing brace. Nested faults carry a path such as `tags[1]`
    // or `limits.cpu`. The case split over two lines relies on its two leading spaces, which
    // belong to the raw string and put "80" at column 11.
    const BadText cases[] = {
        {R"({"name": "a", "name": "b", "port": 1})", "duplicate field `name` at line 1 column 23"},
        {R"({"name": "a"})", "missing field `port` at line 1 column 13"},
        {R"({"name": "a",
  "port": "80"})",
         "invalid type: string \"80\", expected u16 in `port` at line 2 column 11"},
        {R"({"name": "a", "port": 70000})", "invalid value: integer `70000`, expected u16 in `port` at line 1 column 23"},
        {R"({"name": "a", "port": -1})", "invalid value: integer `-1`, expected u16 in `port` at line 1 column 23"},
        {R"({"name": "a", "port": 2.0})", "invalid type: floating point `2.0`, expected u16 in `port` at line 1 column 23"},
        {R"({"name": null, "port": 1})", "invalid type: null, expected a string in `name` at line 1 column 10"},
        {R"({"name": "a", "port": 1, "tags": ["x", 5]})",
         "invalid type: integer `5`, expected a string in `tags[1]` at line 1 column 40"},
        {R"({"name": "a", "port": 1, "limits": {"cpu": true}})",
         "invalid type: boolean `true`, expected u32 in `limits.cpu` at line 1 column 44"},
        {R"({"name": "a", "port": 1, "side": "middle"})",
         "unknown variant `middle`, expected one of `left`, `right`, `top` in `side` at line 1 column 34"},
        {R"("agent")", "invalid type: string \"agent\", expected struct Agent at line 1 column 1"},
        {R"(["a"])", "invalid length 1, expected struct Agent with 8 elements at line 1 column 1"},
        {R"(["a", 1, 1, [], null, "left", false, {}, 9])",
         "invalid length 9, expected fewer elements in array at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto a = json::from_text<Agent>(c.text);
        ASSERT_FALSE(a) << c.text;
        EXPECT_EQ(a.error().message, c.error) << c.text;
    }
}

TEST(JsonRecord, LenientReadingKeepsDefaultsForWhatDoesNotRead) {
    // Values of the wrong kind leave the field's default, and a repeated key takes the later value
    // instead of failing.
    auto a = json::from_text<Agent>(R"({"port": "x", "weight": "heavy", "name": "a", "name": "b", "tags": 5})",
                                    json::Mode::Lenient);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->name, "b");
    EXPECT_EQ(a->port, 0);
    EXPECT_EQ(a->weight, 1.0f);
    EXPECT_TRUE(a->tags.empty());
    EXPECT_FALSE(json::from_text<Agent>("{", json::Mode::Lenient)); // still JSON
}

TEST(JsonRecord, FromValueHasNoPosition) {
    auto v = json::parse(R"({"name": 1, "port": 1})");
    auto a = json::from_value<Agent>(*v);
    ASSERT_FALSE(a);
    // A parsed value no longer knows where it stood in the text, so the message stops after the
    // field name.
    EXPECT_EQ(a.error().message, "invalid type: integer `1`, expected a string in `name`");
}

TEST(JsonValue, BuildsAndWritesInInsertionOrder) {
    json::Value v;
    v.set("b", 1);
    v.set("a", json::Value::array()).push_back("x");
    // Setting an existing key replaces its value in place, so "b" stays ahead of "a".
    v.set("b", 2.5);
    EXPECT_EQ(json::write(v), R"({"b":2.5,"a":["x"]})");
    EXPECT_EQ(json::write(v, json::Style::Pretty), "{\n  \"b\": 2.5,\n  \"a\": [\n    \"x\"\n  ]\n}");
    EXPECT_EQ(*json::parse(json::write(v)), v);
}

TEST(JsonRecord, AnAliasFillsItsFieldAndCountsAsARepeatOfIt) {
    auto by_alias = json::from_text<Gate>(R"({"required": true})");
    ASSERT_TRUE(by_alias) << by_alias.error().text();
    EXPECT_TRUE(by_alias->is_required);
    EXPECT_EQ(json::to_text(*by_alias), R"({"isRequired":true,"label":""})");
    // Both orders are tried because the error must name the main key whichever spelling comes
    // second. The second text shows that equal values are refused as well.
    for (const char* text : {R"({"isRequired": false, "required": true})", R"({"required": true, "isRequired": true})"}) {
        auto both = json::from_text<Gate>(text);
        ASSERT_FALSE(both) << text;
        EXPECT_TRUE(both.error().message.starts_with("duplicate field `isRequired`")) << both.error().message;
    }
    // Keys match by exact case, so this one counts as unknown and the default stays.
    auto other_case = json::from_text<Gate>(R"({"Required": true})");
    ASSERT_TRUE(other_case) << other_case.error().text();
    EXPECT_FALSE(other_case->is_required);
}

} // namespace

namespace {
struct Tagged {
    std::string id;
    std::optional<std::string> at;
};
} // namespace

// Here field_with names a converter for each field, so id and at accept values that are not
// strings.
template <> struct base::json::Record<Tagged> {
    static constexpr std::string_view name = "Tagged";
    static constexpr auto fields = std::tuple{
        json::field_with<json::LenientText>("id", &Tagged::id, json::Default | json::NullIsDefault),
        json::field_with<json::OptionalLenientText>("at", &Tagged::at, json::Default | json::NullIsDefault),
    };
};

TEST(JsonLenientText, AnyValueBecomesText) {
    struct Case {
        const char* json;
        std::string text;
    };
    // Numbers are parsed before they become text, so 1.50 turns into 1.5 and 1e3 into 1000.0. A
    // string gives its bare content without quotes. Objects come out with sorted keys at every
    // depth, and of a repeated key the last value stays, unlike json::write, which keeps insertion
    // order.
    for (const Case& c : std::vector<Case>{
             {"1700000000", "1700000000"},
             {"-7", "-7"},
             {"1.50", "1.5"},
             {"1e3", "1000.0"},
             {"true", "true"},
             {"null", ""},
             {R"("a\"b")", "a\"b"},
             {R"({"b":1,"a":[1,{"d":2,"c":"\n"}]})", R"({"a":[1,{"c":"\n","d":2}],"b":1})"},
             {R"({"k":1,"k":2})", R"({"k":2})"},
         }) {
        auto value = json::parse(c.json);
        ASSERT_TRUE(value) << c.json;
        EXPECT_EQ(json::lenient_text(*value), c.text) << c.json;
    }
    auto tagged = json::from_text<Tagged>(R"({"id":42,"at":""})");
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->id, "42");
    // The converter for optional text treats an empty string as absent.
    EXPECT_FALSE(tagged->at);
    tagged = json::from_text<Tagged>(R"({"at":17})");
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->at, std::optional<std::string>("17"));
    // A null still counts as the field having been given, so the second id is a duplicate.
    EXPECT_FALSE(json::from_text<Tagged>(R"({"id":null,"id":1})"));
}
