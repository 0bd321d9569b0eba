/*
 * Checks what a run may do in its owner's apps, and what becomes of an open stream when that
 * permission changes midway. The first tests hand grants, a catalog, a declaration and a reading
 * mode straight to compute_reach and compare the scopes left over. The stream tests use one
 * fixture that plays the carrier: it puts messages into the stream's shared state under its lock,
 * and the run pulls them with stream_next. Grant, carrier and catalog sit together in a shared
 * grant state, so a test changes them between two pulls and sees the effect on the next one.
 */
#include "zemlar-workload/surfaces.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

// Ignores the grant it is asked about and returns a copy of entries, so a test can change the
// catalog at any time and the next call sees it.
struct CatalogApps final : OwnerAppsProvider {
    std::vector<OwnerAppEntry> entries;
    uint32_t asked = 0;
    std::vector<OwnerAppEntry> catalog(const Grant&) override {
        ++asked;
        return entries;
    }
};
// Adds nothing to its base. Two of them differ only in being separate objects, which is what the
// "carrier changed" case needs.
struct PlainCarrier final : OwnerAppCarrier {};

// Signed, with the "owner" rung unless told otherwise. Passing {"mail"} gives a grant that still
// lists apps but lacks the rung that lets them count.
Grant owner_grant(std::vector<OwnerAppGrant> apps, std::vector<std::string> rungs = {"owner"}) {
    Grant g{.label = "box", .is_signed = true};
    for (auto& r : rungs)
        g.rungs.push_back(Rung{.name = std::move(r), .budget = {}});
    g.owner_apps = std::move(apps);
    return g;
}

OwnerAppGrant notes_grant(std::vector<std::string> scopes, bool suffix = false, bool all = false) {
    return {.surface = "notes", .scopes = std::move(scopes), .reading_by_suffix = suffix, .reading_all = all};
}

// The scopes kept for each surface, as "surface: a b".
std::vector<std::string> reach_lines(const std::vector<SurfaceReach>& reach) {
    std::vector<std::string> out;
    for (const auto& r : reach) {
        std::string line = r.surface + ":";
        for (const auto& s : r.scopes)
            line += " " + s;
        out.push_back(line);
    }
    return out;
}

TEST(SurfaceReachRules, ScopesAreTheSurfaceADotAndAVerb) {
    const std::string name33(33, 'n');
    // "notesx.read" shows that a matching start is not enough: the dot must follow the surface at
    // once. After it, underscores and more dots are allowed, capitals are not. The surface is
    // checked too, so 33 letters or a leading digit fail even when the scope begins with that very
    // text. For length, 6 + 90 = 96 bytes pass and 97 fail.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"notes.read", "notes", true},
        {"notes.list_all.v2", "notes", true},
        {"notes.", "notes", false},
        {"notes", "notes", false},
        {"notesx.read", "notes", false},
        {"Notes.read", "notes", false},
        {"notes.Read", "notes", false},
        {name33 + ".read", name33, false},
        {"n-2.read", "n-2", true},
        {"2n.read", "2n", false},
        {"notes." + std::string(90, 'r'), "notes", true},
        {"notes." + std::string(91, 'r'), "notes", false},
    };
    for (const auto& [scope, surface, ok] : cases)
        EXPECT_EQ(surfaces::is_scope_of(scope, surface), ok) << scope;
}

TEST(SurfaceReachRules, TheGrantTheCatalogTheModeAndTheImageMustAllAgree) {
    CatalogApps apps;
    // For notes the catalog allows both reading flags and for mail neither, so the rows below can
    // tell a flag missing from the grant from one missing from the catalog.
    apps.entries = {
        {.surface = "notes", .scopes = {"notes.read", "notes.write"}, .reading_by_suffix = true, .reading_all = true},
        {.surface = "mail", .scopes = {"mail.read"}, .reading_by_suffix = false, .reading_all = false}};
    using Lines = std::vector<std::string>;
    struct Case {
        std::string name;
        Grant grant;
        bool reading_only;
        std::optional<DeclaredReach> declared;
        Lines want;
    };
    // A reading run keeps a scope only through a flag set on both sides: by suffix it keeps
    // "notes.read" and drops "notes.write", with reading_all it keeps both. A declaration counts
    // as a pair, so "notes.read" declared under mail does nothing for notes. When a surface is
    // granted twice the later entry is dropped, not merged, and a scope repeated within one entry
    // appears once.
    const std::vector<Case> cases = {
        {"no owner rung", owner_grant({notes_grant({"notes.read"})}, {"mail"}), false, {}, {}},
        {"unsigned",
         [] {
             auto g = owner_grant({notes_grant({"notes.read"})});
             g.is_signed = false;
             return g;
         }(),
         false,
         {},
         {}},
        {"writer keeps both",
         owner_grant({notes_grant({"notes.read", "notes.write"})}),
         false,
         {},
         {"notes: notes.read notes.write"}},
        {"not in the catalog",
         owner_grant({notes_grant({"notes.read", "notes.delete"})}),
         false,
         {},
         {"notes: notes.read"}},
        {"reader by suffix",
         owner_grant({notes_grant({"notes.read", "notes.write"}, true)}),
         true,
         {},
         {"notes: notes.read"}},
        {"reader of all",
         owner_grant({notes_grant({"notes.read", "notes.write"}, false, true)}),
         true,
         {},
         {"notes: notes.read notes.write"}},
        {"reader of nothing", owner_grant({notes_grant({"notes.read", "notes.write"})}), true, {}, {}},
        {"grant flag the catalog lacks",
         owner_grant({{.surface = "mail", .scopes = {"mail.read"}, .reading_by_suffix = true, .reading_all = true}}),
         true,
         {},
         {}},
        {"undeclared",
         owner_grant({notes_grant({"notes.read", "notes.write"})}),
         false,
         DeclaredReach{{"notes", "notes.write"}, {"mail", "notes.read"}},
         {"notes: notes.write"}},
        {"granted twice, first wins",
         owner_grant({notes_grant({"notes.write", "notes.write"}),
                      notes_grant({"notes.read"}),
                      {.surface = "mail", .scopes = {"mail.read"}},
                      {.surface = "gone", .scopes = {"gone.read"}}}),
         false,
         {},
         {"notes: notes.write", "mail: mail.read"}},
    };
    for (const auto& c : cases) {
        // Null means that no declaration applies and narrows nothing, as "writer keeps both"
        // shows.
        const DeclaredReach* declared = c.declared ? &*c.declared : nullptr;
        EXPECT_EQ(reach_lines(surfaces::compute_reach(&c.grant, &apps, declared, c.reading_only)), c.want) << c.name;
    }
    EXPECT_TRUE(surfaces::compute_reach(nullptr, &apps, nullptr, false).empty());
    // Index 4 is the "reader by suffix" row, so a row put in before it would change what is tested
    // here. The catalog sets both flags and the grant only the first; the result holds what both
    // agree on.
    auto flags = surfaces::compute_reach(&cases[4].grant, &apps, nullptr, true);
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_TRUE(flags[0].reading_by_suffix);
    EXPECT_FALSE(flags[0].reading_all);
}

// A run with one open "notes.read" stream through the machine's carrier.
struct StreamRun {
    std::shared_ptr<CatalogApps> apps = std::make_shared<CatalogApps>();
    std::shared_ptr<PlainCarrier> carrier = std::make_shared<PlainCarrier>();
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    SurfacesRun run;
    std::shared_ptr<SurfaceStream> state;
    int cancels = 0;
    int wakes = 0;

    StreamRun() {
        apps->entries = {{.surface = "notes", .scopes = {"notes.read"}}};
        // Declares "notes.write" as well, though the first grant lacks it, so that a later grant
        // of that scope is not cut by the declaration.
        run.owner = SurfacesRun::OwnerContext{.declared = {{"notes", "notes.read"}, {"notes", "notes.write"}}};
        run.grants = std::make_shared<SurfacesGrantState>();
        // Needs run.grants, made on the line above, since grant() writes into it.
        grant(owner_grant({notes_grant({"notes.read"})}));
        SurfaceStreamEntry entry;
        entry.surface = "notes";
        entry.method = "notes.Watch";
        entry.scope = "notes.read";
        entry.carrier = carrier;
        // Both callbacks hold this object's address, so a StreamRun has to stay where it was built
        // and must not be copied or moved.
        entry.wake = [this] { ++wakes; };
        entry.cancel = [this] { ++cancels; };
        // Taken before the entry is moved into the table. It shares the stream's state, which lets
        // a test add messages and look at the queue from outside.
        state = entry.state;
        run.streams.entries.emplace(1, std::move(entry));
    }
    void grant(Grant g) {
        // Replaces the whole snapshot but passes the same carrier, catalog and meter again, so a
        // stream opened earlier sees a change of grant and nothing else.
        run.grants->set({.grant = {.grant = std::make_shared<const Grant>(std::move(g)), .meter = meter},
                         .carrier = carrier,
                         .apps = apps});
    }
    void arrive(std::string text) {
        std::lock_guard lock(state->lock);
        // The byte count and the queue change under one lock and have to stay in step, because
        // stream_next lowers the count by the size of what it takes.
        state->queued_bytes += text.size();
        state->queue.emplace_back(text.begin(), text.end());
    }
    void end() {
        std::lock_guard lock(state->lock);
        // Marks only the status. Messages already queued stay there and are still handed over
        // before the end is reported.
        state->status = SurfaceStream::Status::Finished;
    }
    // Flattens messages, states and refusals into one text for comparison. The default handle 1 is
    // the key under which the constructor stored the stream.
    std::string next(uint32_t handle = 1) {
        auto item = surfaces::stream_next(run, handle);
        if (!item) return item.error().text();
        switch (item->kind) {
        case StreamItem::Kind::Message:
            return "message " + std::string(item->message.begin(), item->message.end());
        case StreamItem::Kind::Pending:
            return "pending";
        case StreamItem::Kind::End:
            return "end";
        }
        return "?";
    }
};

TEST(SurfaceStreamsNext, HandsOverWhatArrivedThenTheEndForEver) {
    StreamRun s;
    EXPECT_EQ(s.next(), "pending");
    s.arrive("one");
    s.arrive("two");
    s.end();
    EXPECT_EQ(s.state->queued_bytes, 6u);
    EXPECT_EQ(s.next(), "message one");
    EXPECT_EQ(s.state->queued_bytes, 3u);
    EXPECT_EQ(s.next(), "message two");
    EXPECT_EQ(s.next(), "end");
    EXPECT_EQ(s.next(), "end");
    // One wake for each message taken; the calls that answered "pending" or "end" woke nobody.
    EXPECT_EQ(s.wakes, 2);
    // A finished stream with nothing waiting is not re-checked: a lost grant changes nothing.
    s.grant(owner_grant({}, {"mail"}));
    EXPECT_EQ(s.next(), "end");
    EXPECT_EQ(s.cancels, 0);
}

TEST(SurfaceStreamsNext, ALookOrAForeignHandleReachesNothing) {
    StreamRun s;
    s.arrive("one");
    // The look is refused before anything is taken, and it doesn't close the stream: the cancel
    // count below is still 1 after the removal.
    s.run.owner->in_look = true;
    EXPECT_EQ(s.next(), "owner_denied: a look at this machine reaches none of your apps");
    s.run.owner->in_look = false;
    EXPECT_EQ(s.next(7), "owner_invalid: that stream is not one of this program's");
    s.run.streams.remove(1);
    EXPECT_EQ(s.cancels, 1);
    // Removing a handle that is already gone does nothing, so cancel runs once for a stream.
    s.run.streams.remove(1);
    EXPECT_EQ(s.cancels, 1);
    EXPECT_EQ(s.next(), "owner_invalid: that stream is not one of this program's");
}

TEST(SurfaceStreamsNext, AGrantThatStopsAllowingTheCallDropsWhatArrived) {
    struct Case {
        std::string name;
        std::function<void(StreamRun&)> change;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"owner rung gone", [](StreamRun& s) { s.grant(owner_grant({notes_grant({"notes.read"})}, {"mail"})); },
         "owner_none: this machine may not act as its owner in their apps"},
        {"surface gone", [](StreamRun& s) { s.grant(owner_grant({})); },
         "owner_denied: this machine may no longer act as you in notes"},
        {"scope gone",
         [](StreamRun& s) {
             // The catalog must list "notes.write" too. Otherwise the new grant would leave
             // nothing in notes, and the answer would be the "surface gone" sentence instead of
             // this one.
             s.apps->entries[0].scopes.push_back("notes.write");
             s.grant(owner_grant({notes_grant({"notes.write"})}));
         },
         "owner_denied: what this machine may do as you in notes changed, so this answer was stopped"},
        {"carrier changed",
         [](StreamRun& s) {
             // Swaps only the carrier and keeps grant and catalog, so the refusal rests on the
             // stream's own carrier no longer being the current one.
             auto snap = s.run.grants->snapshot();
             snap.carrier = std::make_shared<PlainCarrier>();
             s.run.grants->set(snap);
         },
         "owner_unreachable: this computer stopped carrying calls to your apps"},
    };
    for (const auto& c : cases) {
        StreamRun s;
        s.arrive("one");
        EXPECT_EQ(s.next(), "message one") << c.name;
        s.arrive("two");
        s.arrive("three");
        c.change(s);
        EXPECT_EQ(s.next(), c.want) << c.name;
        // The second pull repeats the refusal rather than calling the handle unknown, so the
        // closed stream stays in the table with its reason, and cancel is not run again.
        EXPECT_EQ(s.next(), c.want) << c.name;
        EXPECT_EQ(s.cancels, 1) << c.name;
        EXPECT_TRUE(s.state->closed) << c.name;
        EXPECT_TRUE(s.state->queue.empty()) << c.name;
        EXPECT_EQ(s.state->queued_bytes, 0u) << c.name;
    }
}

TEST(SurfaceStreamsNext, ReachForRunUsesTheImageDeclarationAndTheCurrentGrant) {
    StreamRun s;
    s.apps->entries = {{.surface = "notes", .scopes = {"notes.read", "notes.write"}}};
    s.grant(owner_grant({notes_grant({"notes.read", "notes.write"})}));
    EXPECT_EQ(reach_lines(surfaces::reach_for_run(s.run)), (std::vector<std::string>{"notes: notes.read notes.write"}));
    s.run.owner->reading_only = true;
    // The grant from notes_grant has neither reading flag set, so a reading run keeps nothing,
    // whatever the catalog allows.
    EXPECT_TRUE(surfaces::reach_for_run(s.run).empty());
    s.run.owner->reading_only = false;
    s.run.owner->declared = {{"notes", "notes.read"}};
    EXPECT_EQ(reach_lines(surfaces::reach_for_run(s.run)), (std::vector<std::string>{"notes: notes.read"}));
    // Without an owner context there is no declaration to narrow by. The one set above named only
    // "notes.read" and would have left this grant empty.
    s.run.owner.reset();
    s.grant(owner_grant({notes_grant({"notes.write"})}));
    EXPECT_EQ(reach_lines(surfaces::reach_for_run(s.run)), (std::vector<std::string>{"notes: notes.write"}));
}

} // namespace
} // namespace zemlar_workload
