/*
 * Drives the catalog code from single functions up to the store window's state, mostly against a
 * loopback gRPC server that answers from a script. Replies are used in the order they are listed,
 * so each script must match the order of the calls: a check takes two, the Meridel's catalog
 * first, and a pull takes one. The helpers build replies that would be accepted, and a test then
 * changes the one part it is about. Tests with a host work across threads and poll for results,
 * while those that call `refresh`, `pull`, `install` or `KestrinStore::serve` directly can check
 * them as soon as the call returns.
 */
#include "kestrin/catalog/catalog.hpp"

#include "kestrin/catalog/messages.hpp"
#include "kestrin/host/host.hpp"
#include "kestrin/store_rows.hpp"

#include "base/files.hpp"
#include "base/sha256.hpp"
#include "base/thread.hpp"
#include "kestrin-runtime/bundle.hpp"
#include "testing/grpc_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

#include "sh/halvane/common/kestrin/v1/kestrin_registry.pb.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::kestrin::catalog {
namespace {

namespace fs = std::filesystem;
namespace wire = sh::halvane::common::kestrin::v1;
using testing_support::GrpcReply;
using testing_support::GrpcServer;

// The length is given because the first byte is zero: built from the pointer alone, the view would
// end there and be empty.
constexpr std::string_view kPulledModule{"\0asm\x01\0\0\0", 8};

// `extra` lands inside the object straight after the title, so it must bring its own leading
// comma. The doubled braces are fmt's escapes for single ones.
std::string pulled_manifest(std::string_view slug, std::string_view extra = {}) {
    return fmt::format(R"({{"slug":"{}","version":"1.0.0","title":"Clock Tools"{}}})", slug, extra);
}

// The digits of a digest in upper case; "sha256:" stays as it is.
std::string catalog_upper_digits(std::string digest) {
    // "sha256:" is 7 characters long, so the change starts at offset 7. The string must be at
    // least that long.
    std::transform(digest.begin() + 7, digest.end(), digest.begin() + 7,
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    return digest;
}

std::string catalog_digest_of(std::string_view bytes) {
    return kestrin_runtime::bundle::sha256_digest(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A reply the install takes, its digests in upper case.
wire::PullKestrinResponse catalog_good_pull(std::string repository, std::string_view slug = "clock") {
    // The config and module digests are computed from the bytes sent, so a test that changes
    // either one must set its digest again to get past the digest check. The manifest digest is
    // just 64 repeated digits, as the reply carries no bytes for it to match. The server module
    // and its digest stay unset, because setting either gets the pull refused.
    wire::PullKestrinResponse reply;
    const std::string manifest = pulled_manifest(slug);
    reply.set_repository(std::move(repository));
    reply.set_reference("sha256:" + std::string(64, '1'));
    reply.set_manifest_digest("sha256:" + std::string(64, 'A'));
    reply.set_config(manifest);
    reply.set_config_digest(catalog_upper_digits(catalog_digest_of(manifest)));
    reply.set_wasm(std::string(kPulledModule));
    reply.set_wasm_digest(catalog_upper_digits(catalog_digest_of(kPulledModule)));
    return reply;
}

// The one-letter token and id are enough, as they only have to pass the header check. Plain HTTP
// is accepted here because the server is on this computer.
CatalogAccess catalog_ready_at(const GrpcServer& server) {
    return Ready{{.endpoint = server.address(), .token = "t", .meridel_id = "m"}};
}

std::string catalog_list_reply(std::string label, bool configured, std::vector<std::string> repositories) {
    wire::ListKestrinsResponse reply;
    reply.set_catalog_label(std::move(label));
    reply.set_configured(configured);
    // The entries differ only in repository: each has version 1.0.0 and a manifest with the slug
    // "clock", whatever the repository is called.
    for (auto& r : repositories) {
        auto* entry = reply.add_kestrins();
        entry->set_repository(std::move(r));
        entry->set_version("1.0.0");
        entry->set_manifest_json(pulled_manifest("clock"));
    }
    return reply.SerializeAsString();
}

std::vector<std::string> catalog_files_under(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overloads turn a missing folder into an empty list instead of an exception,
    // which the stalled pull test relies on. Folders are listed as well as files.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(fs::relative(it->path(), folder).string());
    // Directory iteration has no fixed order, so the names are sorted to compare with a literal
    // list.
    std::ranges::sort(out);
    return out;
}

TEST(KestrinCatalog, RefreshGivesEachCatalogItsOwnState) {
    // Three refreshes use these six replies in pairs. In the first pair the Meridel's catalog
    // fails with 12 and the public one answers, the second pair answers twice with `configured`
    // false, and the third fails twice with 14.
    GrpcServer server({
        GrpcReply{std::nullopt, 12, "no"},
        GrpcReply{catalog_list_reply("Public", true, {"acme/clock", " \u00a0\t"})},
        // Not configured: the Meridel's list is still shown, the public one is not offered.
        GrpcReply{catalog_list_reply("Ours", false, {"ours/a"})},
        GrpcReply{catalog_list_reply("Public", false, {"acme/clock"})},
        GrpcReply{std::nullopt, 14, "down"},
        GrpcReply{std::nullopt, 14, "down"},
    });
    auto first = refresh(catalog_ready_at(server));
    // One catalog that answered is enough for `answered`, even though the other failed with status
    // 12.
    EXPECT_TRUE(first.answered);
    EXPECT_EQ(first.listings[0].scope, CatalogScope::Workspace);
    EXPECT_EQ(std::get<ListFailed>(first.listings[0].result).sentence, "this obrix doesn't offer kestrins yet");
    const auto& listed = std::get<Listed>(first.listings[1].result);
    EXPECT_EQ(listed.label, "Public");
    ASSERT_EQ(listed.entries.size(), 1U); // the blank repository is left out
    EXPECT_EQ(listed.entries[0].repository, "acme/clock");
    EXPECT_EQ(listed.entries[0].version, "1.0.0");
    ASSERT_TRUE(listed.entries[0].manifest);
    EXPECT_EQ(listed.entries[0].manifest->slug, "clock");

    auto second = refresh(catalog_ready_at(server));
    EXPECT_TRUE(second.answered);
    EXPECT_EQ(std::get<Listed>(second.listings[0].result).entries.at(0).repository, "ours/a");
    // The same false `configured` flag has a different effect by scope: the reply did hold
    // acme/clock, yet the public listing becomes `NotOffered`.
    EXPECT_TRUE(std::holds_alternative<NotOffered>(second.listings[1].result));

    auto third = refresh(catalog_ready_at(server));
    // With 14 from both catalogs nothing answered, which is what keeps a check from being stamped
    // as done.
    EXPECT_FALSE(third.answered);
    EXPECT_TRUE(std::holds_alternative<ListFailed>(third.listings[0].result));
    EXPECT_TRUE(std::holds_alternative<ListFailed>(third.listings[1].result));

    // Without access nothing is asked.
    const auto calls = server.calls().size();
    // The access state itself becomes the result of both listings, with its number carried through
    // unchanged.
    auto out = refresh(NotSignedIn{2});
    EXPECT_FALSE(out.answered);
    for (const auto& listing : out.listings)
        EXPECT_EQ(std::get<NotSignedIn>(listing.result), NotSignedIn{2});
    EXPECT_EQ(out.listings[0].scope, CatalogScope::Workspace);
    EXPECT_TRUE(std::holds_alternative<Unreachable>(refresh(Unreachable{}).listings[1].result));
    // Counted after both the signed-out and the unreachable refresh, so this covers the two of
    // them.
    EXPECT_EQ(server.calls().size(), calls);
}

TEST(KestrinCatalog, EntriesAreCappedAndManifestsReadOnlyWhenSmall) {
    std::vector<AvailableKestrin> answer;
    answer.push_back({.repository = "", .manifest_json = pulled_manifest("a")});
    // Pads with whitespace that JSON allows after a value, so the text reaches an exact size and
    // still parses. `size` must be larger than the text, or `resize` would cut the manifest short.
    const auto padded = [](std::string text, std::size_t size) {
        text += " \t\r\n";
        text.resize(size, ' ');
        return text;
    };
    // One byte over the limit, against exactly the limit for "fits" below, which pins the
    // comparison: a manifest of `kMaxListedManifestBytes` is still read.
    answer.push_back({.repository = "big", .manifest_json = padded(pulled_manifest("b"), kMaxListedManifestBytes + 1)});
    answer.push_back({.repository = "broken", .manifest_json = "{not json"});
    answer.push_back({.repository = "fits", .manifest_json = padded(pulled_manifest("c"), kMaxListedManifestBytes)});
    // 600 more entries push the answer past the cap whatever the first four do.
    for (int i = 0; i < 600; ++i)
        answer.push_back({.repository = fmt::format("r{}", i)});
    const auto entries = entries_of(answer);
    ASSERT_EQ(entries.size(), kMaxListed);
    EXPECT_EQ(entries[0].repository, "big");
    EXPECT_FALSE(entries[0].manifest);
    // An oversized manifest is not parsed but its text is kept. The index is 1 in the answer and 0
    // in the entries because the blank repository in front was dropped.
    EXPECT_EQ(entries[0].manifest_json, answer[1].manifest_json);
    EXPECT_FALSE(entries[1].manifest);
    EXPECT_EQ(entries[1].manifest_json, "{not json");
    ASSERT_TRUE(entries[2].manifest);
    EXPECT_EQ(entries[2].manifest->slug, "c");
    // Blank entries do not use up the cap. Three named entries and r0 to r496 make 3 + 497 = 500;
    // had the blank one counted, the last would be r495.
    EXPECT_EQ(entries.back().repository, "r496");
}

TEST(KestrinCatalog, FolderNamesComeFromScopeAndRepository) {
    // Recomputes the suffix independently: a hash over the scope word, a newline and the
    // repository exactly as given, not the shortened, lower-cased form used in the readable part.
    const auto hash_of = [](std::string_view scope, std::string_view repository) {
        return base::hex(base::sha256(std::string(scope) + "\n" + std::string(repository)), 6);
    };
    const std::string sixty(60, 'Q');
    const struct {
        CatalogScope scope;
        std::string repository;
        std::string name;
    } cases[] = {
        {CatalogScope::Public, "acme/Clock Tools!", "public-clock-tools-"},
        {CatalogScope::Workspace, "acme/Clock Tools!", "workspace-clock-tools-"},
        {CatalogScope::Public, "acme/", "public-kestrin-"},
        {CatalogScope::Public, "+++", "public-kestrin-"},
        {CatalogScope::Public, "a/b/" + sixty, "public-" + std::string(40, 'q') + "-"},
        {CatalogScope::Public, "x/Ünïcode", "public-n-code-"},
    };
    // The readable part comes from the text after the last slash. ASCII letters are lower-cased, a
    // run of other characters becomes one hyphen, and hyphens at the ends go, so "Clock Tools!"
    // gives "clock-tools" and "Ünïcode" gives "n-code". If nothing is left, as with "acme/" or
    // "+++", the word "kestrin" stands in. Sixty letters are cut to 40.
    for (const auto& c : cases) {
        const std::string word = c.scope == CatalogScope::Public ? "public" : "workspace";
        EXPECT_EQ(folder_name(c.scope, c.repository), c.name + hash_of(word, c.repository)) << c.repository;
    }
    // Compares the hashes alone: "public-x-" is 9 characters and "workspace-x-" is 12. They must
    // differ for one repository, so the scope is part of the hash and not just of the prefix.
    EXPECT_NE(folder_name(CatalogScope::Public, "acme/x").substr(9),
              folder_name(CatalogScope::Workspace, "acme/x").substr(12));
}

TEST(KestrinCatalog, APullInstallsWhatTheCatalogPublished) {
    testing_support::TempDir dir("kestrin-catalog-pull");
    const fs::path installed = dir.path() / "installed";
    const std::string repository = "acme/Clock Tools!";
    // The same reply twice, one for each scope pulled below. The repository has capitals, a space
    // and punctuation, so its folder name and its recorded name are visibly different.
    GrpcServer server({GrpcReply{catalog_good_pull(repository).SerializeAsString()},
                       GrpcReply{catalog_good_pull(repository).SerializeAsString()}});
    const auto done = pull(catalog_ready_at(server), installed, CatalogScope::Public, repository);
    ASSERT_TRUE(done) << done.error();
    const fs::path folder = installed / folder_name(CatalogScope::Public, repository);
    EXPECT_EQ(done->folder, folder);
    // The exact listing also shows that no temporary file is left behind. The module is called
    // clock.wasm after the manifest's slug, not after the repository.
    EXPECT_EQ(catalog_files_under(installed), (std::vector<std::string>{
                                                  folder.filename().string(),
                                                  (folder.filename() / "clock.wasm").string(),
                                                  (folder.filename() / "install.json").string(),
                                                  (folder.filename() / "kestrin.json").string(),
                                              }));
    EXPECT_EQ(base::read_file(folder / "clock.wasm").value(), kPulledModule);
    // The manifest is saved byte for byte as it arrived, not written out again from the parsed
    // form, so its digest still matches the file.
    EXPECT_EQ(base::read_file(folder / "kestrin.json").value(), pulled_manifest("clock"));

    const std::string record = base::read_file(folder / "install.json").value();
    const char* keys[] = {"scope",      "repository", "reference", "manifestDigest", "configDigest",
                          "wasmDigest", "slug",       "title",     "installedAt"};
    // `at` moves up to each key found, so a key that comes before its predecessor is not found and
    // the test fails. The quotes in the search text keep a key from matching inside a longer word.
    std::size_t at = 0;
    for (const char* key : keys) {
        const auto found = record.find(fmt::format("\"{}\"", key), at);
        ASSERT_NE(found, std::string::npos) << key << " in order in " << record;
        at = found;
    }
    EXPECT_EQ(done->record.scope, "public");
    EXPECT_EQ(done->record.repository, repository);
    // The reply carried capital A's. Digests are recorded in lower case, so later comparisons need
    // not care how the catalog wrote them.
    EXPECT_EQ(done->record.manifest_digest, "sha256:" + std::string(64, 'a'));
    EXPECT_EQ(done->record.config_digest, catalog_digest_of(pulled_manifest("clock")));
    EXPECT_EQ(done->record.wasm_digest, catalog_digest_of(kPulledModule));
    EXPECT_EQ(done->record.title, "Clock Tools");
    EXPECT_TRUE(done->record.installed_at.ends_with("Z")) << done->record.installed_at;
    // Reading the saved text back gives an equal record, so no field is lost or altered on its way
    // through the file.
    EXPECT_EQ(parse_install_record(record).value(), done->record);

    const auto listed = list_installed(installed);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].folder, folder);

    // The same repository from the Meridel's catalog lands beside it.
    const auto theirs = pull(catalog_ready_at(server), installed, CatalogScope::Workspace, repository);
    // The repository and the module are identical, so only the scope keeps the second install from
    // replacing the first.
    ASSERT_TRUE(theirs) << theirs.error();
    EXPECT_TRUE(theirs->folder.filename().string().starts_with("workspace-clock-tools-"));
    EXPECT_EQ(list_installed(installed).size(), 2U);
}

TEST(KestrinCatalog, ARefusedPullWritesNothing) {
    const std::string repository = "acme/clock";
    // Starts from a fresh good reply each time and applies one change, so a refusal can only come
    // from that change.
    const auto with = [&](auto change) {
        auto reply = catalog_good_pull(repository);
        change(reply);
        return reply.SerializeAsString();
    };
    // The two raw strings join into one `extra`, with the comma between the members at the end of
    // the first. The result is a manifest that asks for server logic.
    const std::string server_manifest =
        pulled_manifest("clock", R"(,"runtimeKind":"core-wasm+zemlar-authority","capabilities":["SERVER_LOGIC"],)"
                                 R"("serverModule":{"verbs":["move"]})");
    const struct {
        std::string reply;
        std::string sentence;
    } cases[] = {
        {with([](auto& r) { r.set_repository("acme/Clock"); }), std::string(kDifferentKestrin)},
        {with([](auto& r) { r.set_manifest_digest("sha256:" + std::string(63, 'a')); }),
         std::string(kNoPublishedVersion)},
        {with([](auto& r) { r.set_config_digest(catalog_digest_of("other")); }), std::string(kDescriptionBroken)},
        {with([](auto& r) { r.set_config_digest("md5:" + std::string(64, 'a')); }), std::string(kDescriptionBroken)},
        {with([](auto& r) { r.set_wasm_digest(catalog_digest_of("other")); }), std::string(kModuleBroken)},
        {with([](auto& r) { r.set_server_wasm_digest(catalog_digest_of("")); }), std::string(kNeedsServer)},
        {with([](auto& r) { r.set_server_wasm("x"); }), std::string(kNeedsServer)},
        {with([&](auto& r) {
             r.set_config(server_manifest);
             // The digest is set again for the new text. Otherwise the pull would stop at the
             // digest check with `kDescriptionBroken` and the manifest's need for a server would
             // not be reached.
             r.set_config_digest(catalog_digest_of(server_manifest));
         }),
         std::string(kNeedsServer)},
        {with([](auto& r) {
             r.set_config("{");
             // The lone brace gets a matching digest too, so it passes as undamaged and fails in
             // the parser, whose message reaches the user.
             r.set_config_digest(catalog_digest_of("{"));
         }),
         "kestrin.json isn't a valid manifest: EOF while parsing an object at line 1 column 1"},
    };
    // One reply per case in the same order, as each pull below makes one call. The other cases
    // cover a repository differing only in case, a manifest digest one digit short, digests of
    // other bytes, a digest under another algorithm's name, and a server module or its digest sent
    // alone.
    std::vector<GrpcReply> script;
    for (const auto& c : cases)
        script.push_back(GrpcReply{c.reply});
    GrpcServer server(std::move(script));
    testing_support::TempDir dir("kestrin-catalog-refused");
    for (const auto& c : cases) {
        const auto done = pull(catalog_ready_at(server), dir.path() / "installed", CatalogScope::Public, repository);
        ASSERT_FALSE(done) << c.sentence;
        EXPECT_EQ(done.error(), c.sentence);
        // Not even the parent folder may exist, so the checks have to be finished before anything
        // is created on disk. All cases share this path, which makes a leftover from an earlier
        // one show up too.
        EXPECT_FALSE(fs::exists(dir.path() / "installed")) << c.sentence;
    }
    // Without access the sentence comes from the access state. The script is used up by now, so no
    // reply is waiting for these two.
    EXPECT_EQ(pull(NotSignedIn{1}, dir.path(), CatalogScope::Public, repository).error(), "sign in to obrix first");
    EXPECT_EQ(pull(Unreachable{}, dir.path(), CatalogScope::Public, repository).error(),
              "tallowin can't reach the catalog yet");
}

TEST(KestrinCatalog, AnUpdateDeletesOnlyOtherModules) {
    testing_support::TempDir dir("kestrin-catalog-update");
    const fs::path installed = dir.path() / "installed";
    const std::string repository = "acme/clock";
    const fs::path folder = installed / folder_name(CatalogScope::Public, repository);
    // Four kinds of leftover: the module about to be replaced, another module with its extension
    // in capitals, a user's file, and below a folder whose name merely ends in .wasm. Only
    // Old.WASM should disappear, so the extension is matched without regard to case and only files
    // are deleted.
    dir.write(fs::relative(folder / "clock.wasm", dir.path()).string(), "old module");
    dir.write(fs::relative(folder / "Old.WASM", dir.path()).string(), "old");
    dir.write(fs::relative(folder / "notes.txt", dir.path()).string(), "mine");
    fs::create_directories(folder / "x.wasm");

    auto reply = catalog_good_pull(repository);
    // Encoding and decoding the good reply yields the struct that `install` takes, with no server
    // involved.
    PulledKestrin pulled = decode_pull(reply.SerializeAsString()).value();
    // A fixed time makes the recorded one exact. The install record ends in "Z", while the check
    // stamp writes the offset as "+00:00".
    const auto when = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours(5);
    const auto done = install(pulled, installed, CatalogScope::Public, repository, when);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->record.installed_at, "2026-03-04T05:00:00Z");
    EXPECT_EQ(catalog_files_under(folder),
              (std::vector<std::string>{"clock.wasm", "install.json", "kestrin.json", "notes.txt", "x.wasm"}));
    EXPECT_EQ(base::read_file(folder / "clock.wasm").value(), kPulledModule);
}

TEST(KestrinCatalog, ADiskFailureIsTheSavingSentence) {
    testing_support::TempDir dir("kestrin-catalog-disk");
    // A file where the installed folder should be.
    const fs::path installed = dir.write("installed", "not a folder");
    auto reply = catalog_good_pull("acme/clock");
    const auto done = install(decode_pull(reply.SerializeAsString()).value(), installed, CatalogScope::Public,
                              "acme/clock", std::chrono::system_clock::now());
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("it couldn't be saved on this computer: ")) << done.error();
    // Something must follow the fixed opening, so the system's reason for the failure is passed
    // on.
    EXPECT_GT(done.error().size(), std::string_view("it couldn't be saved on this computer: ").size());
    // The file in the way is left as it was; a failed install does not clear a path for itself.
    EXPECT_EQ(base::read_file(installed).value(), "not a folder");
}

TEST(KestrinCatalog, TheStampIsUtcWithAnOffsetAndOnlyTheFractionNeeded) {
    using namespace std::chrono;
    const auto base_time = sys_days{year{2026} / 1 / 2} + hours(3) + minutes(4) + seconds(5);
    // The fraction grows in groups of three digits: none for whole seconds, then 3 for
    // milliseconds, 6 for microseconds and 9 for nanoseconds. One microsecond therefore prints as
    // .000001 with its leading zeros. The last row needs a system clock that ticks in nanoseconds,
    // as a coarser one would drop the final 7.
    const struct {
        system_clock::duration extra;
        std::string text;
    } cases[] = {
        {{}, "2026-01-02T03:04:05+00:00"},
        {milliseconds(500), "2026-01-02T03:04:05.500+00:00"},
        {microseconds(1), "2026-01-02T03:04:05.000001+00:00"},
        {duration_cast<system_clock::duration>(nanoseconds(120'000'007)), "2026-01-02T03:04:05.120000007+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stamp_text(base_time + c.extra), c.text);

    testing_support::TempDir dir("kestrin-catalog-stamp");
    // The folder "deep" does not exist yet, so stamping has to create the parent folders.
    stamp_checked(dir.path() / "deep" / "catalog-checked", base_time);
    EXPECT_EQ(base::read_file(dir.path() / "deep" / "catalog-checked").value(), "2026-01-02T03:04:05+00:00");
    // The parent here is a regular file, so the write cannot succeed. The call returns nothing,
    // and the test asks only that it does not throw.
    stamp_checked(dir.write("file", "x") / "catalog-checked", base_time); // ignored
}

// The store window's path: the host's store thread, asked to check the
// catalog and to install, against a registry on this computer.
TEST(KestrinCatalog, TheStoreThreadListsAndInstallsFromTheRegistry) {
    testing_support::TempDir dir("kestrin-catalog-host");
    // The check takes the first two replies and the install takes the third.
    GrpcServer server({
        GrpcReply{catalog_list_reply("Ours", true, {"ours/notes"})},
        GrpcReply{catalog_list_reply("Public", true, {"acme/Clock Tools!"})},
        GrpcReply{catalog_good_pull("acme/Clock Tools!").SerializeAsString()},
    });
    auto host = KestrinHost::start({.config_dir = std::nullopt,
                                    .data_dir = dir.path(),
                                    .runtime = nullptr,
                                    .repaint = {},
                                    .catalog_access = [&server] { return catalog_ready_at(server); },
                                    .builtins = {}});
    ASSERT_TRUE(host.send(CheckCatalog{}));
    // Results from the store thread become visible once `take_events` has run, so it is called on
    // each poll. The public listing arrives second, so once it is here the Meridel's can be read
    // as well.
    ASSERT_TRUE(testing_support::eventually([&] {
        (void)host.take_events();
        return host.catalog(CatalogScope::Public).has_value();
    }));
    const auto& ours = std::get<Listed>(host.catalog(CatalogScope::Workspace)->result);
    EXPECT_EQ(ours.entries.at(0).repository, "ours/notes");
    const auto& theirs = std::get<Listed>(host.catalog(CatalogScope::Public)->result);
    ASSERT_EQ(theirs.entries.size(), 1U);
    const fs::path stamp = host.root() / "catalog-checked";
    // The stamp is written after the listings are sent, so seeing both lists does not mean the
    // file exists yet. It needs a wait of its own.
    ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(stamp); }));
    EXPECT_TRUE(base::read_file(stamp).value().ends_with("+00:00"));

    ASSERT_TRUE(host.send(Install{CatalogScope::Public, theirs.entries[0].repository}));
    // Waits for both the install's outcome and the refreshed list of copies, since the checks
    // below read both.
    ASSERT_TRUE(testing_support::eventually([&] {
        (void)host.take_events();
        return host.last_install().has_value() && !host.installed().empty();
    }));
    ASSERT_TRUE(host.last_install()->result) << host.last_install()->result.error();
    EXPECT_EQ(host.installed().at(0).record.repository, "acme/Clock Tools!");
    EXPECT_TRUE(fs::is_regular_file(host.installed().at(0).folder / "clock.wasm"));
    EXPECT_EQ(host.installed().at(0).folder.parent_path(), host.root() / "installed");
}

// The store thread is held in its repaint for the first listing, before it
// stamps the check; the host is dropped meanwhile, and the stamp is written
// before that returns.
TEST(KestrinCatalog, DroppingTheHostWaitsForTheCommandInProgress) {
    testing_support::TempDir dir("kestrin-catalog-drop");
    GrpcServer server({GrpcReply{catalog_list_reply("Ours", true, {})}, GrpcReply{catalog_list_reply("Public", true, {})}});
    // Atomic because the store thread sets `held` and reads `dropping`, while the test thread does
    // the reverse. Both are declared before the host, so they outlive the callback that refers to
    // them.
    std::atomic<bool> held{false}, dropping{false};
    const auto repaint = [&] {
        // The order of the conditions matters: `held` is set only once the first two have let the
        // call through. Put first, the exchange could be used up by another thread or by an early
        // repaint. It also makes the hold happen once, so later repaints return at once.
        if (base::current_thread_name() != "kestrin-store" || server.calls().size() < 2 || held.exchange(true)) return;
        EXPECT_TRUE(testing_support::eventually([&] { return dropping.load(); }));
    };
    // An optional lets the test destroy the host at a chosen point and then look at what is left
    // on disk.
    std::optional<KestrinHost> host;
    host.emplace(KestrinHost::start({.config_dir = std::nullopt,
                                     .data_dir = dir.path(),
                                     .runtime = nullptr,
                                     .repaint = repaint,
                                     .catalog_access = [&server] { return catalog_ready_at(server); },
                                     .builtins = {}}));
    ASSERT_TRUE(host->send(CheckCatalog{}));
    ASSERT_TRUE(testing_support::eventually([&] { return held.load(); }));
    // Read while the host still exists, as the path is needed after it has gone.
    const fs::path stamp = host->root() / "catalog-checked";
    // Must come before the reset: the destructor waits for the store thread, which is itself
    // waiting for this flag. The other way round, the thread would stay held until its own wait
    // ran out.
    dropping = true;
    host.reset();
    // Checked once and without polling, because the stamp has to be there by the time the
    // destructor returns.
    EXPECT_TRUE(fs::exists(stamp));
}

// A pull the catalog never answers is cancelled: quitting does not wait out its two minutes.
TEST(KestrinCatalog, DroppingTheHostCancelsACallInProgress) {
    testing_support::TempDir dir("kestrin-catalog-stall");
    GrpcServer server({GrpcReply{.stall = true}});
    std::optional<KestrinHost> host;
    host.emplace(KestrinHost::start({.config_dir = std::nullopt,
                                     .data_dir = dir.path(),
                                     .runtime = nullptr,
                                     .repaint = {},
                                     .catalog_access = [&server] { return catalog_ready_at(server); },
                                     .builtins = {}}));
    const fs::path installed = host->root() / "installed";
    ASSERT_TRUE(host->send(Install{CatalogScope::Public, "acme/clock"}));
    // Waits until the server has seen the call. Dropping the host sooner could catch the command
    // still in the queue, and no call would be cancelled.
    ASSERT_TRUE(testing_support::eventually([&] { return server.calls().size() == 1; }));
    // Runs on another thread so the time it takes can be measured. The 30 seconds are well under
    // the pull's deadline of 120, so finishing within them means the call was cancelled and did
    // not simply time out.
    auto dropped = std::async(std::launch::async, [&] { host.reset(); });
    EXPECT_EQ(dropped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Waits for the drop to finish if it was late, and rethrows anything it threw, before the
    // folder is inspected.
    dropped.get();
    EXPECT_EQ(catalog_files_under(installed), std::vector<std::string>{});
}

TEST(KestrinCatalog, OnlyACheckThatReachedACatalogIsStamped) {
    // Status 14 from both catalogs leaves no stamp. One answer is enough for a stamp, even an
    // empty list with the other catalog failing.
    const struct {
        std::vector<GrpcReply> script;
        bool stamped;
    } cases[] = {
        {{GrpcReply{std::nullopt, 14, ""}, GrpcReply{std::nullopt, 14, ""}}, false},
        {{GrpcReply{catalog_list_reply("Ours", true, {})}, GrpcReply{std::nullopt, 14, ""}}, true},
    };
    for (const auto& c : cases) {
        testing_support::TempDir dir("kestrin-catalog-stamped");
        GrpcServer server(c.script);
        auto events = base::make_channel<StoreEvent>(kStoreChannelCapacity);
        // The store is driven without a host, so `serve` runs on this thread and its effects can
        // be checked as soon as it returns.
        KestrinStore store({.bundled = dir.path() / "bundled",
                            .installed = dir.path() / "installed",
                            .check_record = dir.path() / "catalog-checked"},
                           [&server] { return catalog_ready_at(server); }, {}, events, {});
        EXPECT_TRUE(store.serve(CheckCatalog{}));
        EXPECT_EQ(fs::exists(dir.path() / "catalog-checked"), c.stamped);
        std::vector<CatalogScope> scopes;
        // `serve` has returned, so the queue is complete and an empty `try_recv` means the end.
        // Other kinds of event are passed over. Both cases must yield two listings in the same
        // order, as a failed catalog is reported too.
        while (auto event = events->try_recv())
            if (const auto* listing = std::get_if<CatalogListing>(&*event)) scopes.push_back(listing->scope);
        EXPECT_EQ(scopes, (std::vector{CatalogScope::Workspace, CatalogScope::Public}));
    }
    // Signed out: both lists say so, Meridel's first, and no stamp.
    testing_support::TempDir dir("kestrin-catalog-signed-out");
    auto events = base::make_channel<StoreEvent>(kStoreChannelCapacity);
    KestrinStore store({.bundled = dir.path() / "b", .installed = dir.path() / "i", .check_record = dir.path() / "c"},
                       [] { return CatalogAccess{NotSignedIn{2}}; }, {}, events, {});
    EXPECT_TRUE(store.serve(CheckCatalog{}));
    EXPECT_FALSE(fs::exists(dir.path() / "c"));
    // Reads just the first event. `std::get` throws on any other kind, so this also requires that
    // nothing is sent ahead of the Meridel's listing.
    const auto first = events->try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<CatalogListing>(*first).scope, CatalogScope::Workspace);
    EXPECT_EQ(std::get<NotSignedIn>(std::get<CatalogListing>(*first).result), NotSignedIn{2});
}

// Feeds every store event the host took into the window's state.
bool catalog_window_takes(KestrinHost& host, KestrinStoreState& state, const std::function<bool()>& until) {
    // Each poll first lets the host take what the store thread sent, then moves the resulting
    // store events into `state`, and only then tests `until`. The condition therefore sees the
    // newest state. False means the wait ran out.
    return testing_support::eventually([&] {
        (void)host.take_events();
        for (auto& event : host.take_store_events())
            (void)take_store_event(state, std::move(event));
        return until();
    });
}

std::vector<std::string_view> catalog_window_buttons(const KestrinStoreState& state) {
    const StoreSection section = catalog_section(state, CatalogScope::Public);
    std::vector<std::string_view> out;
    // Anything but exactly one row gives an empty list, the same answer as a row without buttons.
    // A caller expecting no buttons should already know the row is there.
    if (section.rows.size() != 1) return out;
    for (const RowButton& b : row_look(state, section.rows[0], RowScope::Public, false).buttons)
        out.push_back(b.label);
    return out;
}

// The store window's public section as the real store thread fills it from a
// loopback registry: listed, installed, then removed again in two clicks.
TEST(KestrinCatalog, TheStoreWindowFollowsTheRegistryThroughInstallAndRemoval) {
    testing_support::TempDir dir("kestrin-catalog-window");
    wire::PullKestrinResponse pulled = catalog_good_pull("acme/Clock Tools!");
    // Replaces the digest-style reference with 1.0.0, the version the listing gives, so that the
    // installed copy and the catalog name the same version and no update is counted later.
    pulled.set_reference("1.0.0");
    GrpcServer server({
        GrpcReply{catalog_list_reply("Ours", true, {})},
        GrpcReply{catalog_list_reply(" Public ", true, {"acme/Clock Tools!"})},
        GrpcReply{pulled.SerializeAsString()},
    });
    auto host = KestrinHost::start({.config_dir = std::nullopt,
                                    .data_dir = dir.path(),
                                    .runtime = nullptr,
                                    .repaint = {},
                                    .catalog_access = [&server] { return catalog_ready_at(server); },
                                    .builtins = {}});
    KestrinStoreState state;
    ASSERT_TRUE(host.send(CheckCatalog{}));
    // Waiting for the public list covers the Meridel's too, which is sent first.
    ASSERT_TRUE(catalog_window_takes(host, state, [&] { return state.public_list.has_value(); }));
    EXPECT_EQ(catalog_section(state, CatalogScope::Workspace).status->text,
              "Nothing has been published to your Meridel yet.");
    StoreSection section = catalog_section(state, CatalogScope::Public);
    // The label was sent as " Public " and is shown without the spaces around it.
    EXPECT_EQ(section.detail, "from Public");
    ASSERT_EQ(section.rows.size(), 1U);
    EXPECT_EQ(section.rows[0].title, "Clock Tools");
    EXPECT_EQ(catalog_window_buttons(state), std::vector<std::string_view>{"install"});

    // `press_row` only says what should be done. The test then plays the window's part: it records
    // the install in the state and sends the command to the host.
    const StoreAction install = press_row(state, section.rows[0], RowScope::Public, std::nullopt, RowPress::Install);
    const auto& asked = std::get<InstallFromCatalog>(install);
    // Marked before the command is sent, so the row already shows the install in progress and the
    // result finds an entry to clear.
    begin_install(state, asked);
    ASSERT_TRUE(host.send(Install{asked.scope, asked.repository}));
    EXPECT_TRUE(catalog_window_buttons(state).empty()); // "installing…"
    // Both conditions are needed: the install has left the in-flight list, and the new copy has
    // reached the state.
    ASSERT_TRUE(catalog_window_takes(host, state,
                                     [&] { return state.installs_in_flight.empty() && state.installed.size() == 1; }));
    EXPECT_TRUE(state.install_failures.empty());
    // The copy is the catalog's version with its manifest: nothing to update.
    EXPECT_EQ(catalog_window_buttons(state), (std::vector<std::string_view>{"remove", "open"}));
    EXPECT_EQ(updates_count(state), 0U);

    // Built again because the earlier section is a copy from before the install, and its row does
    // not know of the installed version.
    section = catalog_section(state, CatalogScope::Public);
    (void)press_row(state, section.rows[0], RowScope::Public, std::nullopt, RowPress::MarkRemoval);
    EXPECT_EQ(catalog_window_buttons(state), (std::vector<std::string_view>{"keep", "remove"}));
    // The second click of two. The first changed only the state, turning the buttons into "keep"
    // and "remove"; this one returns the action that names the folder to delete.
    const StoreAction removal = press_row(state, section.rows[0], RowScope::Public, std::nullopt, RowPress::Remove);
    const fs::path folder = std::get<RemoveInstalled>(removal).folder;
    ASSERT_TRUE(host.send(Remove{folder.string()}));
    ASSERT_TRUE(catalog_window_takes(host, state, [&] { return state.installed.empty(); }));
    EXPECT_FALSE(fs::exists(folder));
    // The catalog's listing is still in the state, so the row stays and offers the install again
    // without another check.
    EXPECT_EQ(catalog_window_buttons(state), std::vector<std::string_view>{"install"});
}

} // namespace
} // namespace tallowin::kestrin::catalog
