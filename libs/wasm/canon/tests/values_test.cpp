// Every value type through a real component in both directions: the host
// calls `rt-x` with one value, the guest passes it to the host's `echo-x`,
// which checks it and answers another value that must come back unchanged.

#include "fixtures.hpp"
#include "wasm/canon/internal.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace wasm::canon {
namespace {

using testing::load;

// Host-side copies of the types in the guest's interface. Matching is structural, so field, case
// and flag names and their order must agree with the fixture. `point` has to stay above `nested`
// and `shape`, whose initialisers use it.
struct Types {
    Type point = Type::record({{"x", Type::s32()}, {"y", Type::s32()}});
    Type nested = Type::record({{"name", Type::string()},
                                {"points", Type::list(point)},
                                {"tags", Type::list(Type::string())},
                                {"inner", Type::option(point)}});
    Type tuple = Type::tuple({Type::u8(), Type::string(), Type::f64()});
    Type shape = Type::variant({{"circle", Type::f64()}, {"square", point}, {"none", std::nullopt}, {"label", Type::string()}});
    Type color = Type::enum_({"red", "green", "blue"});
    Type perms = Type::flags({"read", "write", "exec"});
    // Twelve flags need two bytes in the canonical ABI, while the three of `perms` fit in one, so
    // both widths are covered.
    Type wide = Type::flags({"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11"});
    // Seventeen u32 fields flatten to 17 core values, one more than the 16 parameters the
    // canonical ABI passes directly. The record therefore travels through guest memory.
    Type big = [] {
        std::vector<std::pair<std::string, Type>> f;
        for (int i = 0; i < 17; ++i) f.emplace_back("a" + std::to_string(i), Type::u32());
        return Type::record(std::move(f));
    }();

    // Translates the suffix used in `rt-x` and `echo-x` to a type. An unknown name falls through
    // to `big`, so a misspelled one shows up as an error further on and not here.
    Type of(const std::string& name) const {
        // Static, so the table is built on the first call and shared by later ones.
        static const std::map<std::string, Type> prims = {
            {"bool", Type::bool_()}, {"s8", Type::s8()},   {"u8", Type::u8()},   {"s16", Type::s16()},
            {"u16", Type::u16()},    {"s32", Type::s32()}, {"u32", Type::u32()}, {"s64", Type::s64()},
            {"u64", Type::u64()},    {"f32", Type::f32()}, {"f64", Type::f64()}, {"char", Type::char_()},
            {"string", Type::string()}};
        if (auto it = prims.find(name); it != prims.end()) return it->second;
        if (name == "bytes") return Type::list(Type::u8());
        if (name == "strings") return Type::list(Type::string());
        if (name == "point") return point;
        if (name == "nested") return nested;
        if (name == "tuple") return tuple;
        if (name == "shape") return shape;
        if (name == "shapes") return Type::list(shape);
        if (name == "color") return color;
        if (name == "perms") return perms;
        if (name == "wide") return wide;
        if (name == "maybe") return Type::option(Type::u32());
        if (name == "deep") return Type::option(Type::option(Type::string()));
        if (name == "outcome") return Type::result(Type::string(), color);
        if (name == "unit") return Type::result(std::nullopt, std::nullopt);
        return big;
    }
};

Val pt(int32_t x, int32_t y) { return Val::record({Val::s32(x), Val::s32(y)}); }

// Gives every field a different number, 100 to 116 for base 100, so swapped or shifted fields
// can't compare equal.
Val big_val(uint32_t base) {
    std::vector<Val> f;
    for (uint32_t i = 0; i < 17; ++i) f.push_back(Val::u32(base + i));
    return Val::record(std::move(f));
}

std::vector<Val> many_strings(size_t n) {
    std::vector<Val> out;
    // Numbered texts differ in content and length, which would reveal an element read from the
    // wrong place.
    for (size_t i = 0; i < n; ++i) out.push_back(Val::string("item " + std::to_string(i)));
    return out;
}

// name, what the host sends, what the host's import answers
struct Case {
    std::string name;
    // In the tables of this file the two values of a row differ, so a guest that simply returned
    // its input would fail.
    Val sent, answer;
};

std::vector<Case> cases() {
    std::string mib(1 << 20, 'x');
    std::vector<uint8_t> bytes(1 << 20);
    // The cast wraps modulo 256: index 36 gives 252 and index 37 gives 259, stored as 3. As 7 is
    // odd, all 256 byte values occur.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    // Rows favour the ends of each range, empty and very large contents, and absent payloads. A
    // name may appear more than once, for different values. The f64 answer is NaN, so the
    // comparison in run_cases relies on Val's == accepting two NaNs, which plain doubles would
    // not. A list of bytes is given both as Val::list and as Val::bytes, and both are sent to the
    // same `bytes` functions.
    return {
        {"bool", Val::bool_(true), Val::bool_(false)},
        {"s8", Val::s8(-128), Val::s8(127)},
        {"u8", Val::u8(255), Val::u8(0)},
        {"s16", Val::s16(-32768), Val::s16(12345)},
        {"u16", Val::u16(65535), Val::u16(1)},
        {"s32", Val::s32(std::numeric_limits<int32_t>::min()), Val::s32(-1)},
        {"u32", Val::u32(0xFFFFFFFFu), Val::u32(7)},
        {"s64", Val::s64(std::numeric_limits<int64_t>::min()), Val::s64(-2)},
        {"u64", Val::u64(~0ull), Val::u64(1ull << 63)},
        {"f32", Val::f32(-1.5f), Val::f32(std::numeric_limits<float>::infinity())},
        {"f64", Val::f64(3.25), Val::f64(std::nan(""))},
        {"char", Val::char_(U'\U0001F600'), Val::char_(U'é')},
        {"string", Val::string(""), Val::string("grüße, 世界 🙂")},
        {"string", Val::string(mib), Val::string(mib + "!")},
        {"bytes", Val::bytes({}), Val::bytes(bytes)},
        {"bytes", Val::list({Val::u8(1), Val::u8(2)}), Val::bytes({9})},
        {"strings", Val::list({}), Val::list(many_strings(10'000))},
        {"strings", Val::list({Val::string("a"), Val::string("")}), Val::list({Val::string("z")})},
        {"point", pt(-1, 2), pt(3, -4)},
        {"nested", Val::record({Val::string("n"), Val::list({pt(1, 2), pt(3, 4)}), Val::list({Val::string("t")}), Val::none()}),
         Val::record({Val::string(""), Val::list({}), Val::list({Val::string("a"), Val::string("b")}), Val::some(pt(5, 6))})},
        {"tuple", Val::tuple({Val::u8(1), Val::string("two"), Val::f64(3.0)}),
         Val::tuple({Val::u8(255), Val::string(""), Val::f64(-0.5)})},
        {"shape", Val::variant(0, Val::f64(2.5)), Val::variant(1, pt(7, 8))},
        {"shape", Val::variant(2), Val::variant(3, Val::string("label"))},
        {"shapes", Val::list({Val::variant(0, Val::f64(1)), Val::variant(2), Val::variant(3, Val::string("x"))}),
         Val::list({Val::variant(1, pt(-9, 9))})},
        {"color", Val::enum_(2), Val::enum_(0)},
        {"perms", Val::flags(0b101), Val::flags(0)},
        {"wide", Val::flags(0xFFF), Val::flags(1u << 11)},
        {"maybe", Val::none(), Val::some(Val::u32(42))},
        {"deep", Val::some(Val::none()), Val::some(Val::some(Val::string("deep")))},
        {"deep", Val::none(), Val::some(Val::some(Val::string("")))},
        {"outcome", Val::ok(Val::string("fine")), Val::err(Val::enum_(1))},
        {"unit", Val::ok(), Val::err()},
        {"big", big_val(100), big_val(1'000'000)},
    };
}

class Values : public ::testing::Test {
protected:
    // Defines one `echo-x` function per name, with the same type for parameter and result. Each
    // records what the guest passed and answers from `answers`.
    void link(Linker& linker, std::vector<std::string> names) {
        // The world uses the types interface: an instance with no definitions serves it.
        ASSERT_TRUE(linker.instance("test:values/types@0.1.0"));
        std::sort(names.begin(), names.end());
        // unique() drops just neighbouring duplicates, hence the sort. Without this step a name
        // that fills two rows would be defined twice, which the linker refuses unless shadowing is
        // allowed.
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const auto& name : names) {
            Type t = types.of(name);
            auto ok = linker.root().func("echo-" + name, {{{"v", t}}, t},
                                         [this, name](CallContext&, std::span<Val> args, std::span<Val> out) -> Result<void> {
                                             received[name] = args[0];
                                             // The answer is looked up when the guest calls, not
                                             // when the function is defined. That lets run_cases
                                             // link once and change the answer for every row.
                                             out[0] = answers[name];
                                             return {};
                                         });
            ASSERT_TRUE(ok) << ok.error().text();
        }
    }

    // Runs the whole table on one instance, so each row also checks that the calls before it left
    // the guest in working order. The names come from the table, which must cover all echo
    // functions that the component imports.
    void run_cases(const Component& c, const std::vector<Case>& table) {
        Linker linker(engine);
        std::vector<std::string> names;
        for (const auto& x : table) names.push_back(x.name);
        link(linker, names);
        auto pre = linker.instantiate_pre(c);
        ASSERT_TRUE(pre) << pre.error().text();
        Store store(engine);
        auto inst = pre->instantiate(store);
        ASSERT_TRUE(inst) << inst.error().text();
        for (const auto& x : table) {
            // Shortened because one row sends a string of a mebibyte.
            SCOPED_TRACE(x.name + " " + x.sent.render().substr(0, 60));
            // Must be set before the call below, during which the guest asks for it.
            answers[x.name] = x.answer;
            auto f = inst->func(store, "rt-" + x.name);
            ASSERT_TRUE(f) << f.error().text();
            auto back = f->call(store, std::span(&x.sent, 1));
            ASSERT_TRUE(back) << back.error().text();
            // Checks the way in: what reached the host's import equals what was sent. The next
            // line checks the way back.
            EXPECT_TRUE(received[x.name] == x.sent) << received[x.name].render().substr(0, 200);
            EXPECT_TRUE(*back == x.answer) << back->render().substr(0, 200);
        }
    }

    Engine engine;
    Types types;
    // Keyed by type name, so a later row with the same name overwrites the earlier one. A name
    // without an answer yields a default Val.
    std::map<std::string, Val> received, answers;
};

TEST_F(Values, EveryTypeCrossesBothWays) { run_cases(load(engine, "values.wasm"), cases()); }

TEST_F(Values, StringsCrossInUtf16AndLatin1) {
    // Covers text that fits latin1, text that doesn't, and characters beyond the 16-bit range,
    // which take two UTF-16 units each. The last row mixes both kinds in one list: "ÿ" is the last
    // latin1 character, while "ω" and "€" lie outside, so the encoding has to be settled per
    // string.
    std::vector<Case> table = {
        {"string", Val::string(""), Val::string("plain ascii")},
        {"string", Val::string("café"), Val::string("grüße")},               // fits latin1
        {"string", Val::string("日本語 🙂"), Val::string("𝄞 clef")},        // needs UTF-16, with surrogates
        {"strings", Val::list({Val::string("ä"), Val::string("ω")}), Val::list({Val::string("ÿ"), Val::string("€")})},
    };
    // The two guests use different string encodings but get the same table, since the host's
    // values don't depend on the encoding.
    for (const char* name : {"utf16.wasm", "latin1.wasm"}) {
        SCOPED_TRACE(name);
        run_cases(load(engine, name), table);
    }
}

TEST_F(Values, HostAnswerOfTheWrongShapeTrapsTheGuest) {
    Linker linker(engine);
    // The declared type is right, so linking succeeds. The wrong value is noticed when the host
    // function returns.
    auto ok = linker.root().func("echo-point", {{{"v", types.point}}, types.point},
                                 [](CallContext&, std::span<Val>, std::span<Val> out) -> Result<void> {
                                     out[0] = Val::string("not a point");
                                     return {};
                                 });
    ASSERT_TRUE(ok);
    // The world imports more than echo-point; the rest answer normally.
    std::vector<std::string> rest;
    // `point` is left out because it was defined above, and a second definition would be refused.
    for (const auto& c : cases())
        if (c.name != "point") rest.push_back(c.name);
    link(linker, rest);
    Store store(engine);
    auto inst = linker.instantiate(store, load(engine, "values.wasm"));
    ASSERT_TRUE(inst) << inst.error().text();
    Val p = pt(1, 2);
    auto r = inst->func(store, "rt-point")->call(store, std::span(&p, 1));
    // The host function itself reported success, so the error comes from checking its answer
    // against the declared result type.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("does not fit the type"), std::string::npos) << r.error().text();
}

TEST_F(Values, PostReturnRunsAfterEveryCall) {
    // The guest's post-return resets its allocator; without it every call below
    // would keep its two mebibytes and memory would pass 40 MiB.
    Linker linker(engine);
    // The component imports every echo function, so all of them must be defined although just
    // `bytes` is called.
    std::vector<std::string> all;
    for (const auto& c : cases()) all.push_back(c.name);
    link(linker, all);
    Store store(engine);
    auto inst = linker.instantiate(store, load(engine, "values.wasm"));
    ASSERT_TRUE(inst) << inst.error().text();
    // Set by hand, as this test doesn't go through run_cases. One mebibyte goes in and another
    // comes back, which makes two per call and forty over the 20 calls.
    answers["bytes"] = Val::bytes(std::vector<uint8_t>(1 << 20, 1));
    const Val arg = Val::bytes(std::vector<uint8_t>(1 << 20, 2));
    auto f = *inst->func(store, "rt-bytes");
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(f.call(store, std::span(&arg, 1)));
    wasm::Memory memory;
    // Walks the instance's core items for its linear memory. With more than one, the last would be
    // used.
    for (const auto& item : inst->raw()->core_items)
        if (const auto* m = std::get_if<wasm::Memory>(&item)) memory = *m;
    // The bound of 8 MiB leaves room for the guest's own data and one call's buffers, but not for
    // buffers piling up over the calls.
    EXPECT_LT(memory.size_bytes(), 8u << 20);
}

TEST_F(Values, ImportTypesAreCheckedStructurally) {
    auto values = load(engine, "values.wasm");
    // Each row alters a single thing in a type the component imports: order, a member's type, or
    // the number of members. `why` is the reason that must appear in the error.
    struct Row {
        const char* name;
        Type type;
        const char* why;
    } rows[] = {
        {"point", Type::record({{"y", Type::s32()}, {"x", Type::s32()}}), "expected field `x`, found `y`"},
        {"point", Type::record({{"x", Type::s32()}, {"y", Type::s64()}}), "type mismatch in field `y`: expected s32, found s64"},
        {"color", Type::enum_({"red", "blue", "green"}), "expected case `green`, found `blue`"},
        {"color", Type::enum_({"red", "green"}), "expected 3 cases, found 2"},
        {"shape", Type::variant({{"circle", Type::f32()}, {"square", types.point}, {"none", std::nullopt}, {"label", Type::string()}}),
         "type mismatch in case `circle`: expected f64, found f32"},
        {"maybe", Type::option(Type::s32()), "expected u32, found s32"},
        {"perms", Type::flags({"read", "write"}), "expected 3 flags, found 2"},
    };
    std::vector<std::string> all;
    for (const auto& c : cases()) all.push_back(c.name);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Linker l(engine);
        // link() defines all names with their correct types first. Shadowing lets the row's
        // version then replace its one function, so that is the sole mismatch in the linker.
        l.allow_shadowing(true);
        link(l, all);
        // The callback's body doesn't matter, since linking fails before anything can call it.
        ASSERT_TRUE(l.root().func(std::string("echo-") + row.name, {{{"v", row.type}}, row.type},
                                  [](CallContext&, std::span<Val>, std::span<Val>) -> Result<void> { return {}; }));
        auto r = l.instantiate_pre(values);
        ASSERT_FALSE(r);
        // The outer message names the function and stays the same for every kind of mismatch. The
        // reason sits deeper, which is why the next check searches the full text.
        EXPECT_EQ(r.error().message(), fmt::format("component imports function `echo-{}`, but a matching implementation was "
                                                   "not found in the linker", row.name));
        EXPECT_NE(r.error().text().find(row.why), std::string::npos) << r.error().text();
    }
}

} // namespace
} // namespace wasm::canon
