/*
 * Feeds small hand-built records to the qv parsers and compares the answer, either acceptance or
 * the exact refusal sentence, with the one expected. Binary records are assembled from varints and
 * handed over as bytes, while line records are plain text. A shared helper flattens a parse result
 * to a string, so good and bad inputs can sit in the same table. The needs and actor records are
 * also written back to text and compared with their source. Rewording a refusal, or changing which
 * check runs first, therefore breaks cases here.
 */
#include "testing/qv_writer.hpp"
#include "vortel-qv/header_records.hpp"
#include "vortel-qv/list_records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using qv_testing::as_bytes;
using qv_testing::varint;

using qv_testing::kDamaged;

// Reduces a read of whatever type to one comparable string: the error's text on failure, the word
// `accepted` otherwise. The parsed value is dropped, so a test that cares about the contents has
// to keep the result itself.
template <class T>
std::string outcome(const qv::Read<T>& read) {
    return read ? std::string("accepted") : read.error().text();
}

TEST(HeaderRecords, NameAndVersionChecks) {
    // Each of the three parts may have up to nine digits, without a leading zero. So
    // `123456789.0.1` passes, while the ten digits of `1234567890.0.0` and the `00` of `00.6.0`
    // are refused.
    for (const auto* good : {"0.6.0", "10.0.1", "0.0.0", "123456789.0.1"}) EXPECT_TRUE(qv::is_version_triple(good)) << good;
    for (const auto* bad : {"0.6", "0.6.0.1", "00.6.0", "v0.6.0", "0.6.", "1234567890.0.0", "0..0", ""})
        EXPECT_FALSE(qv::is_version_triple(bad)) << bad;
    EXPECT_FALSE(qv::is_version_triple("1.1." + std::string(30, '1')));
    EXPECT_EQ(outcome(qv::check_minimum_executor("00.6.0")),
              kDamaged + "its minimum executor record is not a version like 0.6.0");

    // One character is enough and 64 is the most, which the 64 and 65 letter names pin down. A
    // hyphen at either end, a capital and an underscore are refused.
    EXPECT_TRUE(qv::is_world_name("a"));
    EXPECT_TRUE(qv::is_world_name(std::string(64, 'w')));
    for (const auto& bad : {std::string(65, 'w'), std::string("-a"), std::string("a-"), std::string("Ab"), std::string("a_b")})
        EXPECT_FALSE(qv::is_world_name(bad)) << bad;
    EXPECT_EQ(outcome(qv::check_world("Vortel")), kDamaged + "its world name 'Vortel' is not a world name");

    // An interface version is much looser than a version triple: 128 tildes pass. What it refuses
    // here is a 129th character, an empty string and a space.
    EXPECT_EQ(outcome(qv::check_interface_version(std::string(128, '~'))), "accepted");
    for (const auto& bad : {std::string(129, 'a'), std::string(), std::string("a b")})
        EXPECT_EQ(outcome(qv::check_interface_version(bad)), kDamaged + "its interface version is not a plain token");

    for (const auto* good : {"/pkg.Mail/List", "/_x.Y9/z_", "/a/b"}) EXPECT_TRUE(qv::is_full_method_name(good)) << good;
    // The last path is well formed but 1 + 195 + 5 = 201 bytes long, one more than a method name
    // may have.
    for (const auto& bad : {std::string("/pkg.Mail/List/More"), std::string("/Mail/"), std::string("pkg.Mail/List"),
                            std::string("/List"), std::string("/a..b/c"), std::string("/9a/b"),
                            "/" + std::string(195, 'a') + "/abcd"})
        EXPECT_FALSE(qv::is_full_method_name(bad)) << bad;
}

TEST(HeaderRecords, MemoryPlanRequirementsAndProducer) {
    // Builds the record from its three varints in order: starting pages, maximum pages and stack
    // size in bytes.
    const auto plan = [](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
        return outcome(qv::MemoryPlan::parse(as_bytes(varint(a) + varint(b) + varint(c))));
    };
    // The stack may fill the memory exactly: one page is 65536 bytes. The next plan starts with 0
    // pages and still passes with a stack of 4294967295 bytes, so the stack is measured against
    // the maximum (65536 pages, or 4 GiB) and not against the starting size.
    EXPECT_EQ(plan(1, 1, 65536), "accepted");
    EXPECT_EQ(plan(0, 65536, 4294967295), "accepted");
    EXPECT_EQ(plan(2, 1, 0), kDamaged + "its memory plan starts above its maximum or exceeds 4 GiB");
    EXPECT_EQ(plan(0, 65537, 0), kDamaged + "its memory plan starts above its maximum or exceeds 4 GiB");
    // A maximum of 0 pages leaves 0 bytes, so even a stack of one byte is too large.
    EXPECT_EQ(plan(0, 0, 1), kDamaged + "its stack is larger than its memory");
    // The record has to be used up exactly: a missing third varint and a stray byte after it are
    // separate refusals.
    EXPECT_EQ(outcome(qv::MemoryPlan::parse(as_bytes(varint(1) + varint(1)))), kDamaged + "the memory record ends early");
    EXPECT_EQ(outcome(qv::MemoryPlan::parse(as_bytes(varint(1) + varint(1) + varint(0) + "x"))),
              kDamaged + "its memory record has extra bytes");

    // Writes a count followed by length-prefixed words, in the order given and without sorting, so
    // that a wrong order can reach the parser. The extra bytes go after the last word and are not
    // counted.
    const auto tokens = [](std::vector<std::string> list, std::string extra = {}) {
        std::string body = varint(list.size());
        for (const auto& t : list) body += varint(t.size()) + t;
        return outcome(qv::parse_requirements(as_bytes(body + extra)));
    };
    EXPECT_EQ(tokens({"net"}), "accepted");
    // Words must rise strictly, so a repeated word gets the same refusal as a swapped pair.
    EXPECT_EQ(tokens({"a", "a"}), kDamaged + "its requirements are out of order or repeated");
    EXPECT_EQ(tokens({"b", "a"}), kDamaged + "its requirements are out of order or repeated");
    EXPECT_EQ(tokens({"a b"}), kDamaged + "one of its requirements is not a plain token");
    EXPECT_EQ(tokens({"net"}, "x"), kDamaged + "its requirements record has extra bytes");
    EXPECT_EQ(tokens({}), kDamaged + "its requirements record is empty or too long");
    // Only a count of 257 is present and no words follow. The refusal is about the count and not
    // about a record that ends early, so the count is tested before the words are read.
    EXPECT_EQ(outcome(qv::parse_requirements(as_bytes(varint(257)))), kDamaged + "its requirements record is empty or too long");
    EXPECT_EQ(tokens({std::string(65, 'a')}), kDamaged + "a name in the requirements record is longer than 64 bytes");

    // A one-letter string, two zero varints and 32 closing bytes make 36 bytes in all. Cutting the
    // record at 20 therefore leaves 16 of the closing 32, which is the early end tested below.
    std::string producer = varint(1) + "a" + varint(0) + varint(0) + std::string(32, 'z');
    EXPECT_EQ(outcome(qv::ProducerRecord::parse(as_bytes(producer))), "accepted");
    EXPECT_EQ(outcome(qv::ProducerRecord::parse(as_bytes(producer + "!"))), kDamaged + "its producer record has extra bytes");
    EXPECT_EQ(outcome(qv::ProducerRecord::parse(as_bytes(producer.substr(0, 20)))),
              kDamaged + "the producer record ends early");
}

TEST(HeaderRecords, NeedsLines) {
    std::string sixty_five;
    // Numbering from 100 keeps three digits in each line, so text order equals number order and
    // only the count of 65, one over the limit, can be at fault.
    for (int i = 0; i < 65; ++i) sixty_five += (i ? "\nr /d" : "r /d") + std::to_string(100 + i);
    // Lines must rise strictly by byte value, and `@` sorts before `r`. In `@cwd` followed by a
    // line feed, the empty last line sorts before `@cwd`, so the answer is the order refusal and
    // not one about an empty line. Paths with `..` are refused, but `.` and doubled slashes are
    // left alone.
    const std::pair<std::string, std::string> cases[] = {
        {"@argv\n@cwd\nr /data", "accepted"},
        {"r /data\n@argv\n@cwd", kDamaged + "its needs record is out of order or lists something twice"},
        {"@cwd\n", kDamaged + "its needs record is out of order or lists something twice"},
        {"@home", kDamaged + "its needs record has a line it cannot read: `@home`"},
        {"x /data", kDamaged + "its needs record has a line it cannot read: `x /data`"},
        {"r data", kDamaged + "its needs record names a path that does not start at `/` or `~`"},
        {"rw ~", "accepted"},
        {"rw ~/x", "accepted"},
        {"r /a/../b", kDamaged + "its needs record names a path with `..` in it; a path is spelled out whole"},
        {"r /a/./b", "accepted"},
        {"r /a//b", "accepted"},
        {"r /a\tb", kDamaged + "its needs record names a path with a control character in it"},
        {"dynamic", "accepted"},
        {"", kDamaged + "its needs record is empty"},
        {sixty_five, kDamaged + "its needs record names more than 64 entries"},
        {"r /" + std::string(60, 'x') + "\x01", kDamaged + "its needs record names a path with a control character in it"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(qv::NeedsRecord::parse(text)), expected) << text;

    // A lone `dynamic` line is kept as a flag and adds no entry, so code that looks only at the
    // entries would miss it.
    const auto dynamic = qv::NeedsRecord::parse("dynamic");
    ASSERT_TRUE(dynamic);
    EXPECT_TRUE(dynamic->dynamic);
    EXPECT_TRUE(dynamic->entries.empty());
    // Holds one line of each accepted form in sorted order; `r /x` comes before `rw ~/y` because a
    // space sorts before `w`. Writing the record back must give the same bytes.
    const auto needs = qv::NeedsRecord::parse("@argv\n@tmp\ndynamic\nr /x\nrw ~/y");
    ASSERT_TRUE(needs) << needs.error().text();
    EXPECT_EQ(needs->text(), "@argv\n@tmp\ndynamic\nr /x\nrw ~/y");
}

TEST(ListRecords, OwnerLines) {
    std::string full;
    // Builds exactly 256 lines, M100 to M355, which is the most a record may have; the fixed width
    // keeps them sorted.
    for (int i = 0; i < 256; ++i) full += (i ? "\n" : "") + std::string("mail mail.read /pkg.Mail/M") + std::to_string(100 + i);
    // A scope must begin with its app's name and a dot, so plain `mail` is not a scope of mail.
    // The fourth case is in order and still refused, because one method may not be listed under
    // two scopes. At the end, `zz` sorts last so that only the count is wrong, and a line feed
    // after 256 lines is reported as an empty line, not as a 257th.
    const std::pair<std::string, std::string> cases[] = {
        {"mail mail.read /pkg.Mail/List", "accepted"},
        {"mail mail /pkg.Mail/List", kDamaged + "its owner record names `mail`, which is not one of mail's scopes"},
        {"mail post.read /pkg.Mail/List", kDamaged + "its owner record names `post.read`, which is not one of mail's scopes"},
        {"mail mail.a /pkg.Mail/List\nmail mail.b /pkg.Mail/List", kDamaged + "its owner record lists `/pkg.Mail/List` twice"},
        {"mail mail.b /pkg.Mail/List\nmail mail.a /pkg.Mail/Get",
         kDamaged + "its owner record is out of order or lists something twice"},
        {"mail mail.read /pkg.Mail/List\n", kDamaged + "its owner record has an empty line"},
        {"", kDamaged + "its owner record is empty"},
        {"mail  mail.read /pkg.Mail/List", kDamaged + "its owner record's line `mail  mail.read /pkg.Mail/List` is not `APP "
                                                      "SCOPE METHOD`"},
        {"Mail Mail.read /pkg.Mail/List", kDamaged + "its owner record names `Mail`, which is not an app's name"},
        {"mail mail.read pkg.Mail/List", kDamaged + "its owner record names `pkg.Mail/List`, which is not a full method name"},
        {full, "accepted"},
        {full + "\nzz zz.a /p/q", kDamaged + "its owner record has more than 256 lines"},
        {full + "\n", kDamaged + "its owner record has an empty line"},
    };
    // The failure note is cut to 80 bytes because some of these texts run to 256 lines.
    for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(qv::parse_owner_record(text)), expected) << text.substr(0, 80);

    // This entry point hands back its error as plain text that already carries the `qv_bad_header`
    // code, so no text() call is needed.
    const auto scope = qv::owner_lines_from_text("mail mail /p/q");
    ASSERT_FALSE(scope);
    EXPECT_TRUE(scope.error().starts_with("qv_bad_header: the program image is damaged: its owner record names `mail`"));

    const qv::OwnerLine a{"a", "a.x", "/p/A"}, b{"b", "b.x", "/p/B"}, c{"c", "c.x", "/p/C"};
    // The result follows the order of the first list, not of the list of lines to keep: asking for
    // c and a gives a, c. That keeps a sorted record sorted.
    EXPECT_EQ(qv::retain_owner_lines({a, b, c}, {c, a}), (std::vector<qv::OwnerLine>{a, c}));
    EXPECT_TRUE(qv::retain_owner_lines({a, b, c}, {}).empty());
}

TEST(ListRecords, SitesAndSecrets) {
    // Unlike the other line records here, this one must end with a line feed. Port 25 is refused
    // over tcp but accepted over udp for the same host, and a host directly under `example` is
    // refused although api.example.com passes.
    const std::pair<std::string, std::string> sites[] = {
        {"api.example.com:443 tcp\napi.shop.dev:443 tcp\n", "accepted"},
        {"shop.example:443 tcp\n", kDamaged + "its sites record names `shop.example:443 tcp`, which is not a site written "
                                              "as api.example.com:443 tcp"},
        {"mail.shop.dev:25 tcp\n", kDamaged + "its sites record names `mail.shop.dev:25 tcp`, which is not a site written "
                                              "as api.example.com:443 tcp"},
        {"mail.shop.dev:25 udp\n", "accepted"},
        {"api.example.com:443 tcp", kDamaged + "its sites record does not end with a line feed"},
        {"\n", kDamaged + "its sites record has an empty line"},
        {"b.example.com:1 tcp\na.example.com:1 tcp\n", kDamaged + "its sites record is out of order or lists a site twice"},
    };
    for (const auto& [text, expected] : sites) EXPECT_EQ(outcome(qv::parse_sites_record(text)), expected) << text;

    // The record's line test agrees with the site grammar on every line.
    for (const auto* line : {"api.example.com:443 tcp", "API.example.com:443 tcp", "api.example.com.:443 tcp",
                             "api.example.com:443 TCP", "api.example.com:0443 tcp", "api.example.com:65536 tcp",
                             "10.0.0.1:80 tcp", "a.0x1f:80 tcp", "printer.local:631 tcp", "localhost:80 tcp",
                             "shop.example:443 tcp", "api.shop.dev:443 tcp", " api.example.com:443 tcp"})
        EXPECT_EQ(qv::is_site_line(line), std::string_view(line) == "api.example.com:443 tcp" ||
                                              std::string_view(line) == "api.shop.dev:443 tcp")
            << line;

    // The `*` line does not count towards the limit of 64: this text has 65 lines and passes, and
    // one more name is refused. `t` sorts after `s163`, so the order stays right and only the
    // count fails.
    std::string sixty_four = "*";
    for (int i = 0; i < 64; ++i) sixty_four += "\ns" + std::to_string(100 + i);
    // `*` sorts before letters, so it can only come first. A name that is quoted in a refusal is
    // cut to 40 characters, as the 65 letter name shows.
    const std::pair<std::string, std::string> secrets[] = {
        {"*\napi-token", "accepted"},
        {"api-token\n*", kDamaged + "its secrets record is out of order or lists something twice"},
        {"*\n*", kDamaged + "its secrets record is out of order or lists something twice"},
        {std::string(65, 'a'), kDamaged + "its secrets record names `" + std::string(40, 'a') + "`, which is not a secret name"},
        {"-a", kDamaged + "its secrets record names `-a`, which is not a secret name"},
        {"Api", kDamaged + "its secrets record names `Api`, which is not a secret name"},
        {sixty_four, "accepted"},
        {sixty_four + "\nt", kDamaged + "its secrets record names more than 64 secrets"},
        {"a\n", kDamaged + "its secrets record has an empty line"},
    };
    for (const auto& [text, expected] : secrets) EXPECT_EQ(outcome(qv::parse_secrets_record(text)), expected) << text;
}

TEST(ListRecords, ActorLines) {
    // The first words decide which refusal applies. With five words, `peer mail lab g` and a
    // schema is faulted for the way it reaches the machine; with four, `peer there greeter` and a
    // schema matches no form and is quoted whole.
    const std::pair<std::string, std::string> cases[] = {
        {"peer here greeter 0123456789abcdef", "accepted"},
        {"expose kin greeter 0123456789abcdef", "accepted"},
        {"peer live lab greeter 0123456789abcdef", "accepted"},
        {"expose world greeter 0123456789abcdef",
         kDamaged + "its actor record exposes a name to `world`; only `prompt`, `kin` and `fabric` can be"},
        {"peer mail lab g 0123456789abcdef",
         kDamaged + "its actor record reaches a peer by `mail`; only `live` and `post` reach another machine"},
        {"peer live Lab greeter 0123456789abcdef",
         kDamaged + "its actor record names the machine `Lab`, which is not a machine's label"},
        {"peer there greeter 0123456789abcdef",
         kDamaged + "its actor record has a line it cannot read: `peer there greeter 0123456789abcdef`"},
        {"peer here greeter 0123456789ABCDEF",
         kDamaged + "its actor record has `0123456789ABCDEF` where a schema of 16 lowercase hex digits goes"},
        {"peer here greeter 0123456789abcde",
         kDamaged + "its actor record has `0123456789abcde` where a schema of 16 lowercase hex digits goes"},
        {"peer here " + std::string(50, 'G') + " 0123456789abcdef",
         kDamaged + "its actor record names `" + std::string(40, 'G') + "`, which is not an actor's name"},
        {"expose kin b 0123456789abcdef\nexpose kin a 0123456789abcdef",
         kDamaged + "its actor record is out of order or lists something twice"},
        {"expose kin a 0123456789abcdef\n", kDamaged + "its actor record has an empty line"},
        {std::string(201, 'a'), kDamaged + "its actor record has a line longer than 200 bytes"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(qv::parse_actor_record(text)), expected) << text;

    std::string many;
    // Each line ends with a line feed, so 256 lines leave an empty piece at the end. Here the
    // count is what gets reported, whereas the owner record with the same shape reports the empty
    // line.
    for (int i = 0; i < 256; ++i) many += "expose kin a" + std::to_string(100 + i) + " 0123456789abcdef\n";
    EXPECT_EQ(outcome(qv::parse_actor_record(many)), kDamaged + "its actor record has more than 256 lines");

    // The three lines are already sorted, so parsing and writing them back must reproduce the text
    // without a line feed at the end.
    const std::string text = "expose prompt a 0123456789abcdef\npeer here b 0123456789abcdef\npeer post lab c 0123456789abcdef";
    const auto lines = qv::parse_actor_record(text);
    ASSERT_TRUE(lines) << lines.error().text();
    EXPECT_EQ(qv::actor_record_text(*lines), text);
}

// Control characters are dropped but still use up a place: a tab and 50 letters give 39 letters,
// not 40. The last case shows that characters are counted and not bytes, since 39 letters and one
// two-byte `é` are kept whole, 41 bytes in all.
TEST(Excerpt, KeepsFortyCharactersWithoutControls) {
    EXPECT_EQ(qv::excerpt(std::string(50, 'x')), std::string(40, 'x'));
    EXPECT_EQ(qv::excerpt("a\tb\rc"), "abc");
    EXPECT_EQ(qv::excerpt("\t" + std::string(50, 'x')), std::string(39, 'x'));
    EXPECT_EQ(qv::excerpt(std::string(39, 'x') + "éé"), std::string(39, 'x') + "é");
}

// Uses the same table of paths as the test of qv::valid_method_path, so the two functions are held
// to one grammar. A rule changed in one of them needs the same change in the other and in both
// tables.
TEST(MethodPath, OnlyTheSlashedDottedFormIsAMethod) {
    const std::string longest = "/p." + std::string(190, 'a') + "/Method"; // 200 bytes
    struct Case {
        std::string path;
        bool valid;
    };
    const Case cases[] = {
        {"/pkg.Service/Method", true},
        {"/Service/M", true},
        {"/a.b.c_d/_x9", true},
        {longest, true},
        {longest + "x", false},
        {"", false},
        {"pkg.Service/Method", false},
        {"/pkg.Service/", false},
        {"/pkg.Service", false},
        {"//M", false},
        {"/pkg..S/M", false},
        {"/pkg.S./M", false},
        {"/.S/M", false},
        {"/pkg.S/M/N", false},
        {"/pkg.S/M ", false},
        {"/9pkg.S/M", false},
        {"/pkg.S/1M", false},
        {"/pkg-x.S/M", false},
        {"notes.List", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qv::is_full_method_name(c.path), c.valid) << c.path;
}

} // namespace
