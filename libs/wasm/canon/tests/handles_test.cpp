// Resources through a real component: host blobs the guest creates, borrows,
// passes back and drops, and the guest's own `token` handed to the host.

#include "fixtures.hpp"

#include <gtest/gtest.h>

namespace wasm::canon {
namespace {

using testing::load;

// The host's side of the blob resource. A rep is the key under which the host knows a blob; the
// guest refers to it through handles. `destroyed` counts runs instead of setting a flag, so a
// destructor that ran twice would show up as 2.
struct BlobHost {
    std::map<uint32_t, uint32_t> sizes; // rep -> size
    std::map<uint32_t, int> destroyed;  // rep -> destructor runs
    // Reps are handed out in creation order and not reused, which lets the tests name them: the
    // first blob of a test is 1, the second 2.
    uint32_t next = 1;
    std::vector<uint32_t> taken;

    uint32_t make(uint32_t size) {
        sizes[next] = size;
        return next++;
    }
};

// Members are initialised before the constructor body, in declaration order, so the engine exists
// before the component and linker that take it. The callbacks capture `this`; the stores are
// locals of the test bodies, so they end, and run their destructors, while `host` is still alive.
class Handles : public ::testing::Test {
protected:
    Handles() {
        auto store_if = *linker.instance("test:handles/store@0.1.0");
        // The destructor callback just counts. Entries in `sizes` stay after destruction, so
        // `sizes` can't tell whether a blob is still alive; `destroyed` does.
        blob = *store_if.resource("blob", [this](Store&, uint32_t rep) { ++host.destroyed[rep]; });
        Type own = Type::own(blob), borrow = Type::borrow(blob);
        EXPECT_TRUE(store_if.func("[constructor]blob", {{{"size", Type::u32()}}, own},
                                  [this](CallContext&, std::span<Val> a, std::span<Val> r) -> Result<void> {
                                      // The new rep goes back as an owned handle, which makes the
                                      // guest responsible for dropping it.
                                      r[0] = Val::own(blob, host.make(a[0].as_u32()));
                                      return {};
                                  }));
        EXPECT_TRUE(store_if.func("[method]blob.size", {{{"self", borrow}}, Type::u32()},
                                  [this](CallContext&, std::span<Val> a, std::span<Val> r) -> Result<void> {
                                      // at() throws for a rep that make() did not hand out, so a
                                      // mixed-up handle can't quietly read as size 0.
                                      r[0] = Val::u32(host.sizes.at(a[0].rep()));
                                      return {};
                                  }));
        EXPECT_TRUE(store_if.func("[static]blob.merge", {{{"a", borrow}, {"b", borrow}}, own},
                                  [this](CallContext&, std::span<Val> a, std::span<Val> r) -> Result<void> {
                                      // Both inputs are borrowed and stay with the guest. The
                                      // result is a third blob with its own rep, and its size is
                                      // the sum of the two.
                                      r[0] = Val::own(blob, host.make(host.sizes.at(a[0].rep()) + host.sizes.at(a[1].rep())));
                                      return {};
                                  }));
        EXPECT_TRUE(store_if.func("take", {{{"b", own}}, Type::u32()},
                                  [this](CallContext&, std::span<Val> a, std::span<Val> r) -> Result<void> {
                                      // Taking `b` as own moves the blob to the host. The rep is
                                      // noted and the destructor is not run, which the "give" test
                                      // relies on.
                                      host.taken.push_back(a[0].rep());
                                      r[0] = Val::u32(host.sizes.at(a[0].rep()));
                                      return {};
                                  }));
    }

    // Returns a failed lookup and a trap through the same Result, so a test can check either by
    // its text. A function without a result yields a default Val.
    Result<Val> call(Store& store, Instance inst, const std::string& name, std::vector<Val> args = {}) {
        auto f = inst.func(store, name);
        if (!f) return std::unexpected(f.error());
        Val out;
        // The span's length must match the signature: one slot when the function has a result,
        // none otherwise.
        std::span<Val> res(&out, f->type().result ? 1 : 0);
        WASM_CHECK(f->call(store, args, res));
        return out;
    }

    Engine engine;
    Component component = load(engine, "handles.wasm");
    Linker linker{engine};
    ResourceType blob;
    BlobHost host;
};

TEST_F(Handles, CreatedBorrowedAndDroppedOnce) {
    Store store(engine);
    auto inst = linker.instantiate(store, component);
    ASSERT_TRUE(inst) << inst.error().text();
    auto r = call(store, *inst, "run");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, Val::u32(7));
    // Comparing the whole map proves two things at once: exactly the blobs 1, 2 and 3 were
    // destroyed, and each of them once.
    EXPECT_EQ(host.destroyed, (std::map<uint32_t, int>{{1, 1}, {2, 1}, {3, 1}}));
    EXPECT_EQ(inst->handle_count(), 0u);

    // An owned handle passed to the host leaves the guest; the host now owns it.
    auto g = call(store, *inst, "give");
    ASSERT_TRUE(g) << g.error().text();
    EXPECT_EQ(*g, Val::u32(5));
    // "run" used up reps 1 to 3, so the blob made by "give" is number 4.
    EXPECT_EQ(host.taken, std::vector<uint32_t>{4});
    EXPECT_EQ(host.destroyed.count(4), 0u);
    EXPECT_EQ(inst->handle_count(), 0u);
}

TEST_F(Handles, BorrowsLentForOneCall) {
    Store store(engine);
    auto inst = linker.instantiate(store, component);
    ASSERT_TRUE(inst) << inst.error().text();
    // Made directly by the host, not through the constructor import, so the guest holds no owned
    // handle to it and can only borrow it.
    uint32_t rep = host.make(9);
    auto m = call(store, *inst, "measure", {Val::borrow(blob, rep)});
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(*m, Val::u32(9));
    EXPECT_EQ(inst->handle_count(), 0u);
    // Dropping a borrow never ends the resource.
    EXPECT_TRUE(host.destroyed.empty());

    auto kept = call(store, *inst, "measure-and-keep", {Val::borrow(blob, rep)});
    // The guest returns while still holding the borrow, and that alone fails the call. The blob
    // itself is untouched, as the empty `destroyed` below confirms.
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().text(), "borrow handles still remain at the end of the call");
    EXPECT_TRUE(host.destroyed.empty());
}

TEST_F(Handles, UseAfterDropAndDoubleDropTrap) {
    for (const char* name : {"use-after-drop", "double-drop"}) {
        SCOPED_TRACE(name);
        // Both passes share the fixture's host, so the counts of the first name must be cleared
        // before the second is checked.
        host.destroyed.clear();
        // A new store and instance for each name, since the trap in the first pass leaves its
        // instance unusable.
        Store store(engine);
        auto inst = linker.instantiate(store, component);
        ASSERT_TRUE(inst);
        auto r = call(store, *inst, name);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text().find("unknown handle index"), std::string::npos) << r.error().text();
        // The first drop was valid and ran the destructor once. The later use or second drop traps
        // without running it again.
        EXPECT_EQ(host.destroyed.size(), 1u);
        EXPECT_EQ(host.destroyed.begin()->second, 1);
        // A trapped instance is not entered again.
        auto again = call(store, *inst, "run");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().text(), "cannot enter component instance");
    }
}

TEST_F(Handles, LeakedHandlesAreBoundedAndReleasedWithTheStore) {
    // The limit must be in place before instantiation to apply to the instance below.
    linker.set_max_handles(100);
    {
        // The inner scope ends the store before the last checks, which look at what its end
        // releases.
        Store store(engine);
        auto inst = linker.instantiate(store, component);
        ASSERT_TRUE(inst);
        ASSERT_TRUE(call(store, *inst, "leak", {Val::u32(60)}));
        EXPECT_EQ(inst->handle_count(), 60u);
        // 60 handles are held already, so 40 more fit and the 41st of this call fails. That leaves
        // 100, not 60: the trap doesn't undo the ones already made.
        auto r = call(store, *inst, "leak", {Val::u32(60)});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text().find("too many handles (at most 100)"), std::string::npos) << r.error().text();
        EXPECT_EQ(inst->handle_count(), 100u);
        EXPECT_TRUE(host.destroyed.empty());
    }
    // Every blob the guest still held is released exactly once when its store ends.
    EXPECT_EQ(host.destroyed.size(), 100u);
    // The size check alone would miss a double release, so the count of each rep is checked as
    // well.
    for (const auto& [rep, n] : host.destroyed) EXPECT_EQ(n, 1) << rep;
}

TEST_F(Handles, GuestResourceHandedToTheHost) {
    Store store(engine);
    auto inst = linker.instantiate(store, component);
    ASSERT_TRUE(inst) << inst.error().text();
    const char* tokens = "test:handles/tokens@0.1.0";
    auto ctor = inst->func(store, tokens, "[constructor]token");
    ASSERT_TRUE(ctor) << ctor.error().text();
    Val seven = Val::u32(7);
    auto token = ctor->call(store, std::span(&seven, 1));
    ASSERT_TRUE(token) << token.error().text();
    ASSERT_EQ(token->kind(), TypeKind::Own);
    // The guest returned its token as an owned handle, so the handle left the guest's table and
    // the host now holds it.
    EXPECT_EQ(inst->handle_count(), 0u);

    auto value = inst->func(store, tokens, "[method]token.value");
    ASSERT_TRUE(value);
    // Borrows from the owned value by reusing its type and rep. `token` stays owned by the host
    // and is dropped further down.
    Val self = Val::borrow(token->resource_type(), token->rep());
    auto v = value->call(store, std::span(&self, 1));
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, Val::u32(7));

    // A handle of another type is refused before the guest runs.
    Val wrong = Val::borrow(blob, 1);
    // Blob is a host resource and `token` belongs to the guest, so the type check fails whatever
    // the rep is.
    auto bad = value->call(store, std::span(&wrong, 1));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text().find("where `token` is expected"), std::string::npos) << bad.error().text();

    // The same component instantiated again has a `token` type of its own. The second instance
    // must therefore refuse to drop a token that came from the first.
    Store other(engine);
    auto inst2 = linker.instantiate(other, component);
    ASSERT_TRUE(inst2);
    auto foreign = inst2->drop_resource(other, *token);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().text(), "the resource `token` belongs to another component");
    // Dropped through the instance that made it, the token reaches the guest's own bookkeeping:
    // its "dropped" export then reports 1.
    ASSERT_TRUE(inst->drop_resource(store, *token));
    auto dropped = inst->func(store, tokens, "dropped");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(*dropped->call(store, {}), Val::u32(1));
}

} // namespace
} // namespace wasm::canon
