/*
 * Builds a throwaway TLS identity in memory with OpenSSL: a fresh key, a certificate signed by
 * that same key, and both as PEM text. The certificate is filled in field by field, gets its
 * extensions through add_ext, and is signed last because the signature covers everything set
 * before it. Memory BIOs then collect the PEM output, which bio_text copies into strings.
 */
#include "testing/tls_cert.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace testing_support {
namespace {

[[noreturn]] void die_making_certificate(const char* what) {
    std::fprintf(stderr, "testing_support: could not make a test certificate: %s\n", what);
    std::abort();
}

template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
// BIO_free returns int, which does not fit Deleter's void function parameter, so this wrapper
// drops the result.
void bio_free(BIO* b) { BIO_free(b); }
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, bio_free>>;

void add_ext(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) die_making_certificate("extension");
    // -1 appends at the end. The certificate stores its own copy, so ext must still be freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    // data points into the BIO's own buffer, so it must be copied before the BIO is freed.
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

} // namespace

TlsIdentity make_self_signed_identity(const std::vector<std::string>& dns_names) {
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) die_making_certificate("key");
    X509Ptr cert(X509_new());
    if (!cert) die_making_certificate("certificate");
    // The field counts from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    add_ext(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    std::string names = "DNS:localhost,IP:127.0.0.1";
    for (const std::string& dns : dns_names)
        names += ",DNS:" + dns;
    add_ext(cert.get(), NID_subject_alt_name, names.c_str());
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) die_making_certificate("signature");

    TlsIdentity id;
    BioPtr cert_bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(cert_bio.get(), cert.get());
    id.cert_pem = bio_text(cert_bio.get());
    BioPtr key_bio(BIO_new(BIO_s_mem()));
    // With no cipher given, the key is written unencrypted.
    PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    id.key_pem = bio_text(key_bio.get());
    return id;
}

} // namespace testing_support
