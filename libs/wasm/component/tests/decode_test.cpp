/*
 * Tests the way from component bytes to validated type information, using fixture files,
 * components assembled in memory and deliberately damaged copies of a good one. Fixtures are
 * decoded, written back, validated and compared with worlds resolved from WIT text. The in-memory
 * cases build the section tree by hand and pass it through write() and load(), so they exercise
 * the writer and the reader as well as the validator. Failures are recognised by a fragment of the
 * error sentence, which ties these tests to the wording of the messages. The last test covers name
 * matching alone.
 */
#include "wasm/component/decode.hpp"
#include "wasm/component/names.hpp"
#include "wasm/component/validate.hpp"
#include "wasm/component/wit.hpp"
#include "wasm/component/write.hpp"

#include "fixtures.hpp"
#include "compare.hpp"
#include "wasi.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace wasm::component {
namespace {

using testing::fixture;
using testing::read_bytes;
using testing::read_text;
using testing::expect_same;

// One fixture: `name` gives both the `.wasm` file and the `.expected.wit` file. Setting `wasi`
// adds the WASI packages to the resolver and also relaxes the comparison to a subset.
struct FixtureCase {
    const char* name;
    std::vector<const char*> sources; // WIT the component was built from, added before componentWit's text
    bool wasi = false;
};

// Takes each fixture down two roads, decode() plus validate() and load() alone, checks that they
// agree, and then compares the result with the expected WIT.
TEST(ComponentDecode, FixturesMatchTheWitJcoPrintsForThem) {
    const FixtureCase cases[] = {
        {"reactor", {"reactor.wit"}},
        {"resources", {"resources.wit"}},
        {"command", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = read_bytes(fixture(std::string(c.name) + ".wasm"));
        ASSERT_FALSE(bytes.empty());
        auto ast = decode(bytes);
        ASSERT_TRUE(ast) << ast.error().text();
        EXPECT_EQ(write(*ast), bytes); // the writer is the decoder's exact inverse
        auto info = validate(*ast);
        ASSERT_TRUE(info) << info.error().text();
        // None of these fixtures may be reported as async; the opposite answer is checked with
        // `async.wasm` below.
        EXPECT_FALSE(needs_async(bytes));
        // load() validates while it decodes and must see the same component.
        auto loaded = load(bytes);
        ASSERT_TRUE(loaded) << loaded.error().text();
        // Equal index space sizes show that both roads counted the same definitions, including
        // those that never reach an import or export.
        EXPECT_EQ(loaded->spaces.types.size(), info->spaces.types.size());
        EXPECT_EQ(loaded->spaces.funcs.size(), info->spaces.funcs.size());
        EXPECT_EQ(loaded->spaces.instances.size(), info->spaces.instances.size());
        // Pointers to members let one loop body compare both lists of the two results.
        for (auto list : {&ComponentInfo::imports, &ComponentInfo::exports}) {
            const auto& want = (*info).*list;
            const auto& have = (*loaded).*list;
            ASSERT_EQ(have.size(), want.size());
            // Compares by position, so the order of imports and exports must agree too, not just
            // the set of names.
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(have[i].name, want[i].name);
                if (want[i].kind == ExternKind::Instance) {
                    // A type id only has meaning in its own arena, and the two results have one
                    // each, so types are compared by their rendered text instead of by id.
                    EXPECT_EQ(testing::members_of(loaded->types, have[i].type), testing::members_of(info->types, want[i].type));
                } else if (want[i].kind == ExternKind::Func) {
                    EXPECT_EQ(loaded->types.render(have[i].type), info->types.render(want[i].type));
                }
            }
        }

        // Packages go in before the text that may refer to them: WASI first, then the listed
        // sources, then the expected world. Moving the expected text up would leave its references
        // unresolved.
        wit::Resolve r;
        if (c.wasi) {
            auto w = wit::add_wasi(r);
            ASSERT_TRUE(w) << w.error().text();
        }
        for (const char* s : c.sources) {
            auto p = r.add(s, read_text(fixture(s)));
            ASSERT_TRUE(p) << p.error().text();
        }
        std::string expected = std::string(c.name) + ".expected.wit";
        auto root = r.add(expected, read_text(fixture(expected)));
        ASSERT_TRUE(root) << root.error().text();
        auto world = r.select_world(*root, "root");
        ASSERT_TRUE(world) << world.error().text();
        // With `wasi` set the component may lack interfaces or members that the world has, but
        // whatever it does have must still match by name and type.
        expect_same(*info, info->imports, r, r.worlds[*world].imports, c.wasi);
        expect_same(*info, info->exports, r, r.worlds[*world].exports, c.wasi);
    }
}

// The same bytes must fail with default features and load once async is enabled, so the refusal is
// shown to come from the feature switch and not from a damaged fixture.
TEST(ComponentDecode, AsyncConstructsNeedTheAsyncFeature) {
    auto bytes = read_bytes(fixture("async.wasm"));
    auto plain = load(bytes);
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().text().find("needs the component model's async feature"), std::string::npos)
        << plain.error().text();
    auto with = load(bytes, Features{.async = true});
    ASSERT_TRUE(with) << with.error().text();
    // The rendered signature uses both a stream and a future, so it also shows that the async
    // types survive decoding.
    EXPECT_EQ(with->types.render(with->find_export("forward")->type), "func(body: stream<u8>) -> future<u32>");
    EXPECT_TRUE(needs_async(bytes));
    // Bytes that are no component at all do not need async either.
    EXPECT_FALSE(needs_async(std::vector<uint8_t>{1, 2, 3}));
}

// Finds the first section with the given id and applies `edit` to it.
void edit_section(Component& c, SectionId id, const std::function<void(Section&)>& edit) {
    // Returning after the first match leaves later sections with the same id untouched. If none
    // matches, FAIL() records a fatal failure but returns only from this helper, so the caller
    // carries on.
    for (auto& s : c.sections)
        if (s.id == id) return edit(s);
    FAIL() << "no such section";
}

// A component defining a resource and exporting a handle to it, with or without
// exporting the resource itself first.
std::vector<uint8_t> handle_export(bool export_resource_first) {
    // Type 0 is the resource and type 1 the handle that owns it; the exports below refer to them
    // by these indices.
    Component c;
    Section types;
    types.id = SectionId::Type;
    TypeAst res;
    res.kind = Kind::Resource;
    types.types.push_back(res);
    TypeAst own;
    own.kind = Kind::Own;
    // The trailing 0 is the type index of the resource pushed just above.
    own.a = ValRef{false, Prim::Bool, 0};
    types.types.push_back(own);
    c.sections.push_back(types);
    Section exports;
    exports.id = SectionId::Export;
    // Exporting a type adds a new index after the existing ones, so the handle is still type 1
    // whether or not this export comes first.
    if (export_resource_first) exports.exports.push_back({{"r"}, {Sort::Type, CoreSort::Func, 0}, std::nullopt});
    exports.exports.push_back({{"h"}, {Sort::Type, CoreSort::Func, 1}, std::nullopt});
    c.sections.push_back(exports);
    return write(c);
}

// Both components hold the same two types and differ only in the export of `r`, which isolates the
// rule under test. The hidden resource has no name to report, hence `(unnamed)` in the message.
TEST(ComponentDecode, ExportsUseOnlyResourcesNamedBeforeThem) {
    auto hidden = load(handle_export(false));
    ASSERT_FALSE(hidden);
    EXPECT_NE(hidden.error().text().find("the export `h` uses the resource `(unnamed)`, which is neither imported nor exported before it"),
              std::string::npos)
        << hidden.error().text();
    auto named = load(handle_export(true));
    EXPECT_TRUE(named) << named.error().text();
}

// Resource types are generative: instantiating one component twice must give two distinct types,
// though both come from a single definition.
TEST(ComponentDecode, EachInstantiationMakesItsOwnResourceTypes) {
    // A nested component defining and exporting a resource, instantiated twice.
    Component inner;
    Section types;
    types.id = SectionId::Type;
    TypeAst res;
    res.kind = Kind::Resource;
    types.types.push_back(res);
    inner.sections.push_back(types);
    Section inner_exports;
    inner_exports.id = SectionId::Export;
    inner_exports.exports.push_back({{"r"}, {Sort::Type, CoreSort::Func, 0}, std::nullopt});
    inner.sections.push_back(inner_exports);

    Component outer;
    Section nested;
    nested.id = SectionId::Component;
    nested.component.push_back(inner);
    outer.sections.push_back(nested);
    Section instances;
    instances.id = SectionId::Instance;
    // The two entries keep their default values, and the test relies on these meaning an
    // instantiation of component 0 without arguments. They become instances 0 and 1, exported as
    // `a` and `b`.
    instances.instances.resize(2);
    outer.sections.push_back(instances);
    Section exports;
    exports.id = SectionId::Export;
    exports.exports.push_back({{"a"}, {Sort::Instance, CoreSort::Func, 0}, std::nullopt});
    exports.exports.push_back({{"b"}, {Sort::Instance, CoreSort::Func, 1}, std::nullopt});
    outer.sections.push_back(exports);

    auto info = load(write(outer));
    ASSERT_TRUE(info) << info.error().text();
    const auto& a = info->types[info->find_export("a")->type].exports;
    const auto& b = info->types[info->find_export("b")->type].exports;
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // Both must be resources before the inequality below means anything; two types of different
    // kinds would differ trivially.
    EXPECT_EQ(info->types[a[0].type].kind, Kind::Resource);
    EXPECT_EQ(info->types[b[0].type].kind, Kind::Resource);
    EXPECT_NE(a[0].type, b[0].type);
    // Distinct ids are not enough, since equal types could be stored twice. Type equality itself
    // must keep the two resources apart.
    EXPECT_FALSE(info->types.equal(a[0].type, b[0].type));
}

TEST(ComponentDecode, MalformedAndInvalidComponentsAreRefusedWithSentences) {
    const auto good = read_bytes(fixture("resources.wasm"));
    auto base = decode(good);
    ASSERT_TRUE(base);

    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
        const char* message;
    };
    // Returns a function that edits a fresh copy of the decoded fixture, so no case sees the
    // damage of another. `f` is captured by value because it is a parameter of the outer lambda
    // and is gone by the time the case runs; `base` lives as long as the test.
    auto edited = [&](std::function<void(Component&)> f) {
        return [&, f] {
            Component c = *base;
            f(c);
            return write(c);
        };
    };
    // The first cases are raw bytes that break the framing. In the overlong section, for example,
    // the size 0x10 claims 16 bytes and one follows, hence `only 1 remain`. The edited cases are
    // written out again after the change, so their framing is sound and the error comes from the
    // content.
    const Case cases[] = {
        {"truncated in a section", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 200); },
         "malformed component at byte offset"},
        {"empty", [] { return std::vector<uint8_t>{}; }, "the component preamble is missing"},
        {"core module", [] { return std::vector<uint8_t>{0, 'a', 's', 'm', 1, 0, 0, 0}; }, "the bytes are a core module"},
        {"section longer than the file",
         [] { return std::vector<uint8_t>{0, 'a', 's', 'm', 0x0d, 0, 1, 0, 7, 0x10, 1}; }, "only 1 remain"},
        {"unknown section", [] { return std::vector<uint8_t>{0, 'a', 's', 'm', 0x0d, 0, 1, 0, 13, 0}; }, "unknown section id 13"},
        {"count larger than the section",
         [] { return std::vector<uint8_t>{0, 'a', 's', 'm', 0x0d, 0, 1, 0, 7, 2, 0xff, 0x01}; }, "exceeds the bytes left"},
        {"alias of a missing instance", edited([](Component& c) {
             edit_section(c, SectionId::Alias, [](Section& s) {
                 // Changes every export alias in the first alias section; the first one checked
                 // already triggers the error.
                 for (auto& a : s.aliases)
                     if (a.target == AliasDef::Target::Export) a.instance = 99;
             });
         }),
         "an alias names instance 99, but there are only 1"},
        {"alias of a missing export", edited([](Component& c) {
             edit_section(c, SectionId::Alias, [](Section& s) { s.aliases.front().name = "nope"; });
         }),
         "has no export named `nope`"},
        {"alias with the wrong sort", edited([](Component& c) {
             // Only the expected sort changes while the name stays, so the lookup succeeds and the
             // mismatch of sorts is what gets reported.
             for (auto& s : c.sections)
                 for (auto& a : s.aliases)
                     if (a.target == AliasDef::Target::CoreExport && a.name == "memory") a.core = CoreSort::Func;
         }),
         "asks for a core function, but the export is a core memory"},
        {"duplicate export", edited([](Component& c) {
             // Duplicates the last export under its own name, which the message expects to be
             // `run`.
             for (auto& s : c.sections)
                 if (s.id == SectionId::Export) s.exports.push_back(s.exports.back());
         }),
         "the export name `run` conflicts with an earlier export"},
        {"export name not kebab case", edited([](Component& c) {
             for (auto& s : c.sections)
                 if (s.id == SectionId::Export) s.exports.back().name.name = "Run_it";
         }),
         "the name `Run_it` is not kebab case"},
        {"lift with the wrong core type", edited([](Component& c) {
             // Points each lift at type 1, which the expected message requires to be something
             // other than a function type.
             for (auto& s : c.sections)
                 for (auto& k : s.canons)
                     if (k.op == canon_op::kLift) k.type = 1;
         }),
         "is not a function type"},
        {"core module missing an import", edited([](Component& c) {
             // Skips instances that take no arguments, since clearing those would change nothing.
             for (auto& s : c.sections)
                 for (auto& i : s.core_instances)
                     if (i.instantiate && !i.args.empty()) i.args.clear();
         }),
         "but no argument"},
        {"broken nested core module", edited([](Component& c) {
             // Halves the nested module only. The writer computes the section size afresh, so the
             // outer component still reads well and the error names the module.
             edit_section(c, SectionId::CoreModule, [](Section& s) { s.bytes.resize(s.bytes.size() / 2); });
         }),
         "core module 0 is malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = load(c.bytes());
        ASSERT_FALSE(r);
        // Looks for a fragment, so the sentence around it may change without breaking the case.
        EXPECT_NE(r.error().text().find(c.message), std::string::npos) << r.error().text();
    }
}

// Covers both directions of a compatible pair, the effect of a leading zero in the version, a
// pre-release against its release, and plain names, which match only when equal.
TEST(ComponentNames, VersionedInterfaceNamesMatchAcrossCompatibleVersions) {
    struct Case {
        const char* wanted;
        const char* offered;
        bool match;
    };
    const Case cases[] = {
        {"wasi:cli/environment@0.2.0", "wasi:cli/environment@0.2.12", true},
        {"wasi:cli/environment@0.2.12", "wasi:cli/environment@0.2.0", true},
        {"wasi:cli/environment@0.2.0", "wasi:cli/environment@0.3.0", false},
        {"wasi:cli/environment@0.2.0", "wasi:cli/exit@0.2.0", false},
        {"a:b/c@1.0.0", "a:b/c@1.9.3", true},
        {"a:b/c@1.0.0", "a:b/c@2.0.0", false},
        {"a:b/c@0.0.1", "a:b/c@0.0.2", false},
        {"a:b/c@0.2.0-rc.1", "a:b/c@0.2.0", false},
        {"run", "run", true},
        {"run", "walk", false},
    };
    for (const auto& c : cases) EXPECT_EQ(names_match(c.wanted, c.offered), c.match) << c.wanted << " vs " << c.offered;
    EXPECT_EQ(canonical_interface_name("wasi:cli/environment@0.2.12"), "wasi:cli/environment@0.2");
    EXPECT_EQ(canonical_interface_name("a:b/c@1.2.3"), "a:b/c@1");
}

} // namespace
} // namespace wasm::component
