// TLS identity of the gNMI server (OpenSSL): an EC P-256 key and a self-signed
// certificate with the loopback names as subject alternative names, valid ten years.
#include "gnmi/gnmi_tls.hpp"

#include "core/dev_auth.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace octdev::gnmi {

namespace {

// The free function is a template argument, not a stored pointer, so the deleter has no state and
// the unique_ptrs below need none passed when they are built.
template <typename T, void (*F)(T *)> struct Free {
    void operator()(T *p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Free<X509, X509_free>>;
// BIO_free returns an int while Free takes functions returning void, hence this wrapper.
void bio_free(BIO *b) { BIO_free(b); }
using Bio = std::unique_ptr<BIO, Free<BIO, bio_free>>;

bool read_file(const std::string &path, std::string *out, std::string *error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream s;
    s << f.rdbuf();
    *out = s.str();
    return true;
}

std::string bio_text(BIO *b) {
    // data points into the BIO's own buffer, so the text has to be copied out while the BIO still
    // lives.
    char *data = nullptr;
    long len = BIO_get_mem_data(b, &data);
    return std::string(data, size_t(len));
}

bool add_ext(X509 *cert, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    // X509_add_ext stores a copy, so ext is freed here whether or not it was added; -1 appends it
    // after the earlier ones.
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

bool generate(std::string *cert_pem, std::string *key_pem) {
    Key key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    if (!key || !cert) return false;
    // Versions count from zero: 2 means X.509 v3, the version that has extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char *>(serial), sizeof serial);
    // With the top bit clear, the 16 bytes encode as a positive integer without an extra leading
    // zero byte.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Validity starts a minute in the past, so a client whose clock runs slightly behind does not
    // find the certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    // Signing comes last because the signature covers the extensions; one added afterwards would
    // invalidate it. The first failure skips the rest through ok.
    ok = ok && add_ext(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1") &&
         add_ext(cert.get(), NID_basic_constraints, "critical,CA:TRUE") &&
         add_ext(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") &&
         add_ext(cert.get(), NID_ext_key_usage, "serverAuth") &&
         X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    Bio cb(BIO_new(BIO_s_mem())), kb(BIO_new(BIO_s_mem()));
    ok = ok && cb && kb && PEM_write_bio_X509(cb.get(), cert.get()) &&
         PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    // The output strings are written past this point, so a failed run leaves them as they were.
    if (!ok) return false;
    *cert_pem = bio_text(cb.get());
    *key_pem = bio_text(kb.get());
    return true;
}

bool exists(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

} // namespace

bool tls_identity(const std::string &dir, const std::string &cert_file, const std::string &key_file,
                  std::string *cert_pem, std::string *key_pem, std::string *error) {
    if (!cert_file.empty() || !key_file.empty()) {
        if (cert_file.empty() || key_file.empty()) {
            *error = "--gnmi-cert and --gnmi-key go together";
            return false;
        }
        // Given files are read as they are; whether they hold a matching pair is not checked here.
        return read_file(cert_file, cert_pem, error) && read_file(key_file, key_pem, error);
    }
    std::string crt = dir + "/gnmi.crt", key = dir + "/gnmi.key";
    // Both files must be there to be reused. When either is missing, a new pair is generated and
    // both are written, since a certificate works only with its own key.
    if (exists(crt) && exists(key)) return read_file(crt, cert_pem, error) && read_file(key, key_pem, error);
    if (!generate(cert_pem, key_pem)) {
        *error = "cannot generate the gNMI certificate";
        return false;
    }
    // the key first: a certificate without its key would be useless at the next start
    return auth_write_private(dir, "gnmi.key", *key_pem, error) && auth_write_private(dir, "gnmi.crt", *cert_pem, error);
}

} // namespace octdev::gnmi
