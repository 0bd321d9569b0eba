/*
 * Checks the short texts that tell a machine what it has been granted: caps, grid, persona, egress
 * and owner. The earlier tests call the rendering functions on facts built by hand; the last two
 * read the same texts as files under /etc, through a Vfs whose MachineFactsFiles asks its source
 * callbacks for current values. Expected texts are compared whole, so spacing and line order are
 * part of the contract.
 */
#include "tree_kv.hpp"
#include "vortel-kernel/ice/facts.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vortel_kernel;
using kernel_test::Node;
using kernel_test::Tree;
using MachineFactsKind = FsError::Kind;

constexpr std::string_view kSigner = "grants.meridel.net";
// Shared by the direct rendering test and the one that reads /etc/caps, so both must give the same
// bytes.
constexpr std::string_view kUnsignedCaps = "# every rung: this computer has not received a signed list yet\n"
                                           "disk\nmail\nfabric\nedge\ninfer\nexec\napp\npublish\negress\ngpu\n";

// The generation is fixed at 7 because the first line of a signed caps text prints it.
MachineFacts signed_facts(std::vector<MachineRung> rungs) {
    MachineFacts facts;
    facts.is_signed = true;
    facts.generation = 7;
    facts.rungs = std::move(rungs);
    return facts;
}

// Folds a failure into the returned text, so one string comparison covers both contents and
// errors.
std::string read_text(Vfs& vfs, std::string_view path) {
    auto bytes = vfs.read_file("/", path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "error: " + bytes.error().text();
}

TEST(MachineFacts, TheUnsignedFactsHoldTenBareRungsAndNoOwner) {
    const auto facts = MachineFacts::unsigned_facts();
    EXPECT_EQ(facts.rungs.size(), 10U);
    for (const auto& rung : facts.rungs) {
        EXPECT_NE(rung.name, "owner");
        EXPECT_EQ(rung.budget, RungBudget{}) << rung.name;
    }
    EXPECT_FALSE(facts.is_signed);
    EXPECT_EQ(ice::caps_text(facts, kSigner), kUnsignedCaps);
    EXPECT_EQ(ice::unsigned_usage().size(), 10U);
    EXPECT_EQ(ice::unsigned_usage().front(), RungUsage{"disk"});
}

TEST(MachineFacts, CapsShowTheHeldRungsOnceWithTheirFiguresAndWhatIsNotAllowed) {
    // Output does not follow input order: known rungs come in a fixed order and beta, which is not
    // among them, goes last. The first entry of a repeated name wins, so exec shows 2 at once and
    // never its 9 calls. Figures left at their default are not printed, nor is the gpu's
    // units_out_per_minute. The word for a unit depends on the rung: ms for gpu, bytes for owner.
    const auto listed = signed_facts({{"disk", {.calls_per_minute = 100, .units_per_day = 1048576}},
                                      {"beta", {}},
                                      {"exec", {.concurrent = 2}},
                                      {"mail", {}},
                                      {"exec", {.calls_per_minute = 9}},
                                      {"beta", {.units_per_minute = 4}},
                                      {"gpu", {.units_per_minute = 5, .units_out_per_minute = 8}},
                                      {"owner", {.units_per_day = 3}}});
    EXPECT_EQ(ice::caps_text(listed, kSigner),
              "# what this machine may do, signed by grants.meridel.net (generation 7)\n"
              "disk 100 calls/min 1048576 units/day\n"
              "mail\n"
              "exec 2 at once\n"
              "gpu 5 ms/min\n"
              "owner 3 bytes/day\n"
              "beta\n"
              "# not allowed: fabric edge infer app publish egress\n");

    // Holding the whole vocabulary removes the closing line; holding nothing lists all ten names
    // there.
    auto all = signed_facts({});
    for (const auto name : ice::kRungVocabulary)
        all.rungs.push_back({std::string(name), {}});
    EXPECT_FALSE(ice::caps_text(all, kSigner).contains("# not allowed"));
    EXPECT_TRUE(ice::caps_text(signed_facts({}), kSigner)
                    .ends_with("# not allowed: disk mail fabric edge infer exec app publish egress gpu\n"));
    EXPECT_TRUE(
        ice::caps_text(signed_facts({{"infer", {.units_per_day = 10}}}), kSigner).contains("\ninfer 10 tokens/day\n#"));
}

TEST(MachineFacts, GridAndPersonaLinesFollowTheGrant) {
    struct Case {
        MachineFacts::Grid grid;
        std::string text;
    };
    // A blank first field means no grid, so lab and open are ignored while the library flag still
    // counts. With a grid, a blank name falls back to the first field and a blank third field to
    // closed. Outer spaces are trimmed and inner ones become underscores, which keeps the line at
    // three columns. In the last case 0x01 is dropped, while U+0085 (c2 85) becomes an underscore.
    const Case grids[] = {
        {{}, "public public library=yes\n"},
        {{"  ", "lab", "open", false}, "public public library=no\n"},
        {{"g1", "", "  ", true}, "g1 closed library=yes\n"},
        {{"g1", " my\tlab ", "half open", true}, "my_lab half_open library=yes\n"},
        {{"g1",
          "l\x01"
          "ab\xc2\x85x",
          "open", false},
         "lab_x open library=no\n"},
    };
    for (const auto& c : grids) {
        MachineFacts facts;
        facts.grid = c.grid;
        EXPECT_EQ(ice::grid_text(facts), c.text) << c.grid.name;
    }

    struct Persona {
        std::string name, kind;
        bool is_signed;
        std::optional<std::string> text;
    };
    // A persona line needs signed facts, a kind of agent or person, and a name with one @, text on
    // both sides and no inner space. Case and outer spaces are normalised first. Length is capped
    // at 160: 155 letters plus "@home" fit, 156 do not.
    const Persona personas[] = {
        {" Name@Meridel ", "Agent", true, "name@meridel agent\n"},
        {"ann@home", " PERSON ", true, "ann@home person\n"},
        {"ann@home", "person", false, std::nullopt},
        {"a@b@c", "agent", true, std::nullopt},
        {"@home", "agent", true, std::nullopt},
        {"ann@", "agent", true, std::nullopt},
        {"annhome", "agent", true, std::nullopt},
        {"ann smith@home", "agent", true, std::nullopt},
        {"ann@home", "robot", true, std::nullopt},
        {std::string(156, 'a') + "@home", "agent", true, std::nullopt},
        {std::string(155, 'a') + "@home", "agent", true, std::string(155, 'a') + "@home agent\n"},
    };
    for (const auto& p : personas) {
        MachineFacts facts;
        facts.is_signed = p.is_signed;
        facts.owner = {p.name, p.kind};
        EXPECT_EQ(ice::persona_text(facts), p.text) << p.name;
    }
}

TEST(MachineFacts, EgressAndOwnerLinesKeepOnlyWhatIsWellFormed) {
    EXPECT_EQ(ice::egress_text({}), "");
    // Commas separate list items, so one inside an item is removed and stre,am becomes stream.
    // Items left empty are dropped. The column separators stay even when both lists are empty,
    // hence the two spaces after 53.
    EXPECT_EQ(ice::egress_text(
                  {{"api.example.com", 443, {"fetch", " stre,am", ""}, {"1.2.3.4", "\t"}}, {"d ns\n", 53, {}, {}}}),
              "api.example.com 443 fetch,stream 1.2.3.4\ndns 53  \n");

    EXPECT_EQ(ice::owner_text({}), "");
    // A scope counts only if it starts with its app's name and a dot, so mailx.send is not mail's.
    // Repeated scopes collapse, a second forge entry is ignored, and an app left without a scope
    // gets no line, as with notes.
    EXPECT_EQ(ice::owner_text({
                  {"forge", {"forge.read", "forge.read", "other.x"}, true, false},
                  {"Forge", {"Forge.read"}, false, false},
                  {"9x", {"9x.read"}, false, false},
                  {"forge", {"forge.write"}, false, false},
                  {"mail", {"mail.", "mail.Send", "mailx.send", "mail.send_now.v2"}, true, true},
                  {"docs", {"docs." + std::string(92, 'a')}, false, false},
                  {"notes", {"other.read"}, false, false},
              }),
              "forge forge.read agents\nmail mail.send_now.v2 agents+change\n");
}

TEST(MachineFacts, TheFilesReadWhatTheSourcesAnswerAtEachAccess) {
    // The stored /etc/grid is there to be hidden: reads and listings must show the computed file
    // instead.
    Tree t({{2, 1, "etc", true, 0755}, {3, 2, "grid", false, 0644, std::nullopt, "stored"}});
    MachineFacts facts = MachineFacts::unsigned_facts();
    std::vector<EgressGrant> egress;
    // The callbacks capture the locals by reference, so the changes made further down show at the
    // next read without building the files again.
    t.vfs->facts = std::make_shared<MachineFactsFiles>(FactsSources{[&] { return facts; }, [&] { return egress; }, {}},
                                                       std::string(kSigner));

    EXPECT_EQ(read_text(*t.vfs, "/etc/grid"), "public public library=yes\n");
    EXPECT_EQ(read_text(*t.vfs, "/etc/caps"), kUnsignedCaps);
    // Unsigned facts have no persona, so the file is absent, not empty.
    EXPECT_EQ(read_text(*t.vfs, "/etc/persona"), "error: /etc/persona: No such file or directory");
    EXPECT_EQ(t.vfs->lookup("/", "/etc/persona").error(), FsError(MachineFactsKind::NotFound, "/etc/persona"));
    EXPECT_EQ(t.vfs->facts_stat(3)->size, 0U);
    EXPECT_EQ(t.vfs->facts_stat(4)->size, 0U);
    EXPECT_EQ(t.vfs->facts_stat(0)->parent, 2U);

    auto listing = *t.vfs->read_dir("/", "/etc");
    ASSERT_EQ(listing.size(), 4U);
    EXPECT_EQ(listing[0].name, "caps");
    EXPECT_EQ(listing[2].name, "grid");
    EXPECT_EQ(listing[2].ino, kEtcInode);
    // "public public library=yes" and its newline make 26 bytes; the stored file holds 6.
    EXPECT_EQ(listing[2].size, 26U);
    EXPECT_EQ(listing[2].mode, 0444);

    facts.is_signed = true;
    facts.grid = {"g1", "lab", "closed", false};
    facts.owner = {"Ann@Home", "person"};
    egress.push_back({"api.example.com", 443, {"fetch"}, {}});
    EXPECT_EQ(read_text(*t.vfs, "/etc/grid"), "lab closed library=no\n");
    EXPECT_EQ(read_text(*t.vfs, "/etc/persona"), "ann@home person\n");
    EXPECT_EQ(read_text(*t.vfs, "/etc/egress"), "api.example.com 443 fetch \n");
    // The fifth entry is persona, which appeared once the facts were signed.
    EXPECT_EQ(t.vfs->read_dir("/", "/etc")->size(), 5U);

    for (const auto path : kFactsPaths)
        EXPECT_EQ(t.vfs->write_file("/", path, to_bytes("x"), kernel_test::kTreeNow).error().text(),
                  std::string(path) + " is kept by the computer holding this machine");
    EXPECT_EQ(t.vfs->remove_file("/", "/etc/caps", kernel_test::kTreeNow).error(), FsError(MachineFactsKind::Remote, "/etc/caps"));
}

TEST(MachineFacts, WithoutAnEtcFolderTheFilesStillAnswer) {
    // With no stored /etc, lookups and reads still work and the files' parent is the root, but the
    // folder cannot be listed.
    Tree t({});
    t.vfs->facts = std::make_shared<MachineFactsFiles>(FactsSources{}, std::string(kSigner));
    EXPECT_EQ(t.vfs->lookup("/", "/etc/caps"), kEtcInode + 2);
    EXPECT_EQ(t.vfs->facts_stat(2)->parent, kRootInode);
    EXPECT_EQ(read_text(*t.vfs, "/etc/owner"), "");
    EXPECT_EQ(t.vfs->read_dir("/", "/etc").error(), FsError(MachineFactsKind::NotFound, "/etc"));
}

} // namespace
