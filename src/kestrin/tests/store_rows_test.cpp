// What the kestrin store window and the kestrins window show and what their
// controls do, decided without a window: sections by catalog state, rows and
// their buttons, the two-click removal, permission lines, updates, the store
// thread's events, the kestrins window's highlight and badges, window sizes.

#include "kestrin/store_rows.hpp"

#include "platform/helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace tallowin::kestrin {
namespace {

using kestrin_runtime::LocalKestrin;
using kestrin_runtime::Manifest;

// The slug, version and description are the same for every manifest built here, so tests that use
// several kestrins tell them apart by title, scope and repository. Leaving out host_calls means
// the manifest declares none, which is different from declaring a list.
Manifest store_rows_manifest(std::string title, std::vector<std::string> capabilities = {"CANVAS"},
                             std::optional<std::vector<std::string>> host_calls = std::nullopt) {
    Manifest m;
    m.slug = "demo";
    m.version = "1.0.0";
    m.title = std::move(title);
    m.description = "A small demo.";
    m.capabilities = std::move(capabilities);
    m.host_calls = std::move(host_calls);
    return m;
}

// Builds an installed copy whose folder is derived from scope and title: "public" and "Clock" give
// /k/installed/public-Clock, the path that later tests expect back. The reference is the version
// it was installed at, and config_digest is what the update check holds against the catalog's
// manifest.
InstalledKestrin store_rows_installed(std::string scope, std::string repository, std::string title,
                                      std::string reference = "1.0.0", std::string config_digest = "") {
    InstalledKestrin k;
    // The manifest and folder need scope and title intact, so both are built before those strings
    // are moved into the record. Swapping the order would build them from moved-from strings.
    k.manifest = store_rows_manifest(title);
    k.folder = "/k/installed/" + scope + "-" + title;
    k.record.scope = std::move(scope);
    k.record.repository = std::move(repository);
    k.record.reference = std::move(reference);
    k.record.config_digest = std::move(config_digest);
    k.record.title = std::move(title);
    return k;
}

CatalogListing store_rows_listed(CatalogScope scope, std::vector<CatalogEntry> entries, std::string label = "Acme") {
    return {scope, Listed{std::move(label), std::move(entries)}};
}

// Mirrors a catalog entry in its two forms: with the raw manifest text, and without it, when
// title, permissions and digest comparison have no manifest to draw on.
CatalogEntry store_rows_entry(std::string repository, std::string version, std::string manifest_json = "") {
    CatalogEntry e;
    e.repository = std::move(repository);
    e.version = std::move(version);
    e.manifest_json = std::move(manifest_json);
    if (!e.manifest_json.empty()) {
        // The raw text stays on the entry even when it doesn't parse; in that case the parsed
        // manifest is simply left unset and no test failure is raised here.
        auto m = Manifest::from_json(e.manifest_json);
        if (m) e.manifest = std::move(*m);
    }
    return e;
}

// Runs each sign-in phase against both catalogs. One kestrin is installed per scope, so the test
// also shows that a section lists just the copies of its own scope while its catalog can't be
// read.
TEST(StoreRows, SignedOutAndChoosingAMeridelSayWhatToDoInEachSection) {
    struct Case {
        std::uint8_t phase;
        std::string workspace, public_text;
        std::optional<std::string_view> button;
    };
    // Phase 0 is still being read, so there is nothing to click and both sections share one text.
    // Phases 1 and 2 differ in text and button label, but both buttons lead to the account
    // settings.
    const Case cases[] = {
        {0, "Reading your sign-in…", "Reading your sign-in…", std::nullopt},
        {1, "Sign in to obrix to see your Meridel's kestrins.", "Sign in to obrix to see the public kestrins.",
         "sign in…"},
        {2, "Choose a Meridel in settings to see your Meridel's kestrins.",
         "Choose a Meridel in settings to see the public kestrins.", "settings…"},
    };
    for (const Case& c : cases) {
        KestrinStoreState state;
        state.installed = {store_rows_installed("public", "pub/clock", "Clock"),
                           store_rows_installed("workspace", "acme/board", "Board")};
        state.workspace_list = CatalogListing{CatalogScope::Workspace, NotSignedIn{c.phase}};
        state.public_list = CatalogListing{CatalogScope::Public, NotSignedIn{c.phase}};
        for (const auto& [scope, text, title] : {std::tuple{CatalogScope::Workspace, c.workspace, "Board"},
                                                 std::tuple{CatalogScope::Public, c.public_text, "Clock"}}) {
            const StoreSection section = catalog_section(state, scope);
            // The assertion stops the test before the optional is dereferenced below. The phase is
            // a std::uint8_t, which a stream would print as a character, hence the conversion to
            // int in the message.
            ASSERT_TRUE(section.status) << int(c.phase);
            EXPECT_EQ(section.status->text, text);
            EXPECT_EQ(section.status->button, c.button);
            if (c.button) {
                EXPECT_TRUE(std::holds_alternative<OpenAccountSettings>(section.status->on_click));
            }
            EXPECT_FALSE(section.detail);
            // The installed copies are still there to open and remove.
            ASSERT_EQ(section.rows.size(), 1u);
            EXPECT_EQ(section.rows[0].title, title);
            // Without a listing there is nothing to be missing from, so the row isn't marked. The
            // mark needs a catalog that was listed and lacks the repository.
            EXPECT_FALSE(section.rows[0].not_in_catalog);
            EXPECT_TRUE(section.rows[0].installed_folder);
        }
    }
}

TEST(StoreRows, ListStatesOtherThanSignedOut) {
    KestrinStoreState state;
    // No listing has been stored for this scope yet, which is a state of its own and not the same
    // as an empty or failed list.
    EXPECT_EQ(catalog_section(state, CatalogScope::Public).status->text, "looking…");
    state.public_list = CatalogListing{CatalogScope::Public, Unreachable{}};
    EXPECT_EQ(catalog_section(state, CatalogScope::Public).status->text,
              "tallowin can't reach the public kestrins yet. They'll show up here once it can.");
    state.public_list = CatalogListing{CatalogScope::Public, NotOffered{}};
    EXPECT_EQ(catalog_section(state, CatalogScope::Public).status->text, "There are no public kestrins here yet.");
    state.public_list = CatalogListing{CatalogScope::Public, ListFailed{"the catalog didn't answer in time"}};
    // A failure carries its own sentence to the user unchanged, and it comes with a button whose
    // action asks for the catalogs again.
    const StoreSection failed = catalog_section(state, CatalogScope::Public);
    EXPECT_EQ(failed.status->text, "the catalog didn't answer in time");
    EXPECT_EQ(failed.status->button, "try again");
    EXPECT_TRUE(std::holds_alternative<RefreshCatalogs>(failed.status->on_click));
}

// The status line of an empty catalog depends on whether rows remain: with no entries and no
// installed copies there is a sentence, and one installed copy is enough to replace it with a row.
TEST(StoreRows, AnEmptyListSaysSoUnlessItsInstalledKestrinsShow) {
    KestrinStoreState state;
    state.workspace_list = store_rows_listed(CatalogScope::Workspace, {});
    state.public_list = store_rows_listed(CatalogScope::Public, {}, " \t ");
    EXPECT_EQ(catalog_section(state, CatalogScope::Workspace).status->text,
              "Nothing has been published to your Meridel yet.");
    // The label of the listing becomes the detail beside the section title, here "Acme" giving
    // "from Acme".
    EXPECT_EQ(catalog_section(state, CatalogScope::Workspace).detail, "from Acme");
    const StoreSection empty_public = catalog_section(state, CatalogScope::Public);
    EXPECT_EQ(empty_public.status->text, "Nothing here yet.");
    EXPECT_EQ(empty_public.title, "public");
    // A label of white space only gives no detail.
    EXPECT_FALSE(empty_public.detail);

    // The public catalog is still listed and empty, so this copy has no entry to pair with. It
    // gets a row anyway, marked as not in the catalog, because otherwise the user could no longer
    // open or remove it from this section.
    state.installed = {store_rows_installed("public", "pub/clock", "Clock")};
    const StoreSection with_copy = catalog_section(state, CatalogScope::Public);
    EXPECT_FALSE(with_copy.status);
    ASSERT_EQ(with_copy.rows.size(), 1u);
    EXPECT_TRUE(with_copy.rows[0].not_in_catalog);
    EXPECT_EQ(row_look(state, with_copy.rows[0], RowScope::Public, false).not_in_catalog, true);
    // There is no catalog entry to supply a version, so the row shows the installed copy's.
    EXPECT_EQ(with_copy.rows[0].version, "1.0.0");
}

TEST(StoreRows, CatalogRowsFindTheirInstalledCopyAndTitle) {
    KestrinStoreState state;
    // The same repository is installed under two scopes on purpose. A lookup by repository alone
    // could pick either, so the folder expected below, public-Clock, proves that the scope takes
    // part in the match.
    state.installed = {store_rows_installed("public", "pub/clock", "Clock"),
                       store_rows_installed("workspace", "pub/clock", "Other scope")};
    state.public_list = store_rows_listed(
        CatalogScope::Public,
        {store_rows_entry("pub/clock", "1.0.0", R"({"slug":"clock","version":"1.0.0","title":"Wall clock"})"),
         store_rows_entry("pub/tools/timer", "2.0.0"), store_rows_entry("bare", "")});
    const StoreSection section = catalog_section(state, CatalogScope::Public);
    ASSERT_EQ(section.rows.size(), 3u);
    // The title comes from the catalog's manifest, "Wall clock", and not from the installed copy's
    // "Clock".
    EXPECT_EQ(section.rows[0].title, "Wall clock");
    EXPECT_EQ(section.rows[0].installed_folder, std::filesystem::path("/k/installed/public-Clock"));
    // Without a manifest: the repository's last part, the whole of one without "/".
    EXPECT_EQ(section.rows[1].title, "timer");
    EXPECT_FALSE(section.rows[1].installed_folder);
    EXPECT_EQ(section.rows[2].title, "bare");
    // An entry without a manifest has nothing to say about permissions, so both lines stay unset.
    // The row itself is still shown.
    EXPECT_EQ(row_look(state, section.rows[1], RowScope::Public, false).permissions, PermissionLines{});
}

// Capabilities are sorted into two sentences: what the kestrin does, and what tallowin doesn't
// offer yet. A sentence with no parts is absent, not empty, and CANVAS adds to neither, so a
// kestrin with that alone has no permission lines.
TEST(StoreRows, PermissionLinesSayWhatItDoesAndWhatTallowinCannotGiveIt) {
    struct Case {
        std::vector<std::string> capabilities;
        std::optional<std::vector<std::string>> host_calls;
        std::optional<std::string> does, not_yet;
    };
    // Host calls count only together with the HOST_CALL capability: the fifth case lists
    // tallowin:theme.read without it and gets just the clock. In the fourth, "elsewhere:thing" is
    // dropped without a word. The last case declares AUDIO, AI, STORAGE_FS yet reads sound, files,
    // AI, so the order of the parts is not the manifest's.
    const Case cases[] = {
        {{"CANVAS", "INPUT_KEYBOARD", "STORAGE_KV", "OPEN_URL"},
         std::nullopt,
         "It reads keyboard input and remembers small data.",
         "Not in tallowin yet: it opens links."},
        {{"IMAGE"}, std::nullopt, "It shows pictures.", std::nullopt},
        {{"CANVAS"}, std::nullopt, std::nullopt, std::nullopt},
        {{"WALLCLOCK", "HOST_CALL"},
         std::vector<std::string>{"tallowin:theme.read", "elsewhere:thing", "tallowin:tile.focus"},
         "It reads the clock, reads tallowin's colors, to match them and moves the keyboard to another tile, each "
         "time after you say yes.",
         std::nullopt},
        {{"WALLCLOCK"}, std::vector<std::string>{"tallowin:theme.read"}, "It reads the clock.", std::nullopt},
        {{"AUDIO", "AI", "STORAGE_FS"},
         std::nullopt,
         std::nullopt,
         "Not in tallowin yet: it plays sound, saves files and asks the AI a question (with consent)."},
    };
    for (const Case& c : cases) {
        const PermissionLines lines = permission_lines(store_rows_manifest("T", c.capabilities, c.host_calls));
        // The first capability serves as the label of a failing case, so a new case needs at least
        // one: front() on an empty vector is undefined.
        EXPECT_EQ(lines.does, c.does) << c.capabilities.front();
        EXPECT_EQ(lines.not_yet, c.not_yet) << c.capabilities.front();
    }
    // Two parts get "and" without a comma; from three on, commas separate the earlier parts and
    // the last still follows a bare "and".
    const std::vector<std::string> one{"a"}, two{"a", "b"}, three{"a", "b", "c"};
    EXPECT_EQ(join_with_and(one), "a");
    EXPECT_EQ(join_with_and(two), "a and b");
    EXPECT_EQ(join_with_and(three), "a, b and c");
}

// Two independent signs make an update: a catalog version that differs from the installed one, or
// catalog manifest text whose digest differs from the recorded one. An empty version or empty
// manifest text counts as unknown and can't signal an update by itself.
TEST(StoreRows, AnUpdateIsAnotherVersionOrAnotherManifest) {
    const std::string manifest = R"({"slug":"clock","version":"1.0.0","title":"Clock"})";
    const std::string digest = text_digest(manifest);
    // Digests must compare without regard to letter case, so this upper-cased copy has to count as
    // equal. The cast to unsigned char is needed because std::toupper is undefined for negative
    // values other than EOF.
    std::string upper = digest;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string version, manifest, config_digest;
        bool update;
    };
    // Worked through: 1.1.0 against the installed 1.0.0 is an update although the digest matches,
    // and 1.0.0 with "sha256:00" is one by digest alone. With no version the digest still decides.
    // With neither version nor manifest there is nothing to compare, so the differing digest is
    // ignored.
    const Case cases[] = {
        {"1.0.0", manifest, digest, false},     {"1.0.0", manifest, upper, false}, {"1.1.0", manifest, digest, true},
        {"1.0.0", manifest, "sha256:00", true}, {"", manifest, digest, false},     {"", manifest, "sha256:00", true},
        {"", "", "sha256:00", false},
    };
    for (const Case& c : cases) {
        KestrinStoreState state;
        state.installed = {store_rows_installed("public", "pub/clock", "Clock", "1.0.0", c.config_digest)};
        state.public_list =
            store_rows_listed(CatalogScope::Public, {store_rows_entry("pub/clock", c.version, c.manifest)});
        const StoreSection section = catalog_section(state, CatalogScope::Public);
        ASSERT_EQ(section.rows.size(), 1u);
        const RowLook look = row_look(state, section.rows[0], RowScope::Public, false);
        const bool has_update_button =
            std::ranges::any_of(look.buttons, [](const RowButton& b) { return b.label == "update"; });
        EXPECT_EQ(look.update_available, c.update) << c.version << " " << c.config_digest;
        EXPECT_EQ(has_update_button, c.update) << c.version << " " << c.config_digest;
        // The count on the button, the flag on the row and the update button must agree for the
        // same state, or the window would announce updates that no row offers.
        EXPECT_EQ(updates_count(state), c.update ? 1u : 0u);
    }
}

TEST(StoreRows, UpdatesAreCountedOnlyAgainstAListedCatalogOfTheSameScope) {
    KestrinStoreState state;
    // Of these three, just A counts at first. B is listed at 2.0.0 in the public catalog, but it
    // was installed from the workspace, whose list isn't available. C has no entry in either
    // catalog. Once the workspace list arrives with acme/b at 2.0.0, B counts too and the total
    // becomes 2.
    state.installed = {store_rows_installed("public", "pub/a", "A"), store_rows_installed("workspace", "acme/b", "B"),
                       store_rows_installed("public", "pub/c", "C")};
    state.public_list = store_rows_listed(CatalogScope::Public,
                                          {store_rows_entry("pub/a", "2.0.0"), store_rows_entry("acme/b", "2.0.0")});
    state.workspace_list = CatalogListing{CatalogScope::Workspace, NotSignedIn{1}};
    EXPECT_EQ(updates_count(state), 1u);
    state.workspace_list = store_rows_listed(CatalogScope::Workspace, {store_rows_entry("acme/b", "2.0.0")});
    EXPECT_EQ(updates_count(state), 2u);
    EXPECT_EQ(store_button_label(2), "kestrin store (2 to update)…");
    // A count of zero drops the parentheses altogether.
    EXPECT_EQ(store_button_label(0), "kestrin store…");
}

// Keeps the buttons' order, so comparisons against it check the layout as well as the labels. The
// result holds views, not copies of the text; where a temporary look is passed in, the comparison
// happens in the same statement, while that look still exists.
std::vector<std::string_view> store_rows_labels(const RowLook& look) {
    std::vector<std::string_view> out;
    for (const RowButton& b : look.buttons)
        out.push_back(b.label);
    return out;
}

// Follows an install from button press to result. The rows are taken once, before it starts, and
// looked at again after each change: progress and failures live in the state and are found by
// scope and repository, so a row needn't be rebuilt to show them.
TEST(StoreRows, AnInstallShowsInstallingAloneUntilItsResult) {
    KestrinStoreState state;
    state.installed = {store_rows_installed("public", "pub/clock", "Clock")};
    state.public_list = store_rows_listed(
        CatalogScope::Public, {store_rows_entry("pub/clock", "2.0.0"), store_rows_entry("pub/timer", "1.0.0")});
    StoreSection section = catalog_section(state, CatalogScope::Public);
    EXPECT_EQ(store_rows_labels(row_look(state, section.rows[1], RowScope::Public, false)),
              (std::vector<std::string_view>{"install"}));
    EXPECT_EQ(store_rows_labels(row_look(state, section.rows[0], RowScope::Public, false)),
              (std::vector<std::string_view>{"remove", "open", "update"}));

    // Planted so that the loop below can show that starting a new install takes the previous
    // failure off the row.
    state.install_failures[{CatalogScope::Public, "pub/timer"}] = "an older failure";
    // Pressing the button yields an action that names the catalog and repository. The install is
    // then entered in the state by begin_install, which is what makes the row show as installing.
    const StoreAction install = press_row(state, section.rows[1], RowScope::Public, std::nullopt, RowPress::Install);
    ASSERT_TRUE(std::holds_alternative<InstallFromCatalog>(install));
    EXPECT_EQ(std::get<InstallFromCatalog>(install), (InstallFromCatalog{CatalogScope::Public, "pub/timer"}));
    begin_install(state, std::get<InstallFromCatalog>(install));
    begin_install(state, {CatalogScope::Public, "pub/clock"});
    for (const StoreRow& row : section.rows) {
        const RowLook look = row_look(state, row, RowScope::Public, false);
        EXPECT_TRUE(look.installing) << row.title;
        EXPECT_TRUE(look.buttons.empty()) << row.title; // even the installed copy's
        EXPECT_FALSE(look.failure) << row.title;
    }
    // The same repository in the other catalog is another kestrin.
    EXPECT_FALSE(row_look(state, section.rows[1], RowScope::Workspace, false).installing);

    const auto effect =
        take_store_event(state, InstallFinished{CatalogScope::Public, "pub/timer",
                                                std::unexpected(std::string("it didn't arrive intact"))});
    // A rescan of the installed kestrins is asked for even when the install failed.
    EXPECT_TRUE(effect.rescan);
    const RowLook failed = row_look(state, section.rows[1], RowScope::Public, false);
    EXPECT_FALSE(failed.installing);
    EXPECT_EQ(failed.failure, "it didn't arrive intact");
    // The failed row offers "install" again beside its failure text, so the user can retry at
    // once.
    EXPECT_EQ(store_rows_labels(failed), (std::vector<std::string_view>{"install"}));

    InstalledKestrin done = store_rows_installed("public", "pub/clock", "Clock", "2.0.0");
    // Added after begin_install has run, so its disappearance below must come from the success
    // event itself and not from the start of the install.
    state.install_failures[{CatalogScope::Public, "pub/clock"}] = "stale";
    (void)take_store_event(state, InstallFinished{CatalogScope::Public, "pub/clock", done});
    EXPECT_FALSE(state.installs_in_flight.contains({CatalogScope::Public, "pub/clock"}));
    EXPECT_FALSE(state.install_failures.contains({CatalogScope::Public, "pub/clock"}));
}

// The state remembers a single folder awaiting removal. Marking another row overwrites it, which
// is why two rows can't wait for confirmation at once.
TEST(StoreRows, RemovalTakesTwoClicksAndOneRowWaitsAtATime) {
    KestrinStoreState state;
    state.open = true;
    state.installed = {store_rows_installed("public", "pub/a", "A"), store_rows_installed("public", "pub/b", "B")};
    // The catalog isn't readable here, so both rows come from the installed copies. Removal
    // doesn't depend on being signed in.
    state.public_list = CatalogListing{CatalogScope::Public, NotSignedIn{1}};
    const StoreSection section = catalog_section(state, CatalogScope::Public);
    ASSERT_EQ(section.rows.size(), 2u);
    const StoreRow& a = section.rows[0];
    const StoreRow& b = section.rows[1];

    // The first press hands the caller nothing to do; its whole effect is the folder remembered in
    // the state. While it waits, "keep" and "remove" take the place of the row's usual buttons.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        press_row(state, a, RowScope::Public, std::nullopt, RowPress::MarkRemoval)));
    RowLook look_a = row_look(state, a, RowScope::Public, false);
    EXPECT_TRUE(look_a.confirming);
    EXPECT_EQ(store_rows_labels(look_a), (std::vector<std::string_view>{"keep", "remove"}));
    EXPECT_EQ(kRemovalWarning, "Its tiles close. What it saved stays on this computer, for if you install it again.");

    (void)press_row(state, b, RowScope::Public, std::nullopt, RowPress::MarkRemoval);
    EXPECT_FALSE(row_look(state, a, RowScope::Public, false).confirming);
    EXPECT_TRUE(row_look(state, b, RowScope::Public, false).confirming);

    // Escape undoes one step at a time. With a removal waiting it drops that and returns false,
    // leaving the window open; with nothing waiting it closes the window and returns true.
    EXPECT_FALSE(store_escape(state));
    EXPECT_FALSE(state.pending_removal);
    EXPECT_TRUE(state.open);
    EXPECT_TRUE(store_escape(state));
    EXPECT_FALSE(state.open);

    (void)press_row(state, b, RowScope::Public, std::nullopt, RowPress::MarkRemoval);
    (void)press_row(state, b, RowScope::Public, std::nullopt, RowPress::Keep);
    EXPECT_FALSE(state.pending_removal);
    (void)press_row(state, b, RowScope::Public, std::nullopt, RowPress::MarkRemoval);
    // The second press returns the folder to delete and clears the mark in the same call, so the
    // row doesn't keep asking while the removal is carried out.
    const StoreAction removed = press_row(state, b, RowScope::Public, std::nullopt, RowPress::Remove);
    EXPECT_EQ(std::get<RemoveInstalled>(removed).folder, std::filesystem::path("/k/installed/public-B"));
    EXPECT_FALSE(state.pending_removal);
    // Paths written with a doubled separator are the same folder.
    state.pending_removal = "/k/installed//public-A/";
    EXPECT_TRUE(row_look(state, a, RowScope::Public, false).confirming);
}

TEST(StoreRows, IncludedRowsOpenTheirOwnFolder) {
    const auto included = included_kestrins(builtin_table());
    // The count and the two end names pin the built-in table, so adding or taking out an included
    // kestrin means changing this test too.
    ASSERT_EQ(included.size(), 17u);
    EXPECT_EQ(included.front().name, "activity");
    EXPECT_EQ(included.back().name, "whiteboard");
    KestrinStoreState state;
    const StoreRow row = included_row(included.back());
    EXPECT_EQ(row.title, "Whiteboard");
    const RowLook look = row_look(state, row, RowScope::BuiltIn, true);
    // An included kestrin can be opened, but offers no remove or update.
    EXPECT_EQ(store_rows_labels(look), (std::vector<std::string_view>{"open"}));
    // An included row has no installed copy to take a folder from, so the caller passes the folder
    // in and it comes back in the action. The presses on catalog rows elsewhere pass nullopt.
    const StoreAction open = press_row(state, row, RowScope::BuiltIn, "/k/bundled/whiteboard", RowPress::Open);
    EXPECT_EQ(std::get<OpenInTile>(open).folder, std::filesystem::path("/k/bundled/whiteboard"));

    // A manifest that does not read or does not pass its checks is left out.
    const BuiltinKestrin table[] = {
        {"broken", "{", {}}, {"nameless", R"({"slug":"","version":"1","title":"x"})", {}}, builtin_table()[0]};
    // "{" isn't complete JSON, while the second entry parses but has an empty slug. Both are
    // skipped without stopping the walk, so the good entry after them is still returned.
    const auto some = included_kestrins(table);
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].name, "activity");
}

// An event may change the state, and the returned effect tells the caller what else to do: a line
// to log as info or warning, and whether to scan the installed folders again.
TEST(StoreRows, StoreEventsReachTheStateAndSayWhatToDo) {
    KestrinStoreState state;
    auto effect = take_store_event(state, BuiltinsPlaced{std::size_t{3}});
    EXPECT_EQ(effect.info, "kestrins :: put 3 file(s) of the included kestrins on disk");
    EXPECT_TRUE(effect.rescan);
    // Zero files written is a success with nothing worth logging, yet a rescan is still wanted. An
    // error gives a warning and no rescan.
    effect = take_store_event(state, BuiltinsPlaced{std::size_t{0}});
    EXPECT_FALSE(effect.info);
    EXPECT_TRUE(effect.rescan);
    effect = take_store_event(state, BuiltinsPlaced{std::unexpected(std::string("disk full"))});
    EXPECT_EQ(effect.warn, "kestrins :: the included kestrins aren't on disk: disk full");
    EXPECT_FALSE(effect.rescan);
    effect = take_store_event(state,
                              RemoveFinished{"/k/installed/public-a", std::string("that isn't an installed kestrin")});
    EXPECT_EQ(effect.warn, "kestrins :: /k/installed/public-a wasn't removed: that isn't an installed kestrin");
    EXPECT_FALSE(effect.rescan);
    // The optional in this event holds the reason for a failure, so nullopt means the removal
    // worked and the folders must be read again.
    EXPECT_TRUE(take_store_event(state, RemoveFinished{"/k/installed/public-a", std::nullopt}).rescan);
    (void)take_store_event(state, InstalledList{{store_rows_installed("public", "pub/a", "A")}});
    EXPECT_EQ(state.installed.size(), 1u);
    (void)take_store_event(state, store_rows_listed(CatalogScope::Workspace, {}, "Acme"));
    // A listing is stored by the scope it carries, so a workspace list must leave the public one
    // unset.
    ASSERT_TRUE(state.workspace_list);
    EXPECT_FALSE(state.public_list);
}

// A problem text is what makes a row impossible to open. The folder is built before the title is
// moved away, and gives /k/a for "a".
LocalKestrin store_rows_local(std::string title, bool problem = false, std::string version = "1.0") {
    LocalKestrin k;
    k.folder = "/k/" + title;
    k.title = std::move(title);
    k.version = std::move(version);
    if (problem) k.problem = "its kestrin.json doesn't read";
    return k;
}

// The highlight is an index into the openable rows, not into the full list. Here openable_rows
// gives positions 0 and 2, so selected 1 means "c" and "b" is passed over. Moving down from the
// last or up from the first wraps around.
TEST(StoreRows, TheKestrinsWindowHighlightSkipsRowsThatCannotOpen) {
    const std::vector<LocalKestrin> three{store_rows_local("a"), store_rows_local("b", true), store_rows_local("c")};
    KestrinsWindowState state;
    // Moving the highlight returns no folder; one comes back when enter is pressed on an openable
    // row.
    EXPECT_FALSE(kestrins_window_keys(state, three, {.down = true}));
    EXPECT_EQ(three[openable_rows(three)[state.selected]].title, "c");
    (void)kestrins_window_keys(state, three, {.down = true});
    EXPECT_EQ(state.selected, 0u);
    (void)kestrins_window_keys(state, three, {.up = true});
    EXPECT_EQ(three[openable_rows(three)[state.selected]].title, "c");
    EXPECT_EQ(kestrins_window_keys(state, three, {.enter = true}), std::filesystem::path("/k/c"));

    // A list that shrinks below the highlight leaves it on the last openable row.
    state.selected = 5;
    const std::vector<LocalKestrin> shorter{store_rows_local("a"), store_rows_local("b"), store_rows_local("x", true)};
    // The openable rows are now "a" and "b", so 5 is pulled back to 1 before enter is handled, and
    // the corrected value is kept in the state.
    EXPECT_EQ(kestrins_window_keys(state, shorter, {.enter = true}), std::filesystem::path("/k/b"));
    EXPECT_EQ(state.selected, 1u);

    const std::vector<LocalKestrin> none{store_rows_local("x", true)};
    // With no openable row there is nothing to index, so down and enter together must yield
    // nothing.
    EXPECT_FALSE(kestrins_window_keys(state, none, {.down = true, .enter = true}));
}

TEST(StoreRows, BadgesAndTheMakingLine) {
    EXPECT_EQ(origin_badge(KestrinOrigin::BuiltIn, "/k/bundled/notes").text, "included");
    EXPECT_EQ(origin_badge(KestrinOrigin::Public, "/k/installed/public-x").text, "installed");
    EXPECT_EQ(origin_badge(KestrinOrigin::Meridel, "/k/installed/workspace-x").text, "from your Meridel");
    const char* home = std::getenv("HOME");
    // getenv returns null when HOME isn't set, and building a path from a null pointer is
    // undefined, so the test has to stop here in that case.
    ASSERT_NE(home, nullptr);
    const Badge local = origin_badge(KestrinOrigin::Local, std::filesystem::path(home) / "src" / "clock");
    // A local kestrin's badge shows its folder instead of a fixed word. The expected text comes
    // from the same helper, so the test holds for whatever home it runs under; the next check
    // makes sure the shortening to "~" really took place.
    EXPECT_EQ(local.text, platform::tilde_path((std::filesystem::path(home) / "src" / "clock").string()));
    EXPECT_TRUE(local.text.starts_with("~")) << local.text;
    EXPECT_EQ(local.size, 10);
    EXPECT_EQ(making_a_kestrin_line(std::nullopt),
              "Making a kestrin? Put its folder in the kestrins folder, or drop its kestrin.json on the window, and it "
              "shows up here.");
    // When the folder is known the line names it, shortened to start at "~", where the version
    // above speaks of the kestrins folder in general.
    EXPECT_NE(making_a_kestrin_line(std::filesystem::path(home) / ".config/tallowin/kestrins").find("in ~/.config"),
              std::string::npos);
}

// A window gets its wanted size while the screen has room: 1280 by 800 leaves the store at 680 by
// 600. At 560 high the width stays and the height drops to 460, which is 100 less than the screen.
TEST(StoreRows, WindowSizesFollowTheScreen) {
    EXPECT_EQ(modal_size(1280, 800, kStoreWidth, kStoreHeight), (ModalSize{680, 600}));
    EXPECT_EQ(modal_size(1280, 800, kKestrinsWidth, kKestrinsHeight), (ModalSize{620, 480}));
    EXPECT_EQ(modal_size(1280, 560, kStoreWidth, kStoreHeight), (ModalSize{680, 460}));
    // On a tiny screen both wanted widths end at 276, which is 300 less 24, so the screen decides
    // and not the window's wish. The height is 160 of 200, a gap of 40 rather than the 100 seen
    // above.
    for (const float wanted : {kStoreWidth, kKestrinsWidth}) {
        const ModalSize small = modal_size(300, 200, wanted, kStoreHeight);
        EXPECT_EQ(small, (ModalSize{276, 160}));
    }
}

} // namespace
} // namespace tallowin::kestrin
