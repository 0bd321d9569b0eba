#include "zemlar-workload/crypto_api.hpp"
#include "zemlar-workload/local_source.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

TEST(CryptoApi, ALibraryThatIsNotThereSaysWhyKeysCannotBeMade) {
    const auto opened = open_crypto("libtallowin-no-such-crypto.so.3");
    ASSERT_FALSE(opened);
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
    forged[0] ^= 1;
    EXPECT_FALSE(key.verify_workload(kLocalKeyId, forged, digest));
}

} // namespace
} // namespace zemlar_workload
