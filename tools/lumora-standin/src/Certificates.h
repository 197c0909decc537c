#pragma once
// The stand-in's own test CA and the one leaf certificate (127.0.0.1 and
// localhost) that every https listener presents. Made fresh at each start so
// no key material lives in the source tree or on disk; only the certificates
// are written out, for clients to trust.
#include "Crypto.h"

#include <openssl/x509.h>

#include <filesystem>
#include <memory>

namespace lumora_standin {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

class Certificates {
 public:
  // Generates the CA and the leaf; throws std::runtime_error when OpenSSL fails.
  Certificates();

  // Writes "ca.pem" (the CA to trust) and "server.pem" (the leaf) into `dir`,
  // creating it when needed; throws std::runtime_error on an I/O failure.
  void writeTo(const std::filesystem::path& dir) const;

  [[nodiscard]] X509* leaf() const { return leaf_.get(); }
  [[nodiscard]] EVP_PKEY* leafKey() const { return leafKey_.get(); }
  [[nodiscard]] X509* ca() const { return ca_.get(); }

 private:
  crypto::Pkey caKey_;
  X509Ptr ca_;
  crypto::Pkey leafKey_;
  X509Ptr leaf_;
};

}  // namespace lumora_standin
