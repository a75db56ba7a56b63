// qeloftpctl ftp tls show and import, and the certificate findings of ftp
// check, run as a program against a root of the test's own.  The test makes
// its certificates with OpenSSL's library, with the validity each case needs.
#include <ctime>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ctl_process.h"
#include "qelo_test.h"

namespace {

using qelo::test::CtlOutcome;
using ::testing::HasSubstr;
using ::testing::Not;

// X509_gmtime_adj counts in seconds, so validity is written as multiples of this: 90 * kDay is
// 7776000 seconds.
constexpr long kDay = 86400;
// Relative to the test's root, with no leading slash; the program's own messages name the same
// file as /usr/qelo/etc/ssl/ftpd.pem.
constexpr char kInstalled[] = "usr/qelo/etc/ssl/ftpd.pem";

// OpenSSL objects must go back through their own free functions, so plain delete cannot serve as
// the deleter.
struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The returned Key owns the new key; the helpers below only borrow it through get().
Key ec_key() { return Key(EVP_EC_gen("P-256")); }
Key rsa_key(unsigned bits) { return Key(EVP_RSA_gen(bits)); }

// The null cipher and passphrase leave the PEM unencrypted, the only form of key that import
// accepts.
std::string key_pem(EVP_PKEY *key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, which has no terminating NUL and dies
    // with the BIO, so the text is copied by size before the return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// A self-signed certificate for CN=`name` over `key`, valid from `from` to
// `to` seconds from now.
std::string certificate_pem(EVP_PKEY *key, const std::string &name, long from, long to) {
    std::unique_ptr<X509, X509Free> x(X509_new());
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
    // The offset is added to the current time and may be negative: -kDay starts the validity
    // yesterday.
    X509_gmtime_adj(X509_getm_notBefore(x.get()), from);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), to);
    X509_set_pubkey(x.get(), key);
    X509_NAME *subject = X509_get_subject_name(x.get());
    // The first -1 has the length taken from the NUL-terminated name, the second appends the entry
    // at the end, and 0 makes it a name component of its own.
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(name.c_str()),
                               -1, -1, 0);
    // Issuer and subject must be equal for a self-signed certificate; the show test expects the
    // same CN in both.
    X509_set_issuer_name(x.get(), subject);
    // Signing comes last because the signature covers every field set above; a field changed after
    // it would no longer match.
    X509_sign(x.get(), key, EVP_sha256());
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), x.get());
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

class FtpTlsCmdTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        write_settings("ftpport=21\nftpanonymousroot=/share/Public\n");
        write_service("ftpd", true);
        write_service("ftpd-ssl", true);
    }

    CtlOutcome ctl(std::vector<std::string> args) const {
        // The root goes before the verb: {"ftp", "check"} runs as --root ROOT ftp check.
        args.insert(args.begin(), {"--root", root()});
        return qelo::test::run_qeloftpctl(args, root());
    }

    // Writes a certificate and its key into the test's directory.
    void write_pair(const std::string &certificate, const std::string &key) const {
        write_file("import.crt", certificate);
        write_file("import.key", key, 0600);
    }
    // Reads whatever write_pair stored last, so a test calls write_pair first.
    CtlOutcome import() const { return ctl({"ftp", "tls", "import", path("import.crt"), path("import.key")}); }
};

TEST_F(FtpTlsCmdTest, ImportInstallsThePairAndShowPrintsItWithoutTheKey) {
    // The size is part of what show must print, "RSA 2048".
    const Key key = rsa_key(2048);
    const std::string private_key = key_pem(key.get());
    write_pair(certificate_pem(key.get(), "ftp.example.test", -kDay, 90 * kDay), private_key);

    const CtlOutcome imported = import();
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_THAT(imported.out, HasSubstr("subject: CN=ftp.example.test\n"));
    struct stat status {};
    ASSERT_EQ(::stat(path(kInstalled).c_str(), &status), 0);
    // The mask drops the file type and keeps the permission and set-id bits; the file holds the
    // private key, so exactly owner read and write is expected.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    const CtlOutcome shown = ctl({"ftp", "tls", "show", "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    for (const std::string_view field : {"\"subject\":\"CN=ftp.example.test\"", "\"issuer\":\"CN=ftp.example.test\"",
                                         "\"key\":\"RSA 2048\"", "\"not_before\":", "\"not_after\":",
                                         "\"fingerprint\":"})
        EXPECT_THAT(shown.out, HasSubstr(field));
    // Skips the BEGIN line and takes 40 characters of the Base64 body. PEM lines are 64 characters
    // long, so the sample holds no line break, and it catches a key printed without its BEGIN and
    // END lines.
    const std::string key_body = private_key.substr(private_key.find('\n') + 1, 40);
    for (const CtlOutcome &outcome : {imported, shown}) {
        EXPECT_THAT(outcome.out + outcome.err, Not(HasSubstr("PRIVATE KEY")));
        EXPECT_THAT(outcome.out + outcome.err, Not(HasSubstr(key_body)));
    }
    // Valid for 90 days: nothing for ftp check to report about it.
    const CtlOutcome check = ctl({"ftp", "check"});
    EXPECT_THAT(check.out, Not(HasSubstr("certificate")));
}

// Each refused pair: exit 2, a message saying why, the installed pair as it was.
TEST_F(FtpTlsCmdTest, ImportRefusesWhatTheServerCannotUseAndChangesNothing) {
    const Key key = ec_key();
    const Key other = ec_key();
    const Key small = rsa_key(1024);
    // Valid from yesterday for 90 days, so the cases that use it are refused for their key alone.
    const std::string valid = certificate_pem(key.get(), "valid", -kDay, 90 * kDay);
    // Each case spoils one thing about an otherwise usable pair, so the message can be tied to
    // that reason.
    const struct Case {
        std::string what;
        std::string certificate;
        std::string key;
        std::string message;
    } cases[] = {
        {"a key that is not the certificate's", valid, key_pem(other.get()), "is not the key of the certificate"},
        {"an expired certificate", certificate_pem(key.get(), "old", -90 * kDay, -kDay), key_pem(key.get()),
         "expired at"},
        {"a certificate not yet valid", certificate_pem(key.get(), "new", kDay, 90 * kDay), key_pem(key.get()),
         "is not valid before"},
        {"an RSA key of 1024 bits", certificate_pem(small.get(), "small", -kDay, 90 * kDay), key_pem(small.get()),
         "too small"},
        {"no certificate in the file", "not a certificate\n", key_pem(key.get()), "holds no PEM certificate"},
        {"no key in the file", valid, "not a key\n", "holds no unencrypted PEM private key"},
    };
    // An installed pair that every refusal must leave as it is.
    write_pair(valid, key_pem(key.get()));
    // This import must succeed, or the comparisons below would have no installed pair to protect.
    ASSERT_EQ(import().status, 0);
    const std::string installed = read_file(kInstalled);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_pair(c.certificate, c.key);
        const CtlOutcome refused = import();
        EXPECT_EQ(refused.status, 2) << refused.out;
        EXPECT_THAT(refused.err, HasSubstr(c.message));
        EXPECT_EQ(read_file(kInstalled), installed);
    }
    // import.key still holds "not a key" from the last case, so this also shows that an unreadable
    // certificate is reported ahead of a bad key.
    const CtlOutcome unreadable = ctl({"ftp", "tls", "import", path("missing.crt"), path("import.key")});
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_THAT(unreadable.err, HasSubstr("cannot read the certificate"));
    EXPECT_EQ(read_file(kInstalled), installed);
}

TEST_F(FtpTlsCmdTest, CheckReportsACertificateThatExpiresWithin30Days) {
    const Key key = ec_key();
    const struct Case {
        long expires_in;
        // The limit is tried from both sides: 31 days and an hour is not reported, 29 days is. The
        // extra hour keeps the time the test takes from mattering. A certificate that ended
        // yesterday is reported under the same finding.
        bool reported;
    } cases[] = {{31 * kDay + 3600, false}, {29 * kDay, true}, {-kDay, true}};
    for (const Case &c : cases) {
        // Integer division labels the cases 31, 29 and -1 days; the extra hour drops out.
        SCOPED_TRACE(c.expires_in / kDay);
        // Written in place: an expired certificate cannot be imported.
        write_file(kInstalled, key_pem(key.get()) + certificate_pem(key.get(), "nas", -40 * kDay, c.expires_in),
                   0600);
        const CtlOutcome check = ctl({"ftp", "check"});
        if (c.reported) {
            EXPECT_EQ(check.status, 1);
            // The text stops at "exp", so it fits the wording for a certificate about to expire as
            // well as for one that already has.
            EXPECT_THAT(check.out, HasSubstr("certificate_expiring: /usr/qelo/etc/ssl/ftpd.pem exp"));
        } else {
            // The exit status is left out here, so other findings of ftp check cannot fail this
            // case.
            EXPECT_THAT(check.out, Not(HasSubstr("certificate_expiring")));
        }
    }
}

TEST_F(FtpTlsCmdTest, ShowWithoutACertificateFailsAndSaysWhoMakesOne) {
    // SetUp enables ftpd-ssl but installs no certificate, which is the state the message explains.
    // The status is 1, where a refused import gives 2.
    const CtlOutcome shown = ctl({"ftp", "tls", "show"});
    EXPECT_EQ(shown.status, 1);
    EXPECT_THAT(shown.err, HasSubstr("the first start of the FTP server with ftpd-ssl enabled makes one"));
}

}  // namespace
