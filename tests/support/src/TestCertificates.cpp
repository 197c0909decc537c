/*
 * Builds a small set of P-256 certificates in memory when first asked: a CA, a localhost
 * certificate signed by it, and a localhost certificate signed by its own key. The generator makes
 * the keys, has each certificate filled in and signed by one shared routine, and turns the results
 * into PEM text, after which the OpenSSL objects are freed. Callers share one set per process, so
 * a server and a client in the same test program see the same CA.
 */
#include "test_support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace test_support {

namespace {

// Takes ownership of the BIO. The data pointer refers to memory inside it, so the text is copied
// out before the BIO is freed.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return text;
}

std::string keyPEM(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio);
}

std::string certPEM(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  return bioText(bio);
}

// The context lets OpenSSL compute values: "hash" reads the public key of `cert`, so the key must
// already be set, and "keyid:always" reads the subject key identifier of `issuer`. X509_add_ext
// stores a copy, so the extension is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// issuer == nullptr: self-signed with `key`.
X509* makeCertificate(EVP_PKEY* key, const char* commonName, bool isCA, X509* issuer, EVP_PKEY* issuerKey) {
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the DER integer positive without a leading zero byte: a first byte
  // of 0xFF becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Loopback Test"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // The name is copied, so both subject entries must be in place before a self-signed certificate
  // takes them as its issuer.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert, key);
  X509* signer = issuer ? issuer : cert;
  addExtension(cert, signer, NID_subject_key_identifier, "hash");
  if (isCA) {
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
  }
  if (issuer) addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  // Signing comes last because the signature covers every field and extension set above.
  if (X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) == 0) throw std::runtime_error("test certificate sign");
  return cert;
}

TestCertificates generate() {
  TestCertificates out;
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  EVP_PKEY* leafKey = EVP_EC_gen("P-256");
  EVP_PKEY* selfKey = EVP_EC_gen("P-256");
  if (!caKey || !leafKey || !selfKey) throw std::runtime_error("test key generation");
  X509* ca = makeCertificate(caKey, "Loopback Test CA", true, nullptr, nullptr);
  X509* leaf = makeCertificate(leafKey, "localhost", false, ca, caKey);
  X509* self = makeCertificate(selfKey, "localhost", false, nullptr, nullptr);
  out.caCertificatePEM = certPEM(ca);
  out.leafCertificatePEM = certPEM(leaf);
  out.leafKeyPEM = keyPEM(leafKey);
  out.selfSignedCertificatePEM = certPEM(self);
  out.selfSignedKeyPEM = keyPEM(selfKey);
  X509_free(ca);
  X509_free(leaf);
  X509_free(self);
  EVP_PKEY_free(caKey);
  EVP_PKEY_free(leafKey);
  EVP_PKEY_free(selfKey);
  return out;
}

}  // namespace

// The local static is initialised once even when several threads call at the same time; if
// generation throws, the next call tries again.
const TestCertificates& TestCertificates::shared() {
  static const TestCertificates certificates = generate();
  return certificates;
}

}  // namespace test_support
