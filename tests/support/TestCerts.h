/*
 * Issues a set of certificates in memory and writes them as PEM files, whose paths the accessors
 * return. The constructor does all the work: it creates the directory, makes the two CAs, then has
 * Make sign each other certificate with one of them and Write store it. The CA keys exist only
 * while the constructor runs, so nothing more can be issued later. The paths are good only as long
 * as the object lives, since its destructor deletes the directory.
 */
#pragma once

// Throw-away certificates for TLS tests, made at test time in a directory of their own
// that is removed afterwards: a CA with a server and a client certificate, and the
// faulty kinds (another CA, a wrong name, an expired one). No key is ever committed.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace ondrelxb::testing {

class TestCerts {
 public:
  // A certificate file (the certificate followed by its CA's) and its key file.
  struct Pair {
    std::string cert;
    std::string key;
  };

  TestCerts() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ondrelxb-tls-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the string's writable buffer, which then
    // holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const Issued ca = Make("Test CA", nullptr, true, "", 0, 30);
    const Issued otherCa = Make("Other CA", nullptr, true, "", 0, 30);
    caFile_ = Write("ca.pem", ca, nullptr).cert;
    otherCaFile_ = Write("other-ca.pem", otherCa, nullptr).cert;
    server_ = Write("server", Make("127.0.0.1", &ca, false, "IP:127.0.0.1,DNS:localhost", 0, 30), &ca);
    client_ = Write("client", Make("xb client", &ca, false, "", 0, 30), &ca);
    // Same names and dates as the server certificate above, so a refusal points to the issuer.
    otherServer_ = Write("other-server", Make("127.0.0.1", &otherCa, false, "IP:127.0.0.1,DNS:localhost", 0, 30),
                         &otherCa);
    otherClient_ = Write("other-client", Make("xb client", &otherCa, false, "", 0, 30), &otherCa);
    wrongName_ = Write("wrong-name", Make("elsewhere", &ca, false, "IP:127.0.0.2,DNS:elsewhere.invalid", 0, 30), &ca);
    // Valid from 30 days ago until one day ago, with names and CA that are right, which leaves the
    // dates as the only fault.
    expired_ = Write("expired", Make("127.0.0.1", &ca, false, "IP:127.0.0.1,DNS:localhost", -30, -1), &ca);
  }
  ~TestCerts() {
    // With an error code, a file system failure is not thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TestCerts(const TestCerts&) = delete;
  TestCerts& operator=(const TestCerts&) = delete;

  const std::string& Dir() const { return dir_; }
  const std::string& CaFile() const { return caFile_; }
  const std::string& OtherCaFile() const { return otherCaFile_; }
  // For 127.0.0.1 and localhost, from the CA.
  const Pair& Server() const { return server_; }
  const Pair& Client() const { return client_; }
  // From the other CA.
  const Pair& OtherServer() const { return otherServer_; }
  const Pair& OtherClient() const { return otherClient_; }
  // From the CA, for 127.0.0.2 and elsewhere.invalid only.
  const Pair& WrongName() const { return wrongName_; }
  // From the CA, for 127.0.0.1, expired yesterday.
  const Pair& Expired() const { return expired_; }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
  };
  // Copies share the same key and certificate; the last one frees them.
  struct Issued {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> cert;
  };

  static void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
  }

  // Adds one extension, its value written in OpenSSL's configuration syntax. The context names
  // issuer and subject, from which values such as "hash" are worked out.
  static void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }

  // Builds and signs one certificate; without an issuer it is self-signed. Validity is given in
  // days from now, negative for the past.
  static Issued Make(const std::string& commonName, const Issued* issuer, bool isCa, const std::string& names,
                     long fromDays, long toDays) {
    // Shared by all instances, so the CAs of a second TestCerts, which bear the same names, do not
    // repeat serial numbers: the first set takes 1 to 8, the next starts at 9.
    static long serial = 1;
    Issued out;
    out.key.reset(EVP_EC_gen("P-256"), KeyFree{});
    out.cert.reset(X509_new(), CertFree{});
    Check(out.key && out.cert, "allocation");
    X509* cert = out.cert.get();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // The start lies a minute early, so a new certificate is already valid when used at once: 0
    // days gives -60 seconds, -30 days gives -2592060.
    X509_gmtime_adj(X509_getm_notBefore(cert), fromDays * 86400 - 60);
    X509_gmtime_adj(X509_getm_notAfter(cert), toDays * 86400);
    // Must come before the extensions, as the subject key identifier is a hash of this key.
    X509_set_pubkey(cert, out.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // A self-signed certificate is its own issuer, so its subject name has to be set before it is
    // copied as the issuer name.
    X509* issuerCert = issuer != nullptr ? issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
    AddExtension(cert, issuerCert, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "CA:FALSE");
    AddExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
    if (isCa) AddExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!names.empty()) AddExtension(cert, issuerCert, NID_subject_alt_name, names);
    EVP_PKEY* signer = issuer != nullptr ? issuer->key.get() : out.key.get();
    // Signing comes last because the signature covers all the fields set above. The call returns
    // the signature's size, hence the test for more than 0.
    Check(X509_sign(cert, signer, EVP_sha256()) > 0, "sign");
    return out;
  }

  // With an issuer, "server" yields server.pem and server.key. Without one, the stem is the whole
  // file name, as in "ca.pem", and the key path stays empty because a CA's key is not written.
  Pair Write(const std::string& stem, const Issued& issued, const Issued* issuer) const {
    Pair pair;
    pair.cert = dir_ + "/" + (issuer != nullptr ? stem + ".pem" : stem);
    FILE* f = std::fopen(pair.cert.c_str(), "w");
    Check(f != nullptr, "open");
    bool ok = PEM_write_X509(f, issued.cert.get()) == 1;
    // The certificate itself goes first and its issuer second, the order OpenSSL expects in a
    // chain file.
    if (issuer != nullptr) ok = ok && PEM_write_X509(f, issuer->cert.get()) == 1;
    // Closed before the check, which may throw, so the handle is released either way.
    std::fclose(f);
    Check(ok, "write certificate");
    if (issuer == nullptr) return pair;
    pair.key = dir_ + "/" + stem + ".key";
    f = std::fopen(pair.key.c_str(), "w");
    Check(f != nullptr, "open");
    // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
    ok = PEM_write_PrivateKey(f, issued.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    Check(ok, "write key");
    return pair;
  }

  // Set before the first Write, which builds its paths from it.
  std::string dir_;
  std::string caFile_;
  std::string otherCaFile_;
  Pair server_;
  Pair client_;
  Pair otherServer_;
  Pair otherClient_;
  Pair wrongName_;
  Pair expired_;
};

}  // namespace ondrelxb::testing
