/*
 * Checks that validate() names a manifest's faults as exact sentences in a fixed order. read()
 * turns JSON into a manifest, and valid_with() adds members to a minimal one that has no problems,
 * so whatever a case reports comes from what it added. Tables of cases compare whole problem
 * lists, which makes wording and order part of the check. The remaining expectations cover the
 * word parsers, the canvas size, needs_server() and the reading of an ABI version.
 */
#include "kestrin-runtime/manifest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using kestrin_runtime::CanvasSize;
using kestrin_runtime::Capability;
using kestrin_runtime::Manifest;
using kestrin_runtime::MountKind;
using kestrin_runtime::StorageScope;
using Problems = std::vector<std::string>;

// A parse error is not a validation problem: it fails the test here, and an empty manifest is
// returned so the caller has something to go on with.
Manifest read(std::string_view json) {
    auto m = Manifest::from_json(json);
    EXPECT_TRUE(m) << json << ": " << m.error().message;
    return m ? *m : Manifest{};
}

// A valid manifest with `extra` members added.
Manifest valid_with(std::string_view extra) {
    // Doubled braces are literal ones in fmt. `extra` has to be bare members with no outer braces
    // or leading comma; the comma is added only when there is something to follow it, as JSON
    // allows none before the closing brace.
    return read(fmt::format(R"({{"slug":"k","version":"1.0.0","title":"K"{}{}}})", extra.empty() ? "" : ",", extra));
}

TEST(ManifestValidate, EmptyManifestHasExactlyThreeProblems) {
    // Absent members parse and show up here as empty strings, while an absent abiVersion is no
    // problem at all. The list stands in parentheses because the preprocessor would otherwise
    // split it at its commas into separate macro arguments.
    EXPECT_EQ(read("{}").validate(),
              (Problems{"slug '' must match ^[a-z][a-z0-9-]{0,63}$", "version '' is not semver", "title is required"}));
    EXPECT_TRUE(valid_with("").validate().empty());
}

TEST(ManifestValidate, SlugVersionTitleAndAbi) {
    struct Case {
        std::string_view member;
        // An abiVersion is judged by the number after its last slash, or by the whole text if it
        // has none, with spaces and a plus sign accepted. 4294967297 is 2^32 + 1, which would wrap
        // to 1 in 32 bits and pass for the host's version, so overflow must be refused. A title of
        // nothing but white space, U+3000 included, counts as absent.
        std::string value;
        // A slug is one letter and up to 63 more characters, so 64 pass and 65 don't. A version
        // may have leading zeros and a suffix after either '-' or '+', but not both suffixes
        // together.
        bool ok;
    } cases[] = {
        {"slug", std::string(64, 'a'), true},
        {"slug", std::string(65, 'a'), false},
        {"slug", "my-kestrin2", true},
        {"slug", "2-kestrin", false},
        {"slug", "My-kestrin", false},
        {"slug", "my_kestrin", false},
        {"version", "1.0.0", true},
        {"version", "01.2.3", true},
        {"version", "1.2.3-rc.1", true},
        {"version", "1.2.3+build.7", true},
        {"version", "1.2.3+build-7", true},
        {"version", "1.2", false},
        {"version", "1.2.3.4", false},
        {"version", "v1.2.3", false},
        {"version", " 1.2.3", false},
        {"version", "1.2.3-", false},
        {"version", "1.2.3-rc_1", false},
        {"version", "1.2.3-rc.1+build.7", false},
        {"title", " \u3000\t", false},
        {"title", " K ", true},
        {"abiVersion", "kestrin-abi/1", true},
        {"abiVersion", "1", true},
        {"abiVersion", "other/path/01", true},
        {"abiVersion", "kestrin-abi/ +1 ", true},
        {"abiVersion", "kestrin-abi/2", false},
        {"abiVersion", "kestrin-abi/1.0", false},
        {"abiVersion", "kestrin-abi/", false},
        {"abiVersion", "kestrin-abi/-1", false},
        {"abiVersion", "kestrin-abi/+-1", false},
        {"abiVersion", "kestrin-abi/4294967297", false},
    };
    for (const auto& c : cases) {
        Manifest m = valid_with("");
        // Set on the parsed manifest and not through JSON, so tabs and spaces reach validate() as
        // they stand, with no escaping.
        if (c.member == "slug") m.slug = c.value;
        if (c.member == "version") m.version = c.value;
        if (c.member == "title") m.title = c.value;
        if (c.member == "abiVersion") m.abi_version = c.value;
        const Problems problems = m.validate();
        EXPECT_EQ(problems.empty(), c.ok) << c.member << " " << c.value;
        // The sentence must quote the offending value. Titles are left out because theirs, "title
        // is required", quotes nothing.
        if (!c.ok && problems.size() == 1 && c.member != "title") {
            EXPECT_NE(problems[0].find(fmt::format("'{}'", c.value)), std::string::npos) << problems[0];
        }
    }
    Manifest m = valid_with("");
    m.abi_version = "kestrin-abi/2";
    EXPECT_EQ(m.validate(), Problems{"abiVersion 'kestrin-abi/2' is not supported (host is kestrin-abi/1)"});
    m.version = "1.2";
    // The manifest now has two faults, and the version comes before the abiVersion, whichever was
    // set first.
    EXPECT_EQ(m.validate().front(), "version '1.2' is not semver");
}

TEST(ManifestValidate, CapabilityNames) {
    struct Case {
        std::string_view name;
        // Names are matched without regard to case or surrounding space, the no-break space
        // included, but a hyphen does not stand for an underscore. The lone \xC3 opens a two-byte
        // sequence that never ends, so it isn't valid text and names nothing.
        std::optional<Capability> parsed;
    } cases[] = {
        {"canvas", Capability::Canvas},
        {" Canvas\u00a0", Capability::Canvas},
        {"host_call", Capability::HostCall},
        {"set_embed", Capability::SetEmbed},
        {"post_me\u00dfage", Capability::PostMessage}, // full upper-case mapping: ß is SS
        {"\u0131mage", Capability::Image},             // dotless i
        {"HOST-CALL", std::nullopt},
        {"CANVAS2", std::nullopt},
        {"GAMEPAD", std::nullopt},
        {"", std::nullopt},
        {"\xC3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kestrin_runtime::parse_capability(c.name), c.parsed) << c.name;
    // The name carries its prefix, which is why plain "GAMEPAD" is unknown in the cases above.
    EXPECT_EQ(kestrin_runtime::capability_name(Capability::InputGamepad), "INPUT_GAMEPAD");

    Manifest m = valid_with(R"("capabilities": [" canvas ", "Canvas", "GAMEPAD", "HOST-CALL", "GAMEPAD"],
                               "canvas": {"width": 640, "height": 480})");
    // Both spellings of canvas come out as one entry, and unknown names are left out of the set.
    // The problem sentence, by contrast, lists the unknown names as written, in order and with the
    // repeat.
    EXPECT_EQ(m.capability_set(), std::vector{Capability::Canvas});
    EXPECT_EQ(m.validate(), Problems{"unknown capabilities: [GAMEPAD, HOST-CALL, GAMEPAD]"});
    // "set_embed" is listed first and comes out last, so the set doesn't keep the manifest's
    // order.
    EXPECT_EQ(valid_with(R"("capabilities": ["set_embed", "AUDIO", "audio", "canvas"])").capability_set(),
              (std::vector{Capability::Canvas, Capability::Audio, Capability::SetEmbed}));
}

TEST(ManifestValidate, CanvasRuleAndSize) {
    const std::string need = "CANVAS capability requires canvas.width and canvas.height";
    struct Case {
        std::string_view extra;
        // Only a manifest with the CANVAS capability has to declare a size: 0 by 0 is no problem
        // without it. One bad side is enough for the sentence, which appears once even when both
        // are absent.
        Problems problems;
        // canvas_size() gives a usable size even for a manifest that fails: a side that is absent,
        // zero or negative becomes 480, and one that is too large is cut to 4096. So 10000 by -5
        // comes out as 4096 by 480.
        CanvasSize size;
    } cases[] = {
        {R"("capabilities":["CANVAS"],"canvas":{"width":720})", {need}, {720, 480}},
        {R"("capabilities":["CANVAS"])", {need}, {480, 480}},
        {R"("canvas":{"width":0,"height":0})", {}, {480, 480}},
        {R"("capabilities":["CANVAS"],"canvas":{"width":10000,"height":-5})", {need}, {4096, 480}},
        {R"("capabilities":["CANVAS"],"canvas":{"width":4096,"height":1})", {}, {4096, 1}},
        {"", {}, {480, 480}},
    };
    for (const auto& c : cases) {
        Manifest m = valid_with(c.extra);
        EXPECT_EQ(m.validate(), c.problems) << c.extra;
        EXPECT_EQ(m.canvas_size(), c.size) << c.extra;
    }
}

TEST(ManifestValidate, HostCallsAndImageHosts) {
    // Builds the sentence expected for one bad entry. Each bad entry gets its own, in list order,
    // so a case with six bad entries expects six sentences.
    auto host_call = [](std::string_view e) {
        return fmt::format("hostCalls entry '{}' must be '<surface>:<verb>'", e);
    };
    auto image_host = [](std::string_view h) {
        return fmt::format("imageHosts entry '{}' must be a bare exact hostname (no scheme, no path, no port, no "
                           "wildcard) — e.g. 'images.example.com'",
                           h);
    };
    const Problems none;
    struct Case {
        std::string_view extra;
        // An empty hostCalls list needs no capability, whereas a single entry does.
        Problems problems;
    } cases[] = {
        {R"("capabilities":["HOST_CALL"],"hostCalls":["tallowin:activity.recent","a-1:b_c-d.e"])", none},
        {R"("hostCalls":[])", none},
        {R"("hostCalls":["tallowin:x"])", {"hostCalls declared but HOST_CALL capability missing"}},
        {R"("capabilities":["HOST_CALL"],"hostCalls":["tallowinactivity.recent","Tallowin:x","tallowin:","activity:",":x","tallowin:activity:recent"])",
         {host_call("tallowinactivity.recent"), host_call("Tallowin:x"), host_call("tallowin:"), host_call("activity:"),
          host_call(":x"), host_call("tallowin:activity:recent")}},
        {R"("capabilities":["IMAGE"],"imageHosts":["images.example.com","a-b.c9.io"])", none},
        {R"("imageHosts":["example.com"])", {"imageHosts declared but IMAGE capability missing"}},
        {R"("capabilities":["IMAGE"],"imageHosts":["https://x.com","x.com/a","x.com:80","*.x.com","x.com.","X.com","10.0.0.1","localhost","-a.com","a..com","x.c"])",
         {image_host("https://x.com"), image_host("x.com/a"), image_host("x.com:80"), image_host("*.x.com"),
          image_host("x.com."), image_host("X.com"), image_host("10.0.0.1"), image_host("localhost"),
          image_host("-a.com"), image_host("a..com"), image_host("x.c")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_with(c.extra).validate(), c.problems) << c.extra;
}

TEST(ManifestValidate, StorageRuntimeAndMounts) {
    const Problems none;
    struct Case {
        // Scopes and mount kinds are matched without regard to case or surrounding space, so "
        // ROOM " and " SLASH " pass. A runtimeKind has to match exactly, and a slash command isn't
        // lower-cased either: "Go" is refused.
        std::string_view extra;
        // One member can break two rules: the scope 'shared' is reported as invalid and then again
        // for the absent capability, with kv ahead of fs. The number in mounts[n] counts from 0
        // over the whole array, good mounts included, so 'tab' in second place is mounts[1]. Only
        // a slash mount needs a command, and a blank one counts as absent.
        Problems problems;
    } cases[] = {
        {R"("capabilities":["STORAGE_KV"],"storage":{"kv":" ROOM "})", none},
        {R"("storage":{"kv":"room"})", {"storage.kv set but STORAGE_KV capability missing"}},
        {R"("storage":{"kv":"shared","fs":"Install"})",
         {"storage.kv scope 'shared' invalid", "storage.kv set but STORAGE_KV capability missing",
          "storage.fs set but STORAGE_FS capability missing"}},
        {R"("runtimeKind":"Core-Wasm")", {"runtimeKind 'Core-Wasm' is not a known value"}},
        {R"("runtimeKind":"core-wasm+zemlar-authority")", none},
        {R"("mounts":[{"kind":"slash"}])", {"mounts[0] (slash) requires 'command'"}},
        {R"("mounts":[{"kind":"slash","command":"  "}])", {"mounts[0] (slash) requires 'command'"}},
        {R"("mounts":[{"kind":" SLASH ","command":"Go"}])",
         {"mounts[0] slash command 'Go' must match ^[a-z][a-z0-9-]{0,31}$"}},
        {R"("mounts":[{"kind":"slash","command":"go-2"},{"kind":"pin"},{"kind":"Nav"}])", none},
        {R"("mounts":[{"kind":"pin"},{"kind":"tab"}])", {"mounts[1] kind 'tab' is not a known mount kind"}},
        {R"("mounts":[{}])", {"mounts[0] kind '' is not a known mount kind"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_with(c.extra).validate(), c.problems) << c.extra;
    EXPECT_EQ(kestrin_runtime::parse_storage_scope("Install"), StorageScope::Install);
    EXPECT_EQ(kestrin_runtime::parse_mount_kind("Slash"), MountKind::Slash);
    // U+212A is the Kelvin sign, whose lower case is an ASCII k; even read as "kind", the word
    // names no mount.
    EXPECT_EQ(kestrin_runtime::parse_mount_kind("\u212Aind"), std::nullopt);
}

TEST(ManifestValidate, ServerLogicAndServerModule) {
    // These two fragments are joined with a comma in the cases below. Together they meet the
    // capability and runtimeKind rules, so any problem left comes from the serverModule block.
    const std::string authority = R"("runtimeKind":"core-wasm+zemlar-authority")";
    const std::string logic = R"("capabilities":["SERVER_LOGIC"])";
    struct Case {
        std::string extra;
        // A member of the wrong type ends the block's checks with one sentence: with entry 5 and
        // verbs 7 only the entry is reported. Values of the right type are all checked, so a blank
        // entry and two bad verbs give three sentences, and the good verb between them gives none.
        // An absent entry is accepted, while a blank one is not.
        Problems problems;
        // True as soon as the manifest has the SERVER_LOGIC capability or a serverModule member,
        // even one that is malformed or false. So the answer doesn't depend on the manifest being
        // valid.
        bool needs_server;
    } cases[] = {
        {logic,
         {"SERVER_LOGIC capability requires a serverModule block",
          "SERVER_LOGIC requires runtimeKind 'core-wasm+zemlar-authority'"},
         true},
        {logic + "," + authority + R"(,"serverModule":{})", {"serverModule.verbs must be non-empty"}, true},
        {logic + "," + authority + R"(,"serverModule":{"verbs":["move","game.end"],"stateScope":"room"})", {}, true},
        {logic + "," + authority + R"(,"serverModule":{"entry":5,"verbs":7})",
         {"serverModule.entry must be a string"},
         true},
        {logic + "," + authority + R"(,"serverModule":{"verbs":["a",1]})",
         {"serverModule.verbs must be strings"},
         true},
        {logic + "," + authority + R"(,"serverModule":{"verbs":"a"})", {"serverModule.verbs must be a list"}, true},
        {logic + "," + authority + R"(,"serverModule":{"verbs":["a"],"stateScope":3})",
         {"serverModule.stateScope must be a string"},
         true},
        {logic + "," + authority + R"(,"serverModule":{"verbs":["a"],"stateScope":"user"})",
         {"serverModule.stateScope 'user' must be 'install' or 'room'"},
         true},
        {logic + "," + authority + R"(,"serverModule":{"entry":" ","verbs":["1a","ok",""]})",
         {"serverModule.entry is required", "serverModule verb '1a' must match ^[a-zA-Z][a-zA-Z0-9._-]{0,63}$",
          "serverModule verb '' must match ^[a-zA-Z][a-zA-Z0-9._-]{0,63}$"},
         true},
        {logic + "," + authority + R"(,"serverModule":"main")", {"serverModule must be an object"}, true},
        {R"("serverModule":{"verbs":[]})",
         {"serverModule declared but SERVER_LOGIC capability missing", "serverModule.verbs must be non-empty"},
         true},
        {R"("serverModule":false)",
         {"serverModule declared but SERVER_LOGIC capability missing", "serverModule must be an object"},
         true},
        {"", {}, false},
    };
    for (const auto& c : cases) {
        Manifest m = valid_with(c.extra);
        EXPECT_EQ(m.validate(), c.problems) << c.extra;
        EXPECT_EQ(m.needs_server(), c.needs_server) << c.extra;
    }
}

TEST(ManifestValidate, ProblemsJoinInOrder) {
    EXPECT_EQ(kestrin_runtime::join_problems({"a", "b", "c"}), "a; b; c");
    // No problems join to an empty text, with no separator left over.
    EXPECT_EQ(kestrin_runtime::join_problems({}), "");
    EXPECT_EQ(kestrin_runtime::abi::major_version("kestrin-abi/1"), 1);
    // The reader covers the whole signed 32-bit range, so a negative number is read here although
    // validate() refuses "kestrin-abi/-1". One past the largest value, 2147483648, gives nothing
    // instead of wrapping round.
    EXPECT_EQ(kestrin_runtime::abi::major_version("x/-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(kestrin_runtime::abi::major_version("x/2147483648"), std::nullopt);
}

} // namespace
