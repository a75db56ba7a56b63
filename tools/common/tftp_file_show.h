// The TFTP server's file that the stored TFTP settings produced, as the
// tools show it (tftp server-file, the console).
#pragma once

#include "outcome.h"

namespace qeloctl {

// {"file":"/etc/opentftp.ini","exists":true,"text":"[LISTEN-ON]\n..."}; a
// file not written yet exists not and has no text.  kFailed when it is there
// but cannot be read.
Outcome tftp_server_file();

}  // namespace qeloctl
