/*
 * Issues a self-signed CA and one server certificate signed by it, both in memory, then writes the
 * two certificates as PEM. The constructor does all the generating, so writeTo only saves finished
 * objects and can run more than once. The private keys never reach writePem. OpenSSL and file
 * errors checked here go through fail and end as std::runtime_error.
 */
#include "Certificates.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace lumora_standin {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("certificate: " + what); }

// The context names both certificates because the values "hash" and "keyid:always" are computed
// from them: the first from the subject's public key, the second from the issuer's key identifier.
// The subject key must therefore be set before this call. X509_add_ext stores a copy, so ext is
// freed here on success and failure alike.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail("extension " + std::to_string(nid));
  const int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (ok != 1) fail("add extension");
}

X509Ptr makeCert(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey) {
  X509Ptr cert(X509_new());
  if (!cert) fail("X509_new");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("serial");
  serial[0] &= 0x7f;  // keep it positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()))) fail("serial");
  BN_free(bn);
  // A small back-dating tolerates clocks that differ slightly; a week is
  // ample for any run of the stand-in.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Lumora stand-in"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* issuerCert = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));
  if (issuer) {
    addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
    // Clients that connect by address match the IP entry and those that use the name match the DNS
    // entry; the CN alone is not enough for modern TLS clients.
    addExtension(cert.get(), issuerCert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
  } else {
    addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
  }
  // Signing comes last because the signature covers all fields and extensions set above.
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) fail("sign");
  return cert;
}

void writePem(const std::filesystem::path& file, X509* cert) {
  FILE* out = std::fopen(file.c_str(), "w");
  if (!out) fail("cannot write " + file.string());
  const int ok = PEM_write_X509(out, cert);
  // fclose stands first in the condition so that the file is closed even after a failed PEM write.
  // It also reports buffered data that could not be flushed.
  if (std::fclose(out) != 0 || ok != 1) fail("cannot write " + file.string());
}

}  // namespace

// Members are initialised in the order the class declares them, so each key must stay declared
// before its certificate, and the CA pair before the leaf.
Certificates::Certificates()
    : caKey_(crypto::generateEcKey()),
      ca_(makeCert(caKey_.get(), "Lumora stand-in test CA", nullptr, caKey_.get())),
      leafKey_(crypto::generateEcKey()),
      leaf_(makeCert(leafKey_.get(), "127.0.0.1", ca_.get(), caKey_.get())) {}

void Certificates::writeTo(const std::filesystem::path& dir) const {
  std::filesystem::create_directories(dir);
  writePem(dir / "ca.pem", ca_.get());
  writePem(dir / "server.pem", leaf_.get());
}

}  // namespace lumora_standin
