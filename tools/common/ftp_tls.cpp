/*
 * Reads, makes and replaces the FTP server's private key and certificate, held in one PEM file
 * under the root, by means of OpenSSL. Text from a file goes through parse_pem, a check that key
 * and certificate match, and describe, which fills the TlsCertificate that certificate_json turns
 * into a command's result. Both ways of writing, ensure_tls_certificate and ftp_tls_import, end in
 * pem_text and then install. These steps share OpenSSL's error queue, so it is emptied after
 * failures that are reported in other words; otherwise openssl_reason could name an older one.
 */
#include "ftp_tls.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command_support.h"
#include "fixed_paths.h"
#include "out_of_memory.h"
#include "root_file.h"
#include "root_path.h"
#include "server_files.h"

namespace qeloctl {
namespace {

// ------------------------------------------------------------ owners

struct BioFree {
    // BIO_free releases a single BIO, which is enough because none here is chained to another.
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct NameFree {
    void operator()(X509_NAME *name) const { X509_NAME_free(name); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION *extension) const { X509_EXTENSION_free(extension); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
using Name = std::unique_ptr<X509_NAME, NameFree>;
using Extension = std::unique_ptr<X509_EXTENSION, ExtensionFree>;

// This is 1095 days. Leap days are not added, so the end can fall a day short of three calendar
// years.
constexpr int kSelfSignedDays = 3 * 365;
constexpr int kMinimumRsaBits = 2048;

// OpenSSL's reason for the last failure, without the queue of earlier ones.
std::string openssl_reason()
{
    // ERR_get_error takes the oldest queued entry and the clear drops the rest, so the next caller
    // starts with an empty queue. Code 0 (nothing queued) and a code without a text both give
    // "unknown reason".
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    const char *reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : "unknown reason";
}

// A password callback that offers none: an encrypted key is refused instead
// of prompting on the terminal.
int no_password(char *, int, int, void *) { return -1; }

std::string bio_text(BIO *bio)
{
    char *data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes are copied out before the caller's
    // owner frees it. An empty BIO gives an empty string.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 && data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string name_text(const X509_NAME *name)
{
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0)
        return {};
    return bio_text(bio.get());
}

bool time_of(const ASN1_TIME *asn1, std::time_t &time)
{
    std::tm parts{};
    // ASN1_TIME_to_tm takes a null time to mean the current time, so null is refused first; a
    // missing date would otherwise pass for now.
    if (!asn1 || ASN1_TIME_to_tm(asn1, &parts) != 1)
        return false;
    // The parts are in UTC and timegm reads them as such, where mktime would shift them by the
    // local time zone.
    time = timegm(&parts);
    return true;
}

std::string fingerprint_of(const X509 *certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1)
        return {};
    std::string text;
    // Room for a colon, two digits and the NUL. The 32 bytes of a SHA-256 digest become 64 digits
    // and 31 colons, 95 characters in all.
    char byte[4];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += byte;
    }
    return text;
}

// The key's type and size as the server takes it; false with `error` for a
// key it cannot use.
bool describe_key(const EVP_PKEY *key, TlsCertificate &out, std::string &error)
{
    const int bits = EVP_PKEY_get_bits(key);
    if (EVP_PKEY_is_a(key, "RSA")) {
        if (bits < kMinimumRsaBits) {
            error = "an RSA key of " + std::to_string(bits) + " bits is too small (the server takes " +
                    std::to_string(kMinimumRsaBits) + " bits or more)";
            return false;
        }
        out.key_type = TlsKeyType::kRsa;
        out.key = "RSA " + std::to_string(bits);
        return true;
    }
    if (EVP_PKEY_is_a(key, "EC")) {
        char curve[80] = {};
        std::size_t length = 0;
        // The group arrives under OpenSSL's short name: "prime256v1" has a NIST name and is shown
        // as "EC P-256", while secp256k1 has none and keeps its own. No curve is refused here.
        EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &length);
        const int nid = OBJ_sn2nid(curve);
        const char *nist = nid != NID_undef ? EC_curve_nid2nist(nid) : nullptr;
        out.key_type = TlsKeyType::kEc;
        out.key = "EC " + std::string(nist ? nist : curve);
        return true;
    }
    error = "a key of the type " + std::string(EVP_PKEY_get0_type_name(key) ? EVP_PKEY_get0_type_name(key) : "?") +
            " cannot be used (the server takes RSA or EC keys)";
    return false;
}

// Fills `out` as it goes, so after false it may be partly filled and is not to be used. A name or
// fingerprint that cannot be made is left empty without failing; unreadable dates or an unusable
// key do fail.
bool describe(const X509 *certificate, TlsCertificate &out, std::string &error)
{
    out.subject = name_text(X509_get_subject_name(certificate));
    out.issuer = name_text(X509_get_issuer_name(certificate));
    out.fingerprint = fingerprint_of(certificate);
    if (!time_of(X509_get0_notBefore(certificate), out.not_before) ||
        !time_of(X509_get0_notAfter(certificate), out.not_after)) {
        error = "the certificate's validity cannot be read";
        return false;
    }
    // The certificate keeps ownership of this key, so it must not be put into a Key, which would
    // free it a second time.
    const EVP_PKEY *key = X509_get0_pubkey(certificate);
    if (!key) {
        error = "the certificate's key cannot be read";
        return false;
    }
    return describe_key(key, out, error);
}

// The first certificate and the first private key of PEM text; either may
// stay null.
void parse_pem(const std::string &text, Certificate *certificate, Key *key)
{
    // Each search gets a BIO of its own because reading moves its position. Both start at the
    // beginning of the text, so the key may stand before or after the certificate. BIO_new_mem_buf
    // reads `text` in place, without a copy.
    if (certificate) {
        const Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        certificate->reset(bio ? PEM_read_bio_X509(bio.get(), nullptr, no_password, nullptr) : nullptr);
    }
    if (key) {
        const Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        key->reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_password, nullptr) : nullptr);
    }
    // The caller learns of a missing block from the null owner, so the entries that the search
    // queued are dropped.
    ERR_clear_error();
}

// The installed pair, or the pair to install, as the PEM text of the file.
bool pem_text(EVP_PKEY *key, X509 *certificate, std::string &text, std::string &error)
{
    const Bio bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the key unencrypted, which is why install gives the file mode 0600.
    // An encrypted key could not be read back, as no_password offers nothing to open it.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(bio.get(), certificate) != 1) {
        error = "cannot encode the key and the certificate: " + openssl_reason();
        return false;
    }
    text = bio_text(bio.get());
    return true;
}

// Writes the pair into the root's file: its directory made (mode 0700) when
// missing, the file mode 0600, replaced whole.
bool install(const std::string &text, std::string &error)
{
    const std::string path = qelo::root_path(qelo::kFtpTlsFile);
    const std::string directory = path.substr(0, path.rfind('/'));
    // EEXIST is the ordinary case once the directory has been made, and its mode is then left as
    // it is. Only the last component is made, so its parent must exist.
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make the directory " + std::string(qelo::fixed_path_of(directory)) + ": " +
                std::strerror(errno);
        return false;
    }
    return replace_file(path, text, 0600, error);
}

std::string host_name()
{
    char name[256] = {};
    // gethostname need not end a shortened name with a NUL. The zeroed buffer and the byte held
    // back make sure that one follows even 255 bytes of name.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

bool add_extension(X509 *certificate, int nid, const std::string &value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate stands as both issuer and subject, as it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // X509_add_ext adds a copy, so the owner here still frees its own extension. Position -1
    // appends it.
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// A random positive 128-bit serial number.
bool set_serial(X509 *certificate)
{
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
    // With at most 127 bits the top bit of the sixteenth byte stays clear, so DER stores the
    // number as positive in no more than 16 bytes.
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1)
        return false;
    // X509_get_serialNumber gives the certificate's own integer, which is overwritten in place.
    return BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// A self-signed certificate for `host` over `key`.
Certificate self_signed(EVP_PKEY *key, const std::string &host)
{
    Certificate certificate(X509_new());
    Name name(X509_NAME_new());
    const auto *cn = reinterpret_cast<const unsigned char *>(host.c_str());
    // The chain stops at the first step that fails, so the null checks come first. Version 2 is
    // the encoded value for X.509 v3, which extensions need. Subject and issuer get copies of the
    // same name, as the certificate is self-signed. Signing comes last because the signature
    // covers everything set before it; X509_sign returns the signature's size, hence the test for
    // more than 0.
    const bool made =
        certificate && name && X509_set_version(certificate.get(), 2) == 1 && set_serial(certificate.get()) &&
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) &&
        X509_time_adj_ex(X509_getm_notAfter(certificate.get()), kSelfSignedDays, 0, nullptr) &&
        X509_set_pubkey(certificate.get(), key) == 1 &&
        X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8, cn, -1, -1, 0) == 1 &&
        X509_set_subject_name(certificate.get(), name.get()) == 1 &&
        X509_set_issuer_name(certificate.get(), name.get()) == 1 &&
        add_extension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        add_extension(certificate.get(), NID_key_usage, "critical,digitalSignature") &&
        add_extension(certificate.get(), NID_ext_key_usage, "serverAuth") &&
        add_extension(certificate.get(), NID_subject_alt_name, "DNS:" + host) &&
        X509_sign(certificate.get(), key, EVP_sha256()) > 0;
    if (!made)
        certificate.reset();
    return certificate;
}

bool read_machine_file(std::string_view path, std::string_view what, std::string &text, std::string &error)
{
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(std::string(path).c_str(), "re"),
                                                                  std::fclose);
    if (!file) {
        error = "cannot read the " + std::string(what) + " " + std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    // The opened file is examined, not the path a second time, so what is checked is what is read.
    // A directory can be opened for reading and is turned away here.
    if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "cannot read the " + std::string(what) + " " + std::string(path) + ": not a regular file";
        return false;
    }
    char buffer[8192];
    text.clear();
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        text.append(buffer, got);
    // fread returns 0 at the end of the file as well as on an error. Without this test a partly
    // read file would go on to the parser.
    if (std::ferror(file.get())) {
        error = "cannot read the " + std::string(what) + " " + std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The members appear in the output in the order given here. key_type is left out, since the text
// of `key` already begins with the type.
Json certificate_json(const TlsCertificate &certificate)
{
    return {{"file", qelo::kFtpTlsFile},
            {"subject", certificate.subject},
            {"issuer", certificate.issuer},
            {"not_before", tls_time_text(certificate.not_before)},
            {"not_after", tls_time_text(certificate.not_after)},
            {"fingerprint", certificate.fingerprint},
            {"key", certificate.key}};
}

}  // namespace

std::string sha256_hex(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A library whose start ran out of memory crashes in the digest: it is
    // started here, and a start or digest that fails is no digest at all
    // (an empty one would pass for a value).
    if (OPENSSL_init_crypto(0, nullptr) != 1 ||
        EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

std::string tls_time_text(std::time_t time)
{
    std::tm parts{};
    char text[32] = {};
    // The text takes 23 characters for a four-digit year, well within the buffer. A time that
    // gmtime_r cannot represent gives an empty string.
    if (!gmtime_r(&time, &parts) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
        return {};
    return text;
}

// `certificate` is meant for use only after kRead. The dates are filled in but not judged: an
// expired certificate still gives kRead, and the caller has to compare them.
TlsRead read_tls_certificate(TlsCertificate &certificate, std::string &error)
{
    std::string text;
    switch (read_root_file(qelo::kFtpTlsFile, text, error)) {
    case FileRead::kAbsent:
        return TlsRead::kAbsent;
    case FileRead::kUnreadable:
        return TlsRead::kUnusable;
    case FileRead::kRead:
        break;
    }
    Certificate x509;
    Key key;
    parse_pem(text, &x509, &key);
    if (!x509 || !key) {
        error = std::string(qelo::kFtpTlsFile) + " holds no " + (x509 ? "private key" : "certificate");
        return TlsRead::kUnusable;
    }
    if (X509_check_private_key(x509.get(), key.get()) != 1) {
        // The failed match leaves an entry in the queue, which a later openssl_reason would report
        // as its own.
        ERR_clear_error();
        error = std::string(qelo::kFtpTlsFile) + ": the private key is not the certificate's";
        return TlsRead::kUnusable;
    }
    if (!describe(x509.get(), certificate, error)) {
        error = std::string(qelo::kFtpTlsFile) + ": " + error;
        return TlsRead::kUnusable;
    }
    return TlsRead::kRead;
}

bool ensure_tls_certificate(bool &made, std::string &error)
{
    made = false;
    struct stat status {};
    // Whatever stands at the path counts as present, even a link that leads nowhere, because lstat
    // does not follow it. The content is not examined, so an existing file is kept as it is.
    if (lstat(qelo::root_path(qelo::kFtpTlsFile).c_str(), &status) == 0)
        return true;
    if (errno != ENOENT) {
        error = "cannot look at " + std::string(qelo::kFtpTlsFile) + ": " + std::strerror(errno);
        return false;
    }
    const Key key(EVP_EC_gen("P-256"));
    const Certificate certificate = key ? self_signed(key.get(), host_name()) : Certificate();
    std::string text;
    if (!certificate) {
        error = "cannot make a self-signed certificate: " + openssl_reason();
        return false;
    }
    if (!pem_text(key.get(), certificate.get(), text, error) || !install(text, error))
        return false;
    // Set only once the file is in place, so a false return leaves `made` false.
    made = true;
    return true;
}

Outcome ftp_tls_show()
{
    TlsCertificate certificate;
    std::string error;
    switch (read_tls_certificate(certificate, error)) {
    case TlsRead::kAbsent:
        return failed_with("the root holds no certificate (" + std::string(qelo::kFtpTlsFile) +
                           "): the first start of the FTP server with ftpd-ssl enabled makes one");
    case TlsRead::kUnusable:
        return failed_with(error);
    case TlsRead::kRead:
        break;
    }
    return succeeded(certificate_json(certificate));
}

// Every check comes before the first write. Until then a problem ends in refused with the
// installed pair untouched; a failure to encode or install the pair ends in failed_with.
Outcome ftp_tls_import(std::string_view certificate_path, std::string_view key_path)
{
    std::string certificate_text;
    std::string key_text;
    std::string error;
    if (!read_machine_file(certificate_path, "certificate", certificate_text, error) ||
        !read_machine_file(key_path, "key", key_text, error))
        return refused(error);
    Certificate certificate;
    Key key;
    // Each file is searched for its own part only, so a key in the certificate's file is ignored.
    // Just the first certificate is taken, and it is the one that gets installed.
    parse_pem(certificate_text, &certificate, nullptr);
    parse_pem(key_text, nullptr, &key);
    if (!certificate)
        return refused(std::string(certificate_path) + " holds no PEM certificate");
    if (!key)
        return refused(std::string(key_path) + " holds no unencrypted PEM private key");
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        return refused("the key " + std::string(key_path) + " is not the key of the certificate " +
                       std::string(certificate_path));
    }
    TlsCertificate described;
    // This judges the type and size of the certificate's public key. The match checked above makes
    // the result hold for the private key too.
    if (!describe(certificate.get(), described, error))
        return refused(std::string(certificate_path) + ": " + error);
    const std::time_t now = std::time(nullptr);
    // Both comparisons are strict, so a certificate is accepted in the very second at which it
    // begins or ends.
    if (described.not_before > now)
        return refused("the certificate " + std::string(certificate_path) + " is not valid before " +
                       tls_time_text(described.not_before));
    if (described.not_after < now)
        return refused("the certificate " + std::string(certificate_path) + " expired at " +
                       tls_time_text(described.not_after));
    std::string text;
    if (!pem_text(key.get(), certificate.get(), text, error) || !install(text, error))
        return failed_with(error);
    // Noted after install and before the result is built, so that running out of memory in between
    // still reports the change. note_stored keeps the pointer, which a string literal outlives.
    note_stored("the certificate is installed");
    return succeeded(certificate_json(described));
}

}  // namespace qeloctl
