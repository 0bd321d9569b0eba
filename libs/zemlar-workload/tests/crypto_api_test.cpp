/*
 * Checks how the crypto library is loaded and how the local signer makes, keeps and reads back
 * program keys. The tests that sign call load_crypto() first, so a library that cannot be loaded
 * is reported with its own message before a key is asked for. The tests of the kept key open one
 * path more than once and compare signatures, file contents and permission bits between the
 * launches this stands for.
 */
#include "zemlar-workload/crypto_api.hpp"
#include "zemlar-workload/local_source.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zemlar_workload {
namespace {

TEST(CryptoApi, ALibraryThatIsNotThereSaysWhyKeysCannotBeMade) {
    const auto opened = open_crypto("libtallowin-no-such-crypto.so.3");
    ASSERT_FALSE(opened);
    // Only the start is compared: the reason after the last colon is left open, and the whole
    // message is printed on a mismatch.
    EXPECT_TRUE(opened.error().starts_with(
        "Program keys cannot be made or checked: The library `libtallowin-no-such-crypto.so.3` could not be loaded: "))
        << opened.error();
}

TEST(CryptoApi, TheSystemsLibraryMakesKeysThatVerifyWhatTheySign) {
    ASSERT_TRUE(load_crypto()) << load_crypto().error();
    const auto signer = LocalSigner::generate();
    ASSERT_TRUE(signer) << signer.error();
    const Digest digest = base::sha256(std::string_view("a program"));
    const auto signature = signer->sign_workload(digest);
    ASSERT_EQ(signature.size(), signature::kSignatureBytes);
    const LocalKey& key = signer->key();
    EXPECT_TRUE(key.verify_workload(kLocalKeyId, signature, digest));
    auto forged = signature;
    // Flipping one bit keeps the length right, so the refusal is about the signature's content and
    // not its size.
    forged[0] ^= 1;
    EXPECT_FALSE(key.verify_workload(kLocalKeyId, forged, digest));
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. A path that
// cannot be examined gives 0, which differs from the modes expected here and so fails the
// comparison.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777U : 0U;
}

// What a machine keeps on its disk was signed in an earlier launch: the key
// that verifies it is the one made the first time, read back ever after.
TEST(LocalSigner, TheKeptKeyIsMadeOnceAndReadBackByEveryLaterLaunch) {
    ASSERT_TRUE(load_crypto()) << load_crypto().error();
    testing_support::TempDir dir{"local-key"};
    // The machines folder does not exist yet, so the first call has to make it along with the key.
    const auto file = dir / "machines" / "programs.key";
    const Digest digest = base::sha256(std::string_view("a program"));
    const auto first = LocalSigner::kept_in(file);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(mode_of(file), 0600U);
    EXPECT_EQ(mode_of(file.parent_path()), 0700U);
    const std::string kept = dir.read("machines/programs.key");
    const auto signature = first->sign_workload(digest);
    const auto later = LocalSigner::kept_in(file);
    ASSERT_TRUE(later) << later.error();
    EXPECT_TRUE(later->key().verify_workload(kLocalKeyId, signature, digest));
    EXPECT_EQ(dir.read("machines/programs.key"), kept);
    // A newly generated key has to refuse the signature, or its acceptance by the key read back
    // would prove nothing.
    EXPECT_FALSE(LocalSigner::generate()->key().verify_workload(kLocalKeyId, signature, digest));
    std::size_t files = 0;
    // A temporary file left over from writing the key would raise this count to 2.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1U) << "only the key is left in its folder";
}

TEST(LocalSigner, AKeyFileThatHoldsNoKeyIsSetAsideAndANewKeyKept) {
    ASSERT_TRUE(load_crypto()) << load_crypto().error();
    // Read as hex, 63 digits make 31 and a half bytes, so the right first line is followed by a
    // seed that cannot be whole.
    const std::string short_seed = "vortel-local-key 1\n" + std::string(63, 'a') + "\n";
    const std::string longer_than_any_key(5000, 'x');
    // The empty file belongs here too: it is set aside like the others and not taken for a missing
    // one.
    for (const std::string& held : {std::string("not a key\n"), short_seed, std::string(), longer_than_any_key}) {
        SCOPED_TRACE(held.substr(0, 40));
        testing_support::TempDir dir{"local-key"};
        const auto file = dir.write("programs.key", held);
        const auto made = LocalSigner::kept_in(file);
        ASSERT_TRUE(made) << made.error();
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("programs.key.unreadable-")) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1U);
        // The old content is still there byte for byte, so replacing the key loses nothing.
        EXPECT_EQ(dir.read(std::filesystem::path(aside[0]).filename().string()), held);
        const Digest digest = base::sha256(std::string_view("a program"));
        const auto again = LocalSigner::kept_in(file);
        ASSERT_TRUE(again) << again.error();
        // The second opening verifies what the first one signed, so the new key was written to the
        // file and not just held in memory.
        EXPECT_TRUE(again->key().verify_workload(kLocalKeyId, made->sign_workload(digest), digest));
    }
}

// A key copied in or restored with a looser mode, or kept in a folder made
// before it with the default mode, is the owner's alone once it is read.
TEST(LocalSigner, AKeptKeyAndItsFolderAreMadePrivate) {
    ASSERT_TRUE(load_crypto()) << load_crypto().error();
    testing_support::TempDir dir{"local-key"};
    const auto file = dir / "machines" / "programs.key";
    ASSERT_TRUE(LocalSigner::kept_in(file));
    const std::string kept = dir.read("machines/programs.key");
    // chmod applies no umask, so both modes are known to be too loose before the key is read
    // again.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(file.parent_path().c_str(), 0755), 0);
    const auto again = LocalSigner::kept_in(file);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(dir.read("machines/programs.key"), kept) << "the same key is read back";
    EXPECT_EQ(mode_of(file), 0600U);
    EXPECT_EQ(mode_of(file.parent_path()), 0700U);
}

} // namespace
} // namespace zemlar_workload
