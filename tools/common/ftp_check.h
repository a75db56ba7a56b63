// What is wrong with the stored FTP settings: each value checked as the
// commands check a value given to them, and the directories the settings
// point at.
#pragma once

#include "outcome.h"

namespace qeloctl {

// Every finding, one object each, in the order of the record's fields,
// then the FTP shares', then the accounts':
//
//   {"findings":[{"kind":"invalid_value","field":"port","value":"2l",
//                 "allowed":"a port number from 1 to 65535"}, ...]}
//
// Kinds:
//   invalid_value           a field holds what `ftp set` would refuse;
//                           "field", "value", "allowed"
//   passive_range           the passive ports are not both 0 (the default
//                           range) or a range running upwards; "low_port",
//                           "high_port"
//   missing_anonymous_root  the anonymous root is not a directory; "path"
//   missing_share_path      a share FTP offers has no directory; "share",
//                           "path"
//   empty_password          an account's password field in /etc/shadow is
//                           empty (the server refuses it); "account"
//   certificate_expiring    the FTP server's TLS certificate has expired or
//                           expires within 30 days; "path", "not_after",
//                           "days_left"
//   unusable_certificate    the root's TLS certificate file cannot be read
//                           or holds no key and certificate that belong
//                           together; "path", "reason"
//   readable_account_file   others may read /etc/shadow; "path", "mode"
//                           (four octal digits)
//
// Text: one finding a line, "KIND: detail".  Status kOk when there is
// nothing to find, kFailed with findings (the error says how many) or when
// the settings, the shares or the account files cannot be read.
Outcome ftp_check();

}  // namespace qeloctl
