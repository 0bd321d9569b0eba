// The C command fixture (wasi-libc with the preview-1 adapter) run through a
// small stand-in WASI host: every import is served with a neutral answer,
// the few the program needs with real ones. It exercises resources shared
// across interfaces, borrowed handles, results and lists as real guests use them.

#include "fixtures.hpp"
#include "wasm/canon/internal.hpp"

#include <gtest/gtest.h>

namespace wasm::canon {
namespace {

using testing::load;

// Recurses through the type to build the plainest value that fits it: empty strings and lists,
// zero scalars, the first case of a variant or enum, none, and ok. For example, a result whose ok
// type is a tuple of a u32 and a string becomes ok((0, "")).
Val neutral(const Type& t) {
    switch (t.kind()) {
    case TypeKind::String: return Val::string("");
    case TypeKind::List: return Val::list({});
    case TypeKind::Record:
    case TypeKind::Tuple: {
        std::vector<Val> parts;
        // Records and tuples both list their members in fields(), so one loop in declaration order
        // builds the parts for either kind.
        for (const auto& f : t.fields()) parts.push_back(neutral(Type(f.type)));
        return t.kind() == TypeKind::Record ? Val::record(std::move(parts)) : Val::tuple(std::move(parts));
    }
    case TypeKind::Variant:
        // Case 0 may have no payload, and a payload is built only when the case declares one, so
        // the value fits the type in both situations.
        return t.fields()[0].type ? Val::variant(0, neutral(Type(t.fields()[0].type))) : Val::variant(0);
    case TypeKind::Enum: return Val::enum_(0);
    case TypeKind::Flags: return Val::flags(0);
    case TypeKind::Option: return Val::none();
    case TypeKind::Result: return t.a() ? Val::ok(neutral(*t.a())) : Val::ok();
    // Owned handles all get rep 1. No object stands behind them, and the handlers in this test
    // don't look a stream up by its rep.
    case TypeKind::Own: return Val::own(t.resource(), 1);
    default: return Val::scalar(t.kind(), 0);
    }
}

using Handler = std::function<Result<void>(std::span<Val>, std::span<Val>)>;

// Serves every import of `c` from `handlers` ("interface#function") or with a neutral answer.
Linker stand_in(const Engine& engine, const Component& c, std::map<std::string, Handler> handlers, std::vector<std::string>& calls) {
    Linker linker(engine);
    const auto& arena = c.info().types;
    // Maps the component's resource type ids to host resource types. It lives outside the loop
    // over imports, so a resource that one interface defines and another uses stays a single type
    // for both.
    ResourceMap resources;
    std::map<component::TypeId, Type> memo;
    for (const auto& imp : c.info().imports) {
        // Bare function and other non-instance imports are skipped. A component that has one would
        // fail later, in instantiate_pre.
        if (imp.kind != component::ExternKind::Instance) continue;
        auto inst = *linker.instance(imp.name);
        // Resources are registered in a first pass, because convert_func in the second pass needs
        // them to translate signatures that mention own or borrow handles.
        for (const auto& e : arena[imp.type].exports)
            if (e.kind == component::ExternKind::Type && arena[e.type].kind == component::Kind::Resource) {
                // A type id met before belongs to a resource that an earlier import registered.
                // The same host type is put under this name too; a fresh one would make handles
                // from the two interfaces incompatible.
                if (auto known = resources.find(e.type); known != resources.end()) {
                    EXPECT_TRUE(inst.resource_type(e.name, known->second));
                } else {
                    resources[e.type] = *inst.resource(e.name);
                }
            }
        for (const auto& e : arena[imp.type].exports) {
            if (e.kind != component::ExternKind::Func) continue;
            auto type = convert_func(arena, e.type, resources, memo);
            EXPECT_TRUE(type) << e.name << ": " << type.error().text();
            std::string key = imp.name + "#" + e.name;
            Handler h = handlers.count(key) ? handlers[key] : Handler{};
            // Copied out of `type`, which ends with this loop pass, while the closure below keeps
            // running for as long as the linker's functions are called.
            std::optional<Type> result = type->result;
            // `calls` is captured by reference, so the caller's vector must outlive every call
            // into the guest. The key, handler and result type are held by value.
            EXPECT_TRUE(inst.func(e.name, *type, [key, h, result, &calls](CallContext&, std::span<Val> a, std::span<Val> r) -> Result<void> {
                calls.push_back(key);
                if (h) return h(a, r);
                // r has a slot only when the function declares a result, so nothing is written for
                // the others.
                if (result) r[0] = neutral(*result);
                return {};
            }));
        }
    }
    return linker;
}

TEST(Command, RunsThroughThePreview1Adapter) {
    Engine engine;
    auto c = load(engine, "command.wasm", true);
    std::string out;
    std::vector<std::string> calls;
    std::map<std::string, Handler> handlers = {
        {"wasi:cli/environment@0.2.12#get-environment",
         [](std::span<Val>, std::span<Val> r) -> Result<void> {
             // The guest's greeting takes its name from here: WHO=canon yields the "canon" in the
             // expected output.
             r[0] = Val::list({Val::tuple({Val::string("WHO"), Val::string("canon")})});
             return {};
         }},
        {"wasi:cli/environment@0.2.12#get-arguments",
         [](std::span<Val>, std::span<Val> r) -> Result<void> {
             // The program name counts as an argument, so these two entries give "(2 args)".
             r[0] = Val::list({Val::string("prog"), Val::string("x")});
             return {};
         }},
        {"wasi:io/streams@0.2.12#[method]output-stream.check-write",
         [](std::span<Val>, std::span<Val> r) -> Result<void> {
             // Grants 65536 bytes per write, far more than the one line this program prints.
             r[0] = Val::ok(Val::u64(65536));
             return {};
         }},
        {"wasi:io/streams@0.2.12#[method]output-stream.write",
         [&](std::span<Val> a, std::span<Val> r) -> Result<void> {
             // a[0] is the stream handle and a[1] the bytes. The handle is ignored, so text
             // written to any output stream through this function lands in `out`.
             auto b = a[1].as_bytes();
             out.append(b.begin(), b.end());
             r[0] = Val::ok();
             return {};
         }},
        {"wasi:io/streams@0.2.12#[method]output-stream.blocking-write-and-flush",
         [&](std::span<Val> a, std::span<Val> r) -> Result<void> {
             // Appends to the same buffer as the plain write, so the check on `out` holds
             // whichever of the two functions the guest uses.
             auto b = a[1].as_bytes();
             out.append(b.begin(), b.end());
             r[0] = Val::ok();
             return {};
         }},
        {"wasi:cli/exit@0.2.12#exit", [](std::span<Val> a, std::span<Val>) -> Result<void> {
             // Answering with an error ends the guest's call here, as exit must not return to its
             // caller. Discriminant 0 is the ok case. Should the program exit this way, the
             // assertion on `result` fails and shows which of the two it was.
             return err(a[0].discriminant() == 0 ? "exit 0" : "exit 1");
         }},
    };
    Linker linker = stand_in(engine, c, handlers, calls);
    auto pre = linker.instantiate_pre(c);
    ASSERT_TRUE(pre) << pre.error().text();
    // The command's entry, found as a program runner would: `run` of the exported `wasi:cli/run` at a 0.2 version.
    FuncType want{{}, Type::result(std::nullopt, std::nullopt)};
    // The export is resolved and checked against `want` before any store exists. The resulting
    // index is turned into a callable function once there is an instance.
    auto entry = pre->func_index("wasi:cli/run@0.2.0", "run", &want);
    ASSERT_TRUE(entry) << entry.error().text();
    Store store(engine);
    auto inst = pre->instantiate(store);
    ASSERT_TRUE(inst) << inst.error().text();
    auto result = inst->func(store, *entry)->call(store, {});
    // Lists the imports in call order, so a failure message shows how far the guest got.
    std::string trace;
    for (const auto& x : calls) trace += x + "\n";
    ASSERT_TRUE(result) << result.error().text() << "\n" << trace;
    EXPECT_EQ(*result, Val::ok());
    EXPECT_EQ(out, "hello, canon (2 args)\n") << trace;
}

} // namespace
} // namespace wasm::canon
