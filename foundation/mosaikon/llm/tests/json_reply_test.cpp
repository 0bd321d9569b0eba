/*
 * Pins down both sides of the JSON reply format: what the reader accepts or refuses, and the
 * schema that describes a valid reply. json_doc_from_json is fed whole reply texts, and either the
 * resulting records or the error message is checked. reply_schema is built from a small palette
 * and canvas and checked both as a tree and as written text. The reader is the looser of the two:
 * it takes an each_ms of 0, for example, where the schema starts at 20.
 */
#include "mosaikon/llm/json_reply.hpp"
#include "mosaikon/llm/schema.hpp"

#include <gtest/gtest.h>

using mosaikon::llm::json_doc_from_json;

TEST(JsonReplyTest, EmptyDocumentsAndSkippedKeys) {
    // Both an object and an array pass as the root, and an unknown key is skipped together with
    // whatever is nested in it.
    for (const char* text : {"{}", "[]", " { } \n", R"({"notes":{"a":[1,{"b":null}]}})", R"({"sprites":[]})"}) {
        auto doc = json_doc_from_json(text);
        ASSERT_TRUE(doc.has_value()) << text << ": " << doc.error().message;
        EXPECT_TRUE(doc->sprites.empty());
        EXPECT_TRUE(doc->anims.empty());
    }
}

TEST(JsonReplyTest, ReadsEveryRecordInBothForms) {
    // A record can be an object, whose keys may come out of order, or an array read by position.
    // For a step the positions are sprite, ms, dx, dy and ops, so the second step has no ms, a dx
    // of -2147483648 and a dy of 3.
    auto doc = json_doc_from_json(R"({
      "anims": [{"name":"idle","mode":"loop","each_ms":0,
                 "steps":[{"sprite":"a"}, ["b", null, -2147483648, 3, ["dim","flip=h"]], {"sprite":"c","ms":null}],
                 "tweens":[["a","bob"], {"sprite":"a","effect":"odd","frames":null,"amount":-64}]}],
      "sprites": [{"rows":["..k"],"name":"a"}, ["b", []]]
    })");
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    ASSERT_EQ(doc->sprites.size(), 2U);
    EXPECT_EQ(doc->sprites[0].name, "a");
    EXPECT_EQ(doc->sprites[0].rows, std::vector<std::string>{"..k"});
    EXPECT_TRUE(doc->sprites[1].rows.empty());
    const auto& anim = doc->anims.at(0);
    EXPECT_EQ(anim.each_ms, 0U);
    ASSERT_EQ(anim.steps.size(), 3U);
    EXPECT_EQ(anim.steps[0].sprite, "a");
    // A missing ms and a null ms both end as no value, while a missing dx becomes 0.
    EXPECT_FALSE(anim.steps[0].ms.has_value());
    EXPECT_EQ(anim.steps[0].dx, 0);
    EXPECT_EQ(anim.steps[1].dx, -2147483648);
    EXPECT_EQ(anim.steps[1].dy, 3);
    EXPECT_EQ(anim.steps[1].ops, (std::vector<std::string>{"dim", "flip=h"}));
    EXPECT_FALSE(anim.steps[2].ms.has_value());
    ASSERT_EQ(anim.tweens.size(), 2U);
    // The two-value form leaves out frames and amount, which stay unset instead of turning into 0.
    EXPECT_FALSE(anim.tweens[0].frames.has_value());
    EXPECT_FALSE(anim.tweens[0].amount.has_value());
    // The schema allows neither this effect nor an amount of -64, yet the reader passes both
    // through.
    EXPECT_EQ(anim.tweens[1].effect, "odd");
    EXPECT_EQ(anim.tweens[1].amount, -64);
}

TEST(JsonReplyTest, FailuresNameThePlace) {
    struct Case {
        const char* text;
        const char* says;
    };
    // Numbers must be plain integers within their type: 4294967296 is one past the unsigned 32-bit
    // range, 2147483648 is one past the signed one, and 120.0, 1e2 and "120" are refused for their
    // form. A null is fine for ms but not for dx or sprites. Positional records have a smallest
    // and a largest length, so a step with six values fails. A skipped key still has to hold
    // well-formed JSON, and text around the document is refused, be it a code fence, a sentence or
    // a second value.
    const Case cases[] = {
        {"", ""},
        {"  \n ", ""},
        {R"({"sprites":null})", "sprites"},
        {R"({"sprites":[{"name":"a"}]})", "rows"},
        {R"({"sprites":[{}]})", "name"},
        {R"({"anims":[{"name":"a","name":"a"}]})", "name"},
        {R"({"anims":[{"name":"a","each_ms":-1}]})", "each_ms"},
        {R"({"anims":[{"name":"a","each_ms":4294967296}]})", "each_ms"},
        {R"({"anims":[{"name":"a","each_ms":120.0}]})", "each_ms"},
        {R"({"anims":[{"name":"a","each_ms":1e2}]})", "each_ms"},
        {R"({"anims":[{"name":"a","each_ms":"120"}]})", "each_ms"},
        {R"({"anims":[{"name":"a","steps":[{"sprite":"a","dx":null}]}]})", "dx"},
        {R"({"anims":[{"name":"a","steps":[[]]}]})", ""},
        {R"({"anims":[{"name":"a","steps":[["a",1,2,3,[],"x"]]}]})", ""},
        {R"({"anims":[{"name":"a","tweens":[["a"]]}]})", ""},
        {R"({"anims":[{"name":"a","tweens":[{"sprite":"a","effect":"bob","amount":2147483648}]}]})", "amount"},
        {"```json\n{}\n```", ""},
        {"Here it is: {}", ""},
        {"{} and more", ""},
        {"{}{}", ""},
        {R"({"x":[1,2,}]})", ""},
        {"7", ""},
    };
    for (const auto& c : cases) {
        auto doc = json_doc_from_json(c.text);
        ASSERT_FALSE(doc.has_value()) << c.text;
        EXPECT_NE(doc.error().message.find(c.says), std::string::npos) << c.text << ": " << doc.error().message;
        // The position is demanded for each case, including those where the text as a whole is at
        // fault.
        EXPECT_NE(doc.error().message.find(" at line "), std::string::npos) << c.text << ": " << doc.error().message;
    }
}

TEST(JsonReplyTest, NestingLimit) {
    // The depth counts even under a key that is skipped. 120 nested arrays pass and 200 fail, so
    // the exact limit can move between the two without breaking this test.
    std::string ok = R"({"x":)" + std::string(120, '[') + std::string(120, ']') + "}";
    EXPECT_TRUE(json_doc_from_json(ok).has_value());
    std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_FALSE(json_doc_from_json(deep).has_value());
}

namespace {

mosaikon::Palette keys(std::u32string ks) {
    std::vector<mosaikon::PaletteEntry> entries;
    // The entries differ in their key alone, since the keys are what ends up in the row pattern.
    for (char32_t k : ks) entries.push_back({"c", k, {}});
    return mosaikon::Palette("test", entries);
}

} // namespace

TEST(ReplySchemaTest, RowsFollowTheCanvasAndPalette) {
    auto schema = mosaikon::schema::reply_schema(keys(U"kKgG"), 24, 24, 4);
    const auto& sprite = *schema.find("properties")->find("sprites")->find("items");
    const auto& rows = *sprite.find("properties")->find("rows");
    // A row may hold the dot and the palette keys, in palette order, and equal minItems and
    // maxItems fix the number of rows. Both sides are 24 here; the 2x3 canvas in the last test
    // shows that the width goes into the pattern and the height into the row count.
    EXPECT_EQ(*rows.find("items")->find("pattern")->as_string(), "^[.kKgG]{24}$");
    EXPECT_EQ(rows.find("minItems")->as_u64(), 24U);
    EXPECT_EQ(rows.find("maxItems")->as_u64(), 24U);
    EXPECT_EQ(schema.find("properties")->find("sprites")->find("maxItems")->as_u64(), 4U);

    // These four keys can have a special meaning inside a regex character class, so each gets a
    // backslash. Writing the JSON then doubles every backslash: the hyphen ends up with two in
    // front of it, and the backslash key becomes four.
    auto odd = mosaikon::schema::reply_schema(keys(U"-]^\\"), 8, 8, 4);
    auto text = base::json::write(odd);
    EXPECT_NE(text.find(R"("pattern":"^[.\\-\\]\\^\\\\]{8}$")"), std::string::npos) << text;
    // Building the schema twice from the same input has to give the same bytes.
    EXPECT_EQ(text, base::json::write(mosaikon::schema::reply_schema(keys(U"-]^\\"), 8, 8, 4)));
}

TEST(ReplySchemaTest, WholeTreeInKeyOrder) {
    auto text = base::json::write(mosaikon::schema::reply_schema(keys(U"k"), 2, 3, 4));
    // The expected text is put together from the innermost parts outwards. Object keys come out in
    // alphabetical order, so maximum precedes minimum, but the required arrays are not sorted:
    // sprites stands before anims.
    const std::string name = R"({"pattern":"^[a-z][a-z0-9_]{0,15}$","type":"string"})";
    auto range = [](int lo, int hi) {
        return R"({"maximum":)" + std::to_string(hi) + R"(,"minimum":)" + std::to_string(lo) + R"(,"type":"integer"})";
    };
    const std::string step = R"({"additionalProperties":false,"properties":{"dx":)" + range(-32, 32) + R"(,"dy":)" +
                             range(-32, 32) + R"(,"ms":)" + range(20, 2000) +
                             R"(,"ops":{"items":{"enum":["dim","lit","flip=h","flip=v","rot=90","rot=180","rot=270"],)"
                             R"("type":"string"},"maxItems":4,"type":"array"},"sprite":)" +
                             name + R"(},"required":["sprite"],"type":"object"})";
    const std::string tween = R"({"additionalProperties":false,"properties":{"amount":)" + range(-8, 8) +
                              R"(,"effect":{"enum":["bob","sway","shake","pulse","flash","spin","wiggle"],"type":"string"},)"
                              R"("frames":)" +
                              range(2, 32) + R"(,"sprite":)" + name +
                              R"(},"required":["sprite","effect"],"type":"object"})";
    // An animation may leave out each_ms and tweens, but not steps.
    const std::string anim = R"({"additionalProperties":false,"properties":{"each_ms":)" + range(20, 2000) +
                             R"(,"mode":{"enum":["loop","once","pingpong"],"type":"string"},"name":)" + name +
                             R"(,"steps":{"items":)" + step + R"(,"maxItems":32,"type":"array"},"tweens":{"items":)" +
                             tween + R"(,"maxItems":4,"type":"array"}},"required":["name","mode","steps"],"type":"object"})";
    const std::string sprite = R"({"additionalProperties":false,"properties":{"name":)" + name +
                               R"(,"rows":{"items":{"pattern":"^[.k]{2}$","type":"string"},"maxItems":3,"minItems":3,)"
                               R"("type":"array"}},"required":["name","rows"],"type":"object"})";
    const std::string root = R"({"additionalProperties":false,"properties":{"anims":{"items":)" + anim +
                             R"(,"maxItems":8,"minItems":1,"type":"array"},"sprites":{"items":)" + sprite +
                             R"(,"maxItems":4,"minItems":1,"type":"array"}},"required":["sprites","anims"],"type":"object"})";
    // This is full equality, so a changed limit, enum or required key in the schema needs the same
    // change here.
    EXPECT_EQ(text, root);
}
