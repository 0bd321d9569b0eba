#pragma once
// A self-signed certificate made at test time, for the loopback servers.

#include <string>
#include <vector>

namespace testing_support {

struct TlsIdentity {
    std::string cert_pem; // names localhost, 127.0.0.1 and the extra names asked for
    std::string key_pem;
};

// A fresh P-256 key and a certificate for it, valid for one day. Aborts the
// test process when OpenSSL refuses (that is a broken machine, not a test).
// `dns_names` are named beside localhost (a test's "img.test").
[[nodiscard]] TlsIdentity make_self_signed_identity(const std::vector<std::string>& dns_names = {});

} // namespace testing_support
