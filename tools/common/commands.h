// The commands of qeloftpctl and of the web console: one function per verb,
// taking arguments a front end has already parsed and returning what the
// verb produced (outcome.h).  Every value is checked against what its field
// takes before the library is called; a value refused is kUsage with a
// message "FIELD=VALUE: WHAT IS ALLOWED" and nothing stored.  A failure of
// the library is kFailed with the message of failure.h.
//
// JSON shapes, the same for every verb: numbers as numbers, switches as
// true/false, account ids as numbers, lists as arrays (empty ones too),
// text as strings.  The FTP record's port is text in the record: it is a
// number in JSON when it is one, a string otherwise.  `text` is the same
// result as "name: value" lines (text_form.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outcome.h"

namespace qeloctl {

// How a person reads a settings field: the group of fields it stands in,
// its label, its unit ("" for none) and one line of help.  Written once, in
// the field tables; the console's forms and the tools' help show them.
struct FieldWords {
    std::string_view group;
    std::string_view label;
    std::string_view unit;
    std::string_view help;
};

struct NamedFieldWords {
    std::string_view name;
    FieldWords words;
};

// The words of the fields of `fields` as a help text's list, by group:
// "  NAME  LABEL [UNIT]: HELP" under each group's name.
std::string field_words_text(std::span<const NamedFieldWords> fields);

// NAME=VALUE, as a command line or a form gives it.
struct Assignment {
    std::string_view name;
    std::string_view value;
};

// ------------------------------------------------------------ ftp

// The FTP settings record: port, anonymous_root, trans_ext_ip, flow_control,
// max_upload_rate, max_download_rate, anonymous_login, anonymous_chroot,
// low_port, high_port, service_mask ({"value":3,"services":["ftpd",
// "ftpd-ssl"]}; in text the services' names), support_utf8,
// max_conn_per_ip, xfer_log, enable_fxp, user_chroot.
Outcome ftp_show();

// Changes the named fields of the record (the names of ftp_show except
// service_mask) and stores it, read and store under the settings lock.
// Every assignment is checked first; the passive range left must be both
// 0 (the default range) or neither, low_port not above high_port.  The
// outcome is that of ftp_show after the store; when the passive ports
// stored are 0 and 0, `notice` says that they are the default range.
Outcome ftp_set(std::span<const Assignment> changes, std::string *notice = nullptr);

// The words of the FTP record's fields, in the record's order.
std::span<const NamedFieldWords> ftp_field_words();

// Each of `changes` that ftp_set would refuse taken on its own, by its
// field's rule, with the refusal: {name, message}.
std::vector<std::pair<std::string, std::string>> ftp_refused_fields(std::span<const Assignment> changes);

// A single option: timeout (a number), fips, ascii, umask, utf8 (switches).
// JSON {"option":"timeout","value":300}.
Outcome ftp_option_get(std::string_view name);

// Stores a single option: timeout 1-7200, switches yes/no, on/off, 1/0,
// true/false.  The outcome is that of ftp_option_get with the value stored.
Outcome ftp_option_set(std::string_view name, std::string_view value);

// The default passive port range for the platform's connection count:
// {"low":55536,"high":55663}.
Outcome ftp_pasv_range();

// The shares FTP may offer, `option` passed to the platform's share
// listing: {"shares":["Public",...]}.
Outcome ftp_shares(uint32_t option = 0);

// ------------------------------------------------------------ chroot

// The valid rules of the rule file, in file order, handed over one at a
// time and never collected, so that a file of a million rules needs no more
// than the library's own listing of it: `begin` gets the number of rules
// once, then `each` gets each rule as {"rule":"user:1000:/home",
// "kind":"user","id":1000,"target":"/home"} (a line that parses; the
// listing holds only those).  Either callback may be left empty; it is then
// not called.  The outcome holds {"count":N}; on a failure neither callback
// has been called.
// A listed rule's fields, viewed for the call that hands them over: its
// line, and when it parses (as every listed line does), its kind, id and
// target as the library's parse gives them.
struct ListedRule {
    std::string_view rule;
    bool parsed = false;
    bool for_user = false;
    uint32_t id = 0;
    std::string_view target;
};
// The JSON object of a listed rule, as `each` gets it.
Json rule_json(const ListedRule &rule);

struct RuleVisitor {
    std::function<void(std::size_t count)> begin;
    std::function<void(const Json &rule)> each;
    // Each rule without a JSON object made for it, for a caller that
    // writes it out as it comes (called before `each`).
    std::function<void(const ListedRule &rule)> each_listed = {};
};
Outcome chroot_list(const RuleVisitor &visitor);

// The rules first .. first+limit-1 of chroot_list, collected, for a
// paged view: {"count":N,"first":F,"rules":[...]}.
Outcome chroot_list_page(std::size_t first, std::size_t limit);

// A rule's fields: {"kind":"user","id":1000,"target":"/home"}.
Outcome chroot_parse(std::string_view rule);

// The rule line for a kind ("user" or "group"), an account id (decimal) and
// a target: {"rule":"user:1000:/home"}.
Outcome chroot_format(std::string_view kind, std::string_view id, std::string_view target);

// The account a rule is for: {"kind":"user","name":"alice","target":"/home"}.
Outcome chroot_name(std::string_view rule);

// The directory `user` is confined to ("" when no rule applies) and whether
// it is the user's home share: {"user":"bob","path":"/share/Projects/bob",
// "home_share":false}.
Outcome chroot_path(std::string_view user);

// Where chroot_add puts a rule: after every other, or before them (so that
// it wins over every rule for the same accounts).
enum class RulePlace { Last, First };

// "first" or "last" ("" meaning last), as a form gives the place; nullopt
// for any other word.
std::optional<RulePlace> rule_place(std::string_view word);

// Adds a rule for the account `account` of `kind` ("user" or "group"), a
// decimal id or the account's name, confined to `target`, and saves the
// rule file with the library's save.  Refused (kUsage, nothing stored): a
// kind other than user and group, an account that is neither an id nor the
// name of such an account, a target that holds a line break or NUL byte,
// is longer than 4095 bytes, or is one resolution refuses (chroot_check's
// refused_target).  Another writer's save between the listing and the save
// makes the rule file be listed anew.  {"rule":"group:100:/Public",
// "count":N}, N being the number of rules the file now holds.
Outcome chroot_add(std::string_view kind, std::string_view account, std::string_view target, RulePlace place);
// The same with the place as a form gives it (rule_place; another word is
// refused as place='WORD').
Outcome chroot_add(std::string_view kind, std::string_view account, std::string_view target, std::string_view place);

// Which rules chroot_delete removes: those of user or group accounts,
// named by id or by name.
enum class DeleteBy { Uid, Gid, User, Group };

// Removes the rules of the accounts `items` (decimal ids or names).  A name
// no account carries, or no item at all, is refused (kUsage, "unknown user
// 'x'"), deleting nothing.  {"kind":"user","ids":[1000],"count":N} (or
// "names":[...]), N being the number of rules the file now holds; the
// notice names the accounts no rule named ("no rule of uid 7", with
// ": nothing deleted" when that was all of them).  `removed`, when given,
// gets how many rules were removed.
Outcome chroot_delete(DeleteBy by, std::span<const std::string> items, long long *removed = nullptr);

// Removes every rule whose account is missing or not local: {"count":N}.
Outcome chroot_delete_domain();

// Replaces every rule with a home rule for each of `users`.  An empty list
// or a name that is no user's is refused (kUsage, every unknown name
// named), storing nothing; chroot_clear empties the rules.
// {"users":["alice","bob"],"count":N}.  `removed`, when given, gets how
// many of the rules before were removed.
Outcome chroot_set_home(std::span<const std::string> users, long long *removed = nullptr);

// Removes every rule: {"users":[],"count":0}; `removed` as above.
Outcome chroot_clear(long long *removed = nullptr);

// ------------------------------------------------------------ sftp

// {"enabled":true,"user_chroot":..,"anonymous_login":..,"anonymous_chroot":..,
//  "xfer_log":..,"port":22,"anonymous_root":"/share/Public"}
Outcome sftp_show();

// Makes the SSH daemon reload its SFTP side (TORVSFTPHup) and reports what
// its control tool says came of it: {"service":"sftp","result":"reloaded"}
// or "not running"; a configuration the daemon refused is kFailed with
// "configuration refused: REASON" (the daemon keeps its old one).
Outcome sftp_hup();

// {"service":"sftp","enabled":true,"running":true}, running as
// QELOSFTPIsAlive answers; with anonymous login on, also
// "anonymous_login":true and a "note" that it applies to FTP only.
Outcome sftp_status();

// ------------------------------------------------------------ tftp

// {"enabled":..,"pxe_enable":..,"write":..,"allow_all_clients":..,
//  "root":"/share/tftp","boot_loader":"pxelinux.0","range_start":"",
//  "range_end":"","xfer_log":..,"timeout":5}
Outcome tftp_show();

// Changes the named settings and stores them (which writes the TFTP
// server's file), under the settings lock.  Every assignment is checked
// first; a client range whose ends are both set must run upwards.  The
// outcome is that of tftp_show with what was stored.
Outcome tftp_set(std::span<const Assignment> changes);

// The words of the TFTP settings, in their order.
std::span<const NamedFieldWords> tftp_field_words();

// The words of the single FTP options.
std::span<const NamedFieldWords> ftp_option_words();

// Each of `changes` that tftp_set would refuse taken on its own, as
// ftp_refused_fields.
std::vector<std::pair<std::string, std::string>> tftp_refused_fields(std::span<const Assignment> changes);

}  // namespace qeloctl
