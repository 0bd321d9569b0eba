// The text forms whose secrets a program reaches: program keys, the machine's
// `program` argument, the name an image keeps secrets under, and the quoting
// of a name a refusal shows.
#include "zemlar-workload/secrets/names.hpp"
#include "zemlar-workload/secrets/store.hpp"

#include "testing/qv_writer.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

// Runs tables of texts through the parsers and compares one printed string per row, so the same
// line checks a refusal and a success. Two helpers do that flattening; image naming, quoting and
// the store that keeps nothing are called directly. The tests share this publisher and no changing
// state, so they can run in any order. Refusal messages are matched in full, so rewording one
// breaks a test here.
constexpr std::string_view kNamesPublisher = "123e4567-e89b-12d3-a456-426614174000";

// Printing the parsed key, not echoing the input, makes an accepted row check parse and text()
// together as a round trip.
std::string key_or_none(std::string_view text) {
    auto key = ProgramKey::parse(text);
    return key ? key->text() : "none";
}

TEST(ProgramKeyText, ParsesExactlyTheTwoFormsItWrites) {
    const std::string catalog = "catalog " + std::string(kNamesPublisher) + " notes";
    // A one-letter name is accepted after "local" but refused after "catalog", where 32 letters
    // pass and 33 fail. Doubled or trailing spaces, uppercase hex and control characters are
    // refused, not tidied; the bytes c2 85 are U+0085, a control character, in UTF-8.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"local x", "local x"},
        {"local my.tool", "local my.tool"},
        {"local  x", "none"},
        {"local x ", "none"},
        {"local a b", "none"},
        {"local", "none"},
        {"local \x01x", "none"},
        {"local a\xc2\x85", "none"},
        {catalog, catalog},
        {"catalog 123E4567-e89b-12d3-a456-426614174000 notes", "none"},
        {"catalog " + std::string(kNamesPublisher) + " -a", "none"},
        {"catalog " + std::string(kNamesPublisher) + " a", "none"},
        {"catalog " + std::string(kNamesPublisher) + " " + std::string(33, 'a'), "none"},
        {"catalog " + std::string(kNamesPublisher) + " " + std::string(32, 'a'),
         "catalog " + std::string(kNamesPublisher) + " " + std::string(32, 'a')},
        {"catalog " + std::string(kNamesPublisher), "none"},
        {catalog + " ", "none"},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(key_or_none(text), want) << text;
}

std::string argument_or_invalid(std::string_view text) {
    auto a = ProgramArgument::parse(text);
    if (!a) return "invalid";
    switch (a->kind) {
    case ProgramArgument::Kind::LocalPath:
        return "path " + a->path;
    case ProgramArgument::Kind::Identity:
        return "identity " + a->identity.text();
    case ProgramArgument::Kind::Claim:
        break;
    }
    // The first and last digest bytes show that the hex was decoded in order to its end: a leading
    // ff gives 255 and a closing 0a gives 10.
    return "claim " + a->claim->name + " " + std::to_string(a->digest[0]) + " " + std::to_string(a->digest[31]);
}

TEST(ProgramArgumentText, APathAnIdentityOrAClaimWithItsDigest) {
    const std::string head = "catalog " + std::string(kNamesPublisher) + " notes kid-1 ";
    // A signature is 64 bytes, or 512 bits, and 86 base64 characters carry 516, so the last
    // character has four spare bits that must be zero. B is 000001 and is refused; w is 110000 and
    // passes. 87 characters with one = would decode to 65 bytes.
    const std::string sig = std::string(86, 'A') + "==";
    const std::string digest = "ff" + std::string(60, '0') + "0a";
    // The row with a NUL gives its length, 10, because the string would otherwise end at the NUL
    // and the row would test "local /a".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"local /bin/tool.qv", "path /bin/tool.qv"},
        {"local /", "path /"},
        {std::string("local /a\0b", 10), "invalid"},
        {"local tool", "identity local tool"},
        {head + sig + " " + digest, "claim notes 255 10"},
        {head + std::string(85, 'A') + "== " + digest, "invalid"},
        {head + std::string(87, 'A') + "== " + digest, "invalid"},
        {head + std::string(87, 'A') + "= " + digest, "invalid"},
        {head + std::string(85, 'A') + "B== " + digest, "invalid"},
        {head + std::string(85, 'A') + "w== " + digest, "claim notes 255 10"},
        {head + sig + " " + digest.substr(1), "invalid"},
        {head + sig + " FF" + digest.substr(2), "invalid"},
        {head + sig, "invalid"},
        {"catalog " + std::string(kNamesPublisher), "invalid"},
        {"", "invalid"},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(argument_or_invalid(text), want) << text;
}

TEST(ImageSecretName, TheHeaderNameElseTheFileName) {
    const auto named = qv_testing::ImageWriter::program().text(1, "my.tool").bytes();
    const auto dotted = qv_testing::ImageWriter::program().text(1, "..").bytes();
    const std::vector<uint8_t> plain = {'h', 'i'};
    struct Case {
        std::vector<uint8_t> content;
        std::optional<std::string_view> path;
        std::optional<std::string> want;
    };
    // A header name that cannot serve, such as "..", falls through to the file name and does not
    // end the search. The suffix is matched by case: Tool.qv gives Tool, while tool.QV stays
    // whole.
    const std::vector<Case> cases = {
        {named, "/home/x/other.qv", "my.tool"},      {named, std::nullopt, "my.tool"},
        {plain, "/home/x/Tool.qv", "Tool"},          {plain, "/home/x/tool.QV", "tool.QV"},
        {plain, "/home/x/..", std::nullopt},         {plain, "/home/x/.qv", std::nullopt},
        {plain, "/home/x/a b", std::nullopt},        {plain, std::nullopt, std::nullopt},
        {dotted, "/home/x/fallback.qv", "fallback"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(secrets::program_name(c.content, c.path), c.want) << c.path.value_or("(no path)");
}

TEST(SecretNameRefusal, ShowsTheNameQuotedAndEscaped) {
    EXPECT_EQ(secrets::quoted("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
    EXPECT_FALSE(secrets::bad_name("api.key-1_x"));
    // The name is escaped once for the message and again for the C++ literal, so each \\\" in the
    // wanted text is one backslash and one quote.
    auto bad = secrets::bad_name("Bad \"one\"");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->text(), "secret_name: \"Bad \\\"one\\\"\" is not a secret name; use lowercase letters, digits, "
                           "'.', '-' and '_', starting with a letter or digit");
}

TEST(NoSecretsStore, KeepsNothingAndSaysSo) {
    auto store = no_secrets();
    const MachineIdentity m{.owner = "ann@m", .machine = "box"};
    const ProgramKey p{.publisher = std::nullopt, .name = "tool"};
    const std::vector<uint8_t> value = {1};
    const std::string want = "secret_unavailable: this computer keeps no secrets for programs";
    // Getting, listing and deleting fail too, so a caller can tell a computer without a store from
    // a store that is empty.
    EXPECT_EQ(store->get(m, p, "a").error().text(), want);
    EXPECT_EQ(store->set(m, p, "a", value, SetFrom::Console).error().text(), want);
    EXPECT_EQ(store->remove(m, p, "a").error().text(), want);
    EXPECT_EQ(store->list(m, p).error().text(), want);
    EXPECT_EQ(store->programs(m).error().text(), want);
    EXPECT_EQ(store->forget(m, p).error().text(), want);
    const SecretStoreInfo info = store->store();
    EXPECT_EQ(info.description, "this computer keeps no secrets for programs");
    EXPECT_FALSE(info.available);
    EXPECT_FALSE(info.console_through_hub);
    EXPECT_EQ(store->owner(), std::nullopt);
}

} // namespace
} // namespace zemlar_workload
