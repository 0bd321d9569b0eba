#pragma once
// A self-signed certificate made at test time, for the loopback servers.

#include <string>

namespace testing_support {

struct TlsIdentity {
    std::string cert_pem; // names localhost and 127.0.0.1
    std::string key_pem;
};

// A fresh P-256 key and a certificate for it, valid for one day. Aborts the
// test process when OpenSSL refuses (that is a broken machine, not a test).
[[nodiscard]] TlsIdentity make_self_signed_identity();

} // namespace testing_support
