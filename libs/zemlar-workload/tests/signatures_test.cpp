/*
 * Checks which signatures, key names, environment entries and texts a guest run may present,
 * feeding accepted and refused variants of each to the library. The signature tests share one
 * publisher and one digest, so a signature made for one kind of message can be replayed as another
 * and must then fail. The nested-run tests build on this: a signed claim travels as text in an
 * environment entry, is confirmed through a local program source, and becomes the name under which
 * a keeper is asked. The remaining tests cover quoting, digest parsing, note joining and the
 * choice of a build tool note.
 */
#include "zemlar-workload/signatures.hpp"

#include "ed25519_signer.hpp"

#include "zemlar-workload/exec.hpp"
#include "zemlar-workload/local_source.hpp"
#include "zemlar-workload/nested_identity.hpp"
#include "zemlar-workload/secrets.hpp"

#include "base/sha256.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

constexpr std::string_view kSignedPublisher = "123e4567-e89b-12d3-a456-426614174000";
const Digest kSignedDigest = base::sha256(std::string_view("a program"));

TEST(ProgramSignatures, OnlyA64ByteSignatureOverItsOwnMessageVerifies) {
    testing::Ed25519Signer signer, stranger;
    const std::vector<VerifyingKey> keys = {stranger.verifying(), signer.verifying()};
    const auto message = signature::workload_message(kSignedDigest);
    EXPECT_EQ(message.size(), 31u + 33u);
    auto good = signer.sign(message);
    ASSERT_EQ(good.size(), 64u);
    EXPECT_TRUE(signature::verify_any(good, message, keys)); // the second key answers
    // The signature is good but its signer is not among the keys: first the stranger alone, then
    // an empty list. An empty list must refuse, not pass for want of a key that disagrees.
    EXPECT_FALSE(signature::verify_any(good, message, std::span(keys).first(1)));
    EXPECT_FALSE(signature::verify_any(good, message, {}));

    // The length must be exactly 64. The first 64 bytes here are still a good signature, so a
    // check that merely read that many bytes would accept it.
    auto longer = good;
    longer.push_back(0);
    EXPECT_FALSE(signature::verify_any(longer, message, keys));
    EXPECT_FALSE(signature::verify_any(std::span(good).first(63), message, keys));
    auto flipped = good;
    // Byte 10 lies in the first 32 bytes, the encoded point; the scalar half is covered further
    // down.
    flipped[10] ^= 1;
    EXPECT_FALSE(signature::verify_any(flipped, message, keys));
    // The scalar half plus the group order: the same point, not canonical.
    constexpr uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                    0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    auto malleable = good;
    unsigned carry = 0;
    for (size_t i = 0; i < 32; ++i) {
        // Little-endian addition, lowest byte first: a byte of 0x20 plus 0xed gives 0x10d, so 0x0d
        // is stored and 1 is carried. A canonical scalar is below the order, which is just over
        // 2^252, so the sum stays below 2^254 and no carry is left after byte 31.
        const unsigned sum = unsigned(malleable[32 + i]) + kOrder[i] + carry;
        malleable[32 + i] = uint8_t(sum);
        carry = sum >> 8;
    }
    // Adding the group order leaves the curve equation true, so this is refused only if the scalar
    // is also required to be below the order. Without that rule one message would have several
    // accepted signatures.
    EXPECT_FALSE(signature::verify_any(malleable, message, keys));
}

TEST(ProgramSignatures, AClaimFollowsItsTextRulesBeforeItsSignatureIsTried) {
    testing::Ed25519Signer signer;
    const std::vector<VerifyingKey> keys = {signer.verifying()};
    // Signs exactly the publisher and name it then verifies, so the signature always matches its
    // message and a refusal can come only from the text rules.
    auto claim_ok = [&](std::string_view publisher, std::string_view name) {
        const auto sig = signer.sign(signature::claim_message(publisher, name, kSignedDigest));
        return signature::verify_claim(sig, publisher, name, kSignedDigest, keys);
    };
    EXPECT_TRUE(claim_ok(kSignedPublisher, "notes"));
    EXPECT_TRUE(claim_ok(kSignedPublisher, std::string(32, 'n')));
    EXPECT_TRUE(claim_ok(kSignedPublisher, "a-1"));
    // In turn: too short, one past the 32 letters accepted above, a dash first, a dash last, and a
    // capital.
    for (std::string name :
         {std::string("n"), std::string(33, 'n'), std::string("-ab"), std::string("ab-"), std::string("Ab")})
        EXPECT_FALSE(claim_ok(kSignedPublisher, name)) << name;
    // The publisher has one spelling: lowercase hex with its dashes. Capitals and the dashless
    // form would name the same UUID, yet both are refused, as is the final g, which is no hex
    // digit.
    EXPECT_FALSE(claim_ok("123E4567-E89B-12D3-A456-426614174000", "notes"));
    EXPECT_FALSE(claim_ok("123e4567e89b12d3a456426614174000", "notes"));
    EXPECT_FALSE(claim_ok("123e4567-e89b-12d3-a456-42661417400g", "notes"));

    // The two domains never stand for each other.
    const auto as_workload = signer.sign(signature::workload_message(kSignedDigest));
    // Key, digest, publisher and name are all right here, so the only thing wrong is which message
    // was signed. The check below replays in the other direction.
    EXPECT_FALSE(signature::verify_claim(as_workload, kSignedPublisher, "notes", kSignedDigest, keys));
    const auto as_claim = signer.sign(signature::claim_message(kSignedPublisher, "notes", kSignedDigest));
    EXPECT_FALSE(signature::verify_any(as_claim, signature::workload_message(kSignedDigest), keys));
}

TEST(ProgramSignatures, TheLocalKeyAnswersOnlyUnderItsOwnName) {
    testing::Ed25519Signer signer;
    const LocalKey key(signer.verifying());
    const auto workload = signer.sign(signature::workload_message(kSignedDigest));
    const auto claim = signer.sign(signature::claim_message(kSignedPublisher, "notes", kSignedDigest));
    EXPECT_TRUE(key.verify_workload("local-1", workload, kSignedDigest));
    EXPECT_TRUE(key.verify_claim("local-1", claim, kSignedPublisher, "notes", kSignedDigest));
    // The key name is compared exactly: another number, other case, a trailing space and an empty
    // name each fail, though the signatures themselves are good.
    for (std::string_view kid : {"local-2", "LOCAL-1", "local-1 ", ""}) {
        EXPECT_FALSE(key.verify_workload(kid, workload, kSignedDigest)) << kid;
        EXPECT_FALSE(key.verify_claim(kid, claim, kSignedPublisher, "notes", kSignedDigest)) << kid;
    }
    // Under the right key name the two signatures are swapped, which shows that the local key
    // keeps workload and claim messages apart as well.
    EXPECT_FALSE(key.verify_workload("local-1", claim, kSignedDigest));
    EXPECT_FALSE(key.verify_claim("local-1", workload, kSignedPublisher, "notes", kSignedDigest));

    LocalProgramSource source(LocalKey(signer.verifying()));
    // The source is keyed by the lowercase hex text of a digest, and fetch gives back the bytes
    // installed under that text.
    source.install(base::hex(kSignedDigest), {1, 2, 3});
    EXPECT_EQ(*source.fetch(base::hex(kSignedDigest)), (std::vector<uint8_t>{1, 2, 3}));
    const std::string other(64, 'e');
    EXPECT_EQ(source.fetch(other).error().text(),
              "exec_unknown_image: no component " + other + " is served by this run");
    // A lookup takes the text as it stands, so a trailing space makes a different, unknown name.
    EXPECT_FALSE(source.fetch(base::hex(kSignedDigest) + " "));
    // The same signature passed key.verify_workload above. Asked about grid "g1", the local source
    // refuses it, so a local signature doesn't count as a grid's.
    EXPECT_FALSE(source.verify_on_grid("local-1", workload, "g1", kSignedDigest));
}

TEST(NestedRunIdentity, OnlyOneBuildsEntryOfExactlyOneMarksABuild) {
    struct Case {
        EnvList env;
        bool flag;
        EnvList left;
    };
    // Each entry named exactly VORTEL_BUILDS is taken out whatever its value, so a malformed one
    // doesn't reach the program either. The flag needs a single such entry holding exactly "1";
    // two good ones cancel out. Names are case-sensitive, so "Vortel_Builds" stays in the list as
    // an ordinary entry.
    const Case cases[] = {
        {{{"a", "1"}, {"VORTEL_BUILDS", "1"}, {"b", "2"}}, true, {{"a", "1"}, {"b", "2"}}},
        {{{"VORTEL_BUILDS", "1"}, {"VORTEL_BUILDS", "1"}}, false, {}},
        {{{"VORTEL_BUILDS", "true"}}, false, {}},
        {{{"VORTEL_BUILDS", " 1"}}, false, {}},
        {{{"VORTEL_BUILDS", ""}}, false, {}},
        {{{"Vortel_Builds", "1"}}, false, {{"Vortel_Builds", "1"}}},
        {{}, false, {}},
    };
    for (const auto& c : cases) {
        // env_flag_builds edits the list it is given, so each case works on a copy and the
        // remainder is compared afterwards, order included.
        EnvList env = c.env;
        EXPECT_EQ(env_flag_builds(env), c.flag) << c.env.size();
        EXPECT_EQ(env, c.left);
    }
}

TEST(NestedRunIdentity, AKeeperIsAskedOnlyUnderAConfirmedClaimOfTheOwnersRun) {
    testing::Ed25519Signer signer;
    LocalProgramSource source(LocalKey(signer.verifying()));
    const auto sig = signer.sign(signature::claim_message(kSignedPublisher, "notes", kSignedDigest));
    // Five words with single spaces between them: "catalog", publisher, program name, key name,
    // and the signature in base64.
    const std::string claim =
        "catalog " + std::string(kSignedPublisher) + " notes local-1 " + testing::base64_text(sig);
    const EnvList valid = {{"VORTEL_PROGRAM", claim}};
    const std::string unconfirmed = "this program's name could not be confirmed, so it asks no keeper";
    struct Case {
        EnvList env;
        bool owner;
        bool look;
        std::string refusal;
    };
    // The second row fails on two counts, no claim and not the owner's run, and the owner's answer
    // comes first. A repeated entry is refused even when both copies are valid. In the last row
    // the final base64 group, which held one byte, is replaced by "AAA=", which holds two: 63 + 2
    // = 65 bytes, no longer a signature's length.
    const Case cases[] = {
        {valid, true, true, "looking at a machine never asks a keeper"},
        {{}, false, false, "keys are asked for by this machine's owner's programs, and this run is not the owner's"},
        {{}, true, false, "this program was installed before programs could ask a keeper; install it again"},
        {{valid[0], valid[0]}, true, false, unconfirmed},
        {{{"VORTEL_PROGRAM", "catalog nonsense"}}, true, false, unconfirmed},
        {{{"VORTEL_PROGRAM", claim.substr(0, claim.size() - 4) + "AAA="}}, true, false, unconfirmed},
    };
    for (const auto& c : cases) {
        const KeeperIdentity got = keeper::identity_for_run(c.env, kSignedDigest, source, c.owner, c.look);
        ASSERT_FALSE(got.name) << c.refusal;
        EXPECT_EQ(got.name.error().text(), "keeper_denied: " + c.refusal);
    }

    const KeeperIdentity confirmed = keeper::identity_for_run(valid, kSignedDigest, source, true, false);
    ASSERT_TRUE(confirmed.name) << confirmed.name.error().text();
    // The confirmed name is the claim followed by the digest it was checked against, so the same
    // claim on another program would give another name.
    EXPECT_EQ(*confirmed.name, claim + " " + base::hex(kSignedDigest));
    // Adds up to 212: "catalog " is 8, the publisher 36, "notes" 5, "local-1" 7, the base64 of 64
    // bytes 88 and the hex digest 64, with a space before each part after the publisher.
    EXPECT_EQ(confirmed.name->size(), 8u + 36 + 1 + 5 + 1 + 7 + 1 + 88 + 1 + 64);
    EXPECT_EQ(claim_text(*ProgramClaim::parse(claim)), claim);
    auto short_kid = *ProgramClaim::parse(claim);
    short_kid.key_id = "k1";
    // "k1" is five letters shorter than "local-1", hence 212 - 5 = 207.
    EXPECT_EQ(claim_text(short_kid).size() + 1 + 64, 207u);
}

TEST(ExecRunWords, DigestsAndKeyIdsAreShownQuotedCutAndEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // The cut is at 80 characters, not bytes, and is not marked: 79 k's and one two-byte letter
    // make 81 bytes and are kept whole. Escapes are written after counting the text's own
    // characters. Control characters and the line separator U+2028 are escaped, while a printable
    // accented letter stays. The explicit length 5 keeps the NUL, where a plain literal would
    // stop.
    const Case cases[] = {
        {"abc", "\"abc\""},
        {"a\tb\r\n\"\\", "\"a\\tb\\r\\n\\\"\\\\\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
        {"\x1b[2J \u2028 \u00e9", "\"\\u{1b}[2J \\u{2028} \u00e9\""},
        {std::string(100, 'k'), "\"" + std::string(80, 'k') + "\""},
        {std::string(79, 'k') + "\u00e9\u00e9", "\"" + std::string(79, 'k') + "\u00e9\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exec::quoted_guest_text(c.text), c.shown);

    EXPECT_TRUE(exec::parse_digest(std::string(64, 'a')));
    // One digit short, one over, capitals, and a letter past f. Capitals are refused so that a
    // digest has a single written form.
    for (std::string text :
         {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'), std::string(63, 'a') + "g"})
        EXPECT_FALSE(exec::parse_digest(text)) << text;
    EXPECT_EQ(*exec::parse_digest(base::hex(kSignedDigest)), kSignedDigest);

    auto noted = [](std::string err) {
        auto out = exec::append_note({err.begin(), err.end()}, "note");
        return std::string(out.begin(), out.end());
    };
    // A line break is put before the note only when earlier text lacks one at its end, so no blank
    // line appears and an empty output gets no leading break.
    EXPECT_EQ(noted(""), "note\n");
    EXPECT_EQ(noted("warn"), "warn\nnote\n");
    EXPECT_EQ(noted("warn\n"), "warn\nnote\n");
}

TEST(ExecRunWords, OnlyTheOwnersUnlookedBuildGetsTheBuildToolsNote) {
    const std::array<uint8_t, 16> publisher{7};
    const SecretIdentityOf tarnix = ProgramIdentity{.publisher = publisher, .name = "tarnix"};
    const SecretIdentityOf local = ProgramIdentity{.publisher = std::nullopt, .name = "tarnix"};
    const SecretIdentityOf other = ProgramIdentity{.publisher = publisher, .name = "make"};
    const SecretIdentityOf refused = std::unexpected(SecretError{});
    using Kind = BuilderNote::Kind;
    // Each of these calls has one of the three booleans set against a note, and that alone is
    // enough to silence it.
    EXPECT_EQ(exec::builder_note(false, tarnix, true, false).kind, Kind::None);
    EXPECT_EQ(exec::builder_note(true, tarnix, true, true).kind, Kind::None);
    EXPECT_EQ(exec::builder_note(true, other, false, false).kind, Kind::None);
    const BuilderNote compare = exec::builder_note(true, tarnix, true, false);
    EXPECT_EQ(compare.kind, Kind::Compare);
    // The note carries the publisher along because a matching name alone doesn't settle whose
    // tarnix this is.
    EXPECT_EQ(compare.publisher, publisher);
    // No publisher, another name and a refused identity all end in the same text: none of them
    // leaves a publisher to compare for tarnix.
    for (const auto* identity : {&local, &other, &refused}) {
        const BuilderNote note = exec::builder_note(true, *identity, true, false);
        EXPECT_EQ(note.kind, Kind::Text);
        // 48 is the exact length of the expected opening, so the rest of the sentence may change
        // without touching this test.
        EXPECT_EQ(note.text.substr(0, 48), "tarnix couldn't be confirmed as the one from the");
    }
}

} // namespace
} // namespace zemlar_workload
