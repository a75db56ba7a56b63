// The audit trail of changes: every change a command is asked to store,
// stored or not, is one line in the system log (facility LOG_AUTHPRIV) and
// in /var/log/qelo/audit.log:
//
//   WHEN WHO: VERB: WHAT: OUTCOME
//   2027-01-01T19:50:03Z qeloftp-web admin from 127.0.0.1: ftp set: port '21' -> '2121': ok
//
// WHEN in UTC; WHO the console's user and the address the request came
// from, or the tool's caller uid; WHAT the fields' old and new values, or
// the rules added or removed; OUTCOME "ok", "refused: MESSAGE" or
// "failed: MESSAGE".  Every value is quoted and escaped, so that no value
// can begin a line of its own.  No command takes a password, a hash or a
// token, so none can appear.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "outcome.h"

namespace qeloctl {

// Who asks for the changes of this thread from now on: "qeloftp-web admin
// from 127.0.0.1", "qeloftpctl uid 0".  Unset, it is "uid N" of the process.
void set_audit_actor(std::string actor);

// Records one change: what it was, and its outcome.
void audit(std::string_view verb, std::string_view what, const Outcome &outcome);

// A value as the audit line shows it: in single quotes, escaped.
std::string audit_value(std::string_view value);

// "port '21' -> '2121', xfer_log 'no' -> 'yes'" for the fields named by
// `changes`: each value in `before`, and in `after` when the change was
// stored; the value as asked when it was not (after is null).
std::string field_changes(const Json &before, std::span<const Assignment> changes, const Json *after);

// Records a change of settings fields (ftp set, tftp set, an FTP option):
// `before` as shown before the change, `outcome` the change's.  A call
// that names no field changes nothing and is not recorded.
void audit_fields(std::string_view verb, const Outcome &before, std::span<const Assignment> changes,
                  const Outcome &outcome);

// The audit log's recent lines, the newest last, at most `count`; empty
// when there is none yet.  False with `error` set when it cannot be read.
bool recent_audit_lines(std::size_t count, std::vector<std::string> &lines, std::string &error);

}  // namespace qeloctl
