// The FTP server's TLS certificate (the service ftpd-ssl): one file of the
// root holding the private key and the certificate, made self-signed when
// the root holds none, shown, checked and replaced by an imported pair.
//
// The tools use OpenSSL's library (libcrypto) for this rather than the
// openssl command: the key is generated, parsed and written in this process
// and never passes through a command line, a pipe or a temporary file of
// another program, and dates, names and key matches come from the parsed
// certificate instead of from the command's text output.  The settings
// library itself does not link it.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "outcome.h"

namespace qeloctl {

// The certificate lives with its key, in this order, in one PEM file of mode
// 0600 (qelo::kFtpTlsFile), so that an import replaces both with one rename.

// What a certificate that expires within this many days is reported for.
inline constexpr int kTlsExpiryWarningDays = 30;

enum class TlsKeyType { kRsa, kEc };

struct TlsCertificate {
    std::string subject;      // RFC 2253 form: "CN=nas"
    std::string issuer;
    std::string fingerprint;  // SHA-256 of the DER form, "AB:CD:..."
    std::string key;          // "EC P-256", "RSA 3072"
    TlsKeyType key_type = TlsKeyType::kEc;
    std::time_t not_before = 0;
    std::time_t not_after = 0;
};

enum class TlsRead { kRead, kAbsent, kUnusable };

// The installed certificate: kRead; kAbsent when the root holds none;
// kUnusable with `error` when the file cannot be read or holds no key and
// certificate that belong together.
TlsRead read_tls_certificate(TlsCertificate &certificate, std::string &error);

// Makes the installed file when the root holds none: a new ECDSA P-256 key
// and a self-signed certificate for the machine's name (valid for three
// years).  True when the file is there afterwards; `made` tells whether
// this call made it.
bool ensure_tls_certificate(bool &made, std::string &error);

// The SHA-256 digest of `text` in lower-case hex.
std::string sha256_hex(std::string_view text);

// "2027-01-01 19:30:06 UTC".
std::string tls_time_text(std::time_t time);

// ftp tls show: file, subject, issuer, not_before, not_after, fingerprint,
// key.  kFailed when there is no certificate or it cannot be used.
Outcome ftp_tls_show();

// ftp tls import CERT KEY: the PEM certificate and the PEM private key
// (unencrypted) at these paths of the machine.  Refused (kUsage, nothing
// changed) when a file cannot be read or parsed, the key is not the
// certificate's, the certificate is expired or not yet valid, or its key is
// of a type or size the server cannot use (RSA of 2048 bits or more, or
// EC); otherwise both replace the installed pair at once.  The outcome is
// that of ftp_tls_show for the new certificate.
Outcome ftp_tls_import(std::string_view certificate_path, std::string_view key_path);

}  // namespace qeloctl
