#pragma once
// Certificates for TLS tests, made at run time with OpenSSL (EC P-256): a
// test CA and a leaf for 127.0.0.1, ::1 and localhost signed by it, plus a
// self-signed leaf for the same names that no anchor trusts. Made once per
// process, on first use (thread-safe).

#include <string>

namespace test_support {

struct TestCertificates {
  std::string caCertificatePEM;       // the anchor tests hand to the client
  std::string leafCertificatePEM;     // signed by the CA
  std::string leafKeyPEM;
  std::string selfSignedCertificatePEM;  // trusted by nobody
  std::string selfSignedKeyPEM;

  [[nodiscard]] static const TestCertificates& shared();
};

}  // namespace test_support
