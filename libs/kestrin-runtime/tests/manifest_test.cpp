/*
 * Checks how Manifest::from_json turns JSON into a Manifest, or into an error whose text names the
 * fault and its place. Reading settles shape and types only: odd but well-typed values, such as a
 * negative width, come through unchanged. The tests cover defaults, nulls, exact error texts, the
 * nesting limit, records written as arrays, and the two input forms, bytes and text.
 */
#include "kestrin-runtime/manifest.hpp"

#include <gtest/gtest.h>

namespace {

using kestrin_runtime::Manifest;
using kestrin_runtime::Mount;

// Builds arrays inside one another: nested(2) is "[[]]".
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ManifestRead, EmptyObjectGivesTheDefaultManifest) {
    auto m = Manifest::from_json(std::string_view("{}"));
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(*m, Manifest{});
    // The ABI version is the one text member with a default of its own; slug, version and title
    // start empty.
    EXPECT_EQ(m->abi_version, "kestrin-abi/1");
    EXPECT_TRUE(m->slug.empty() && m->version.empty() && m->title.empty());
    EXPECT_TRUE(m->capabilities.empty());
    EXPECT_FALSE(m->description || m->runtime_kind || m->host_calls || m->canvas || m->mounts || m->server_module);
}

TEST(ManifestRead, ReadsEveryMemberAndNestedRecord) {
    // Unknown members are dropped even when repeated, like "agent", and names match by case, so
    // "Title" leaves the title alone. The blank lines after the closing brace are allowed.
    auto m = Manifest::from_json(std::string_view(R"({
        "slug": "deck-clock", "version": "1.2.3", "title": " Clock ", "description": "Tells the time.",
        "author": "A. Maker", "abiVersion": "kestrin-abi/1", "runtimeKind": "core-wasm",
        "capabilities": [" canvas", "CANVAS", "gamepad", "canvas "],
        "hostCalls": ["tallowin:activity.recent"], "imageHosts": [],
        "storage": {"kv": "room"}, "canvas": {"width": -5, "height": 480, "aspect": "12:7"},
        "brand": {"icon": "data:image/svg+xml;base64,AA==", "assets": ["a.png"]},
        "limits": {"maxMemoryMb": 16, "maxFuel": 2000000},
        "mounts": [{}, {"kind": "slash", "label": "Clock", "order": -3}],
        "serverModule": 5, "agent": {"any": ["thing"]}, "agent": null, "Title": "dropped"
    }

    )"));
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->title, " Clock ");
    // The list is kept as written, with its spaces, capitals and order; nothing is trimmed or
    // merged at this stage.
    EXPECT_EQ(m->capabilities, (std::vector<std::string>{" canvas", "CANVAS", "gamepad", "canvas "}));
    // An empty list in the JSON is present but empty, which differs from a member left out.
    ASSERT_TRUE(m->image_hosts);
    EXPECT_TRUE(m->image_hosts->empty());
    EXPECT_EQ(m->storage->kv, "room");
    EXPECT_FALSE(m->storage->fs);
    EXPECT_EQ(m->canvas->width, -5);
    EXPECT_EQ(m->canvas->aspect, "12:7");
    EXPECT_EQ(m->limits->max_memory_mb, 16);
    EXPECT_EQ(m->limits->max_fuel, 2000000);
    ASSERT_EQ(m->mounts->size(), 2u);
    EXPECT_EQ((*m->mounts)[0], Mount{});
    EXPECT_EQ((*m->mounts)[1].kind, "slash");
    EXPECT_FALSE((*m->mounts)[1].command);
    EXPECT_EQ((*m->mounts)[1].order, -3);
    // serverModule is kept as a plain JSON value, so a bare number reads where a record might be
    // expected.
    EXPECT_EQ(m->server_module->as_u64(), 5u);
}

// Null means absent for optional members alone. A member with a plain default, such as title or
// the canvas width, may be left out but may not be null.
TEST(ManifestRead, NullAndAbsentMembers) {
    struct Case {
        std::string_view json;
        bool reads;
    } cases[] = {
        {R"({"description": null, "canvas": null, "hostCalls": null, "serverModule": null})", true},
        {R"({"canvas": {"aspect": "4:3"}, "limits": {"maxMemoryMb": 16}})", true},
        {R"({"title": null})", false},
        {R"({"capabilities": null})", false},
        {R"({"canvas": {"width": null}})", false},
        {R"({"mounts": [{"kind": null}]})", false},
    };
    for (const auto& c : cases) {
        auto m = Manifest::from_json(c.json);
        EXPECT_EQ(m.has_value(), c.reads) << c.json;
        // A case that should fail has nothing more to check, and a failed read has no manifest to
        // look into.
        if (!m || !c.reads) continue;
        EXPECT_FALSE(m->description || m->host_calls || m->server_module) << c.json;
        if (m->canvas) {
            // The second case gives just an aspect, so both sizes fall back to 0.
            EXPECT_EQ((std::pair{m->canvas->width, m->canvas->height}), (std::pair{0L, 0L}));
        }
        if (m->limits) {
            EXPECT_FALSE(m->limits->max_fuel);
        }
    }
}

// Lines and columns count from 1, and a type fault points at the start of the value: in
// {"canvas":{"width":640.0}} the 6 is character 20. A repeated member is reported at its second
// value, also column 20 in the slug case, and a null counts as the first. Whole numbers written as
// 640.0 or 1e3 are still floating point, and 9223372036854775808 is one more than an i64 holds.
TEST(ManifestRead, FaultsNameTheirPlace) {
    // The brackets start at column 17, after {"serverModule": with its 16 characters. With the
    // outer brace as level 1, the 127th bracket opens level 128, and it stands at 17 + 126 = 143,
    // the column in the expected error.
    const std::string deep = R"({"serverModule":)" + nested(127) + "}";
    struct Case {
        std::string json;
        std::string error;
    } cases[] = {
        {R"({"slug":"a","slug":"a"})", "duplicate field `slug` at line 1 column 20"},
        {R"({"description":null,"description":"x"})", "duplicate field `description` at line 1 column 35"},
        {R"({"canvas":{"width":640.0}})",
         "invalid type: floating point `640.0`, expected i64 in `canvas.width` at line 1 column 20"},
        {R"({"canvas":{"width":"640"}})",
         "invalid type: string \"640\", expected i64 in `canvas.width` at line 1 column 20"},
        {R"({"canvas":{"width":1e3}})",
         "invalid type: floating point `1000.0`, expected i64 in `canvas.width` at line 1 column 20"},
        {R"({"canvas":{"width":9223372036854775808}})",
         "invalid value: integer `9223372036854775808`, expected i64 in `canvas.width` at line 1 column 20"},
        {R"({"mounts":[{"args":["x"]}]})",
         "invalid type: sequence, expected a string in `mounts[0].args` at line 1 column 20"},
        {R"({"capabilities":["A",1]})",
         "invalid type: integer `1`, expected a string in `capabilities[1]` at line 1 column 22"},
        {R"({"capabilities":"CANVAS"})",
         "invalid type: string \"CANVAS\", expected a sequence in `capabilities` at line 1 column 17"},
        {R"({"canvas":5})", "invalid type: integer `5`, expected struct CanvasSpec in `canvas` at line 1 column 11"},
        {R"("kestrin")", "invalid type: string \"kestrin\", expected struct Manifest at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{}\n\nx", "trailing characters at line 3 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"slug":"a",})", "trailing comma at line 1 column 13"},
        {"{/* no */}", "key must be a string at line 1 column 2"},
        {"{\"title\":\"\xC3\x28\"}", "invalid unicode code point at line 1 column 11"},
        {deep, "recursion limit exceeded at line 1 column 143"},
        {R"(["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","p","q"])",
         "invalid length 17, expected fewer elements in array at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto m = Manifest::from_json(c.json);
        ASSERT_FALSE(m) << c.json;
        EXPECT_EQ(m.error().message, c.error) << c.json;
    }
}

TEST(ManifestRead, DepthAndPositionalForms) {
    // 127 levels in all read; the manifest's own braces are the first.
    auto deepest = Manifest::from_json(R"({"serverModule":)" + nested(126) + "}");
    ASSERT_TRUE(deepest) << deepest.error().message;

    // An array fills the members in their order, here slug, version and title; those it doesn't
    // reach keep their defaults.
    auto positional = Manifest::from_json(std::string_view(R"(["my-kestrin", "1.0.0", "Mine"])"));
    ASSERT_TRUE(positional) << positional.error().message;
    EXPECT_EQ(positional->slug, "my-kestrin");
    EXPECT_EQ(positional->title, "Mine");
    EXPECT_EQ(positional->abi_version, "kestrin-abi/1");

    // Records inside the manifest may be arrays too, and the outer object can mix them with named
    // members. The repeated unknown name is no fault, unlike a repeated known one.
    auto nested_record = Manifest::from_json(std::string_view(
        R"({"canvas": [640, 480], "mounts": [["pin", "Clock"]], "slug": "x", "unknown": 1, "unknown": 2})"));
    ASSERT_TRUE(nested_record) << nested_record.error().message;
    EXPECT_EQ(nested_record->canvas->height, 480);
    EXPECT_EQ((*nested_record->mounts)[0].label, "Clock");
}

TEST(ManifestRead, BytesAndTextAgree) {
    // In a raw string the escape reaches the parser as six characters, and must come out as the
    // two UTF-8 bytes C3 A9.
    const std::string json = R"({"slug": "k\u00e9", "capabilities": ["canvas"]})";
    const std::vector<std::uint8_t> bytes(json.begin(), json.end());
    auto from_bytes = Manifest::from_json(bytes);
    auto from_text = Manifest::from_json(json);
    ASSERT_TRUE(from_bytes && from_text);
    EXPECT_EQ(*from_bytes, *from_text);
    EXPECT_EQ(from_bytes->slug, "k\xC3\xA9");
}

} // namespace
