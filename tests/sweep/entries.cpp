// Every exported function of the library, with the arguments that take it
// along its main path on the sweep's root and a description of what it
// hands back besides its result.
#include <cstring>
#include <string>

#include "sweep.h"

namespace qelo::sweep {
namespace {

using qelo::test::real;

// The items of a comma-separated text (none for the empty text).
std::vector<std::string> items_of(const std::string &text) {
    std::vector<std::string> items;
    // With "1001,5000" the first pass finds the comma at 4, stores "1001" and moves start to 5;
    // the second finds none, takes the end of the text at 9, stores "5000" and leaves start at 10,
    // which ends the loop.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        items.push_back(text.substr(start, comma - start));
        // Stepping past the comma means that a trailing comma adds no empty item, because start
        // then equals the size, while two commas in a row do give one.
        start = comma + 1;
    }
    return items;
}

// Builds a library list with one entry per item. The caller owns it: the prepare steps store it in
// the scratch, and Scratch::release frees it after the call.
TORVSzList *list_of(const std::string &text) {
    TORVSzList *list = TORVCSzListAlloc(1024);
    // The push takes the address of the pointer, so the list to hand on is whatever the variable
    // holds after the last push, not the value the allocation gave.
    for (const std::string &item : items_of(text))
        TORVCSzListPush(&list, item.c_str());
    return list;
}

// One line per item, so a list with a single empty item gives a lone newline and differs from an
// empty list. A null list gives the same empty text as an empty one.
std::string list_text(const TORVSzList *list) {
    std::string text;
    for (int i = 0; list != nullptr && i < list->nItem; ++i)
        text += std::string(list->pszItem[i]) + "\n";
    return text;
}

// Joins the values in argument order, each closed by a newline. The judge compares these texts as
// a whole, so the order and the line ends have to be the same in every run of an entry.
template <class... Fields>
std::string fields(const Fields &...values) {
    std::string text;
    ((text += values + std::string("\n")), ...);
    return text;
}

// Integer members of other widths convert to long and land here; character arrays and string
// pointers pick the overload below.
std::string field(const char *name, long value) { return std::string(name) + "=" + std::to_string(value); }
// A null pointer is spelled out because building a std::string from null is undefined, and a call
// that failed early may leave a pointer member unset.
std::string field(const char *name, const char *value) {
    return std::string(name) + "=" + (value != nullptr ? value : "<null>");
}

// Serves both the reading and the writing entry. After a write it shows the caller's record, so a
// call that altered the record it was given would differ from the clean run.
std::string describe_ftp(const Scratch &s) {
    const QELOFTPConf &c = s.ftp;
    return fields(field("szPort", c.szPort), field("szAnonymousRoot", c.szAnonymousRoot),
                  field("blTransExtIP", c.blTransExtIP), field("blFlowControl", c.blFlowControl),
                  field("iMaxUploadRate", c.iMaxUploadRate), field("iMaxDownloadRate", c.iMaxDownloadRate),
                  field("blAnonymousLogin", c.blAnonymousLogin), field("blAnonymousChroot", c.blAnonymousChroot),
                  field("iLowPort", c.iLowPort), field("iHighPort", c.iHighPort),
                  field("iServiceMask", c.iServiceMask), field("blSupportUTF8", c.blSupportUTF8),
                  field("iMaxConnPerIP", c.iMaxConnPerIP), field("blXferLog", c.blXferLog),
                  field("blEnableFXP", c.blEnableFXP), field("blUserChroot", c.blUserChroot));
}

// The anonymous root is a pointer here, not an array, so this has to run before Scratch::release
// frees the record; call_once keeps that order.
std::string describe_sftp(const Scratch &s) {
    const QELOSFTPConfig &c = s.sftp;
    return fields(field("blEnabled", c.blEnabled), field("blUserChroot", c.blUserChroot),
                  field("blAnonymousLogin", c.blAnonymousLogin), field("blAnonymousChroot", c.blAnonymousChroot),
                  field("blXferLog", c.blXferLog), field("iPort", c.iPort),
                  field("pszAnonymousRoot", c.pszAnonymousRoot));
}

// The strings are read in place from the record, so the text shows what the call left there, also
// after a failure.
std::string describe_tftp(const Scratch &s) {
    const QELOTFTPConf &c = s.tftp;
    return fields(field("blEnabled", c.blEnabled), field("blPXEEnable", c.blPXEEnable),
                  field("blWritePermission", c.blWritePermission), field("blAllowAllClients", c.blAllowAllClients),
                  field("szTFTPRoot", c.szTFTPRoot), field("szPXEBootLoader", c.szPXEBootLoader),
                  field("szClientRangeStart", c.szClientRangeStart), field("szClientRangeEnd", c.szClientRangeEnd),
                  field("blXferLog", c.blXferLog), field("iTimeout", c.iTimeout));
}

// For entries that hand back nothing but their result; the judge then has only the result, the
// error code and the files to go by.
std::string describe_nothing(const Scratch &) { return {}; }
std::string describe_list(const Scratch &s) { return list_text(s.list); }
// Scratch members are shared by all entries: flag is the kind of a rule here and in
// describe_named_rule, but the home answer in describe_path.
std::string describe_rule(const Scratch &s) {
    return fields(field("kind", s.flag), field("id", static_cast<long>(s.id)), field("target", s.text));
}
std::string describe_named_rule(const Scratch &s) {
    return fields(field("kind", s.flag), field("name", s.name), field("target", s.text));
}
std::string describe_path(const Scratch &s) { return fields(field("path", s.text), field("home", s.flag)); }
std::string describe_range(const Scratch &s) {
    return fields(field("iLow", s.range.iLow), field("iHigh", s.range.iHigh));
}
std::string describe_text(const Scratch &s) { return fields(field("text", s.text)); }
// Asks for the state of the service after the call. call_once has cleared the faults and copied
// the trace by then, so this question is neither made to fail nor listed among the calls of the
// entry.
std::string describe_tftp_running(const Scratch &) {
    return fields(field("running", real<int(const char *)>("TORVServiceIsRunning")("tftp")));
}

void prepare_nothing(Scratch &, const std::string &) {}
// Keeps a copy in the scratch, so that the pointer from c_str() stays valid for the whole call.
void prepare_arg(Scratch &s, const std::string &args) { s.arg = args; }
// A list the call only receives, kept apart from the one it fills; Scratch::release frees both.
void prepare_input(Scratch &s, const std::string &args) { s.input = list_of(args); }
// The list whose address the call gets. It starts with an item such as "stale", so the described
// list shows what becomes of entries that were there before.
void prepare_output(Scratch &s, const std::string &args) { s.list = list_of(args); }

// A record that differs from the stored settings in every field.
void prepare_ftp_record(Scratch &s, const std::string &) {
    QELOFTPConf &c = s.ftp;
    std::strcpy(c.szPort, "");
    std::strcpy(c.szAnonymousRoot, "/share/Media");
    c.blTransExtIP = 0;
    c.blFlowControl = 1;
    // The stored upload rate is "300k" and the download rate "200"; 1000 and the negative -5 can
    // be told from both.
    c.iMaxUploadRate = 1000;
    c.iMaxDownloadRate = -5;
    c.blAnonymousLogin = 0;
    c.blAnonymousChroot = 0;
    // The stored range is 55536 to 55663, so neither end of the new range equals an old one and a
    // half-written pair can be recognised key by key.
    c.iLowPort = 60000;
    c.iHighPort = 60100;
    c.blSupportUTF8 = 0;
    c.iMaxConnPerIP = 9;
    c.blXferLog = 0;
    c.blEnableFXP = 0;
    // Neither 0 nor 1, so the entry also covers a flag value outside the usual two.
    c.blUserChroot = 7;
}

// Values unlike those SetUp stores: the timeout goes from 7 to 11 and the boot loader from
// pxelinux.0 to grub.efi. A setting the call failed to write therefore shows up in the files.
void prepare_tftp_record(Scratch &s, const std::string &) {
    QELOTFTPConf &c = s.tftp;
    c.blEnabled = 0;
    c.blPXEEnable = 0;
    c.blWritePermission = 0;
    c.blAllowAllClients = 0;
    std::strcpy(c.szTFTPRoot, "/share/Media/boot");
    std::strcpy(c.szPXEBootLoader, "grub.efi");
    std::strcpy(c.szClientRangeStart, "192.168.0.10");
    std::strcpy(c.szClientRangeEnd, "192.168.0.20");
    c.blXferLog = 0;
    c.iTimeout = 11;
}

// Fills the record by hand instead of reading it with the library, so the entry exercises the
// release alone.
void prepare_sftp_copy(Scratch &s, const std::string &) {
    s.sftp.blEnabled = 1;
    s.sftp.iPort = 22;
    // The record owns this string, so it has to come from the heap; a literal could not be freed.
    // Scratch::release later frees the same record again, which relies on the first release having
    // reset this pointer.
    s.sftp.pszAnonymousRoot = strdup("/share/Public");
}

// Compares the whole record with a value-initialised one, so a single leftover such as port 22
// turns the answer from 1 to 0.
std::string describe_sftp_cleared(const Scratch &s) {
    QELOSFTPConfig cleared{};
    return fields(field("cleared", std::memcmp(&s.sftp, &cleared, sizeof cleared) == 0 ? 1 : 0));
}

// This and start_tftp are setup hooks. SetUp calls them before it takes its snapshot, so the files
// they create count as part of the old state.
void start_sshd(SweepTest &test) { test.start_sshd_stand_in(); }
void start_tftp(SweepTest &test) { test.start_tftp_service(); }

// Throws when the text does not begin with a number, so the arguments of entries that use it have
// to be decimal, as "900" and "0" are.
int number(const std::string &text) { return std::stoi(text); }

}  // namespace

// A function-local table: the test registrations read it during static
// initialisation.
const std::vector<Entry> &entries() {
    // Each row gives the name, failure shape, argument text, prepare step, call and describe step,
    // then optionally a setup hook and whether the service is to be stopped after a run. The
    // lambdas widen every result to long, so all calls share one signature. Tests refer to rows by
    // index.
    static const std::vector<Entry> table = {
    {"QELOFTPConfGet", FailureShape::status, "", prepare_nothing,
     [](Scratch &s) -> long { return QELOFTPConfGet(&s.ftp); }, describe_ftp},
    {"QELOFTPConfSet", FailureShape::status, "", prepare_ftp_record,
     [](Scratch &s) -> long { return QELOFTPConfSet(&s.ftp); }, describe_ftp},
    {"QELOFTPTimeOutGet", FailureShape::answer_only, "", prepare_nothing,
     [](Scratch &) -> long { return QELOFTPTimeOutGet(); }, describe_nothing},
    {"QELOFTPTimeOutSet", FailureShape::status, "900", prepare_arg,
     [](Scratch &s) -> long { return QELOFTPTimeOutSet(number(s.arg)); }, describe_nothing},
    {"QELOFTPFIPSEnabledGet", FailureShape::status, "", prepare_nothing,
     [](Scratch &) -> long { return QELOFTPFIPSEnabledGet(); }, describe_nothing},
    {"QELOFTPFIPSEnabledSet", FailureShape::status, "", prepare_nothing,
     [](Scratch &) -> long { return QELOFTPFIPSEnabledSet(0); }, describe_nothing},
    {"QELOFTPASCIIEnabledGet", FailureShape::answer_only, "", prepare_nothing,
     [](Scratch &) -> long { return QELOFTPASCIIEnabledGet(); }, describe_nothing},
    {"QELOFTPASCIIEnabledSet", FailureShape::status, "", prepare_nothing,
     [](Scratch &) -> long { return QELOFTPASCIIEnabledSet(0); }, describe_nothing},
    {"QELOFTPUmaskEnabledGet", FailureShape::answer_only, "", prepare_nothing,
     [](Scratch &) -> long { return QELOFTPUmaskEnabledGet(); }, describe_nothing},
    {"QELOFTPUmaskEnabledSet", FailureShape::status, "", prepare_nothing,
     [](Scratch &) -> long { return QELOFTPUmaskEnabledSet(0); }, describe_nothing},
    {"QELOFTPUseUTF8Get", FailureShape::answer_only, "", prepare_nothing,
     [](Scratch &) -> long { return QELOFTPUseUTF8Get(); }, describe_nothing},
    {"QELOFTPUseUTF8Set", FailureShape::status, "", prepare_nothing,
     [](Scratch &) -> long { return QELOFTPUseUTF8Set(0); }, describe_nothing},
    {"QELOFTPDefaultPassivePortGet", FailureShape::status, "", prepare_nothing,
     [](Scratch &s) -> long { return QELOFTPDefaultPassivePortGet(&s.range); }, describe_range},
    {"QELOFTPShareEnum", FailureShape::status, "Existing", prepare_output,
     [](Scratch &s) -> long { return QELOFTPShareEnum(&s.list, 0); }, describe_list},
    {"QELOFTPChrootRuleParse", FailureShape::status, "group:101:/Media/sub:x", prepare_arg,
     [](Scratch &s) -> long {
         // The argument has a third colon after the id, so the described target shows how the
         // parser treats a colon inside the path. The size passed is that of the array, which
         // bounds what may be written.
         return QELOFTPChrootRuleParse(s.arg.c_str(), &s.flag, &s.id, s.text, sizeof s.text);
     },
     describe_rule},
    {"QELOFTPChrootRuleFormat", FailureShape::status, "/home/in", prepare_arg,
     [](Scratch &s) -> long { return QELOFTPChrootRuleFormat(s.text, sizeof s.text, 1, 1000, s.arg.c_str()); },
     describe_text},
    {"QELOFTPChrootRuleParseToName", FailureShape::status, "group:101:/Media", prepare_arg,
     [](Scratch &s) -> long {
         // Id 101 is the group that SetUp adds as "media", so there is a name for this id. Name
         // and target each come with their own buffer size.
         return QELOFTPChrootRuleParseToName(s.arg.c_str(), &s.flag, s.name, sizeof s.name, s.text, sizeof s.text);
     },
     describe_named_rule},
    {"QELOFTPChrootRuleEnum", FailureShape::status, "stale", prepare_output,
     [](Scratch &s) -> long { return QELOFTPChrootRuleEnum(&s.list); }, describe_list},
    {"QELOFTPChrootRuleSave", FailureShape::status, "user:1000:/home,group:101:/Media,user:1003:/Public/dave",
     prepare_input, [](Scratch &s) -> long { return QELOFTPChrootRuleSave(s.input); }, describe_nothing},
    {"QELOFTPChrootPathGet", FailureShape::status, "carol", prepare_arg,
     [](Scratch &s) -> long { return QELOFTPChrootPathGet(s.arg.c_str(), s.text, sizeof s.text, &s.flag); },
     describe_path},
    {"QELOFTPChrootRuleDeleteById", FailureShape::status, "1001,5000", prepare_input,
     [](Scratch &s) -> long { return QELOFTPChrootRuleDeleteById(1, s.input); }, describe_nothing},
    {"QELOFTPChrootRuleDelete", FailureShape::status, "alice,ghost", prepare_input,
     [](Scratch &s) -> long { return QELOFTPChrootRuleDelete(1, s.input); }, describe_nothing},
    {"QELOFTPChrootDomainRuleDeleteAll", FailureShape::status, "", prepare_nothing,
     [](Scratch &) -> long { return QELOFTPChrootDomainRuleDeleteAll(); }, describe_nothing},
    {"QELOUISetFTPChrootList", FailureShape::status, "alice,ghost,bob", prepare_arg,
     [](Scratch &s) -> long { return QELOUISetFTPChrootList(s.arg.c_str()); }, describe_nothing},
    {"QELOSFTPConfigGet", FailureShape::status, "", prepare_nothing,
     [](Scratch &s) -> long { return QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &s.sftp); }, describe_sftp},
    {"QELOSFTPConfigFree", FailureShape::answer_only, "", prepare_sftp_copy,
     [](Scratch &s) -> long {
         // The lambda supplies the result 0 itself, so the entry is judged by whether the record
         // was cleared.
         QELOSFTPConfigFree(&s.sftp);
         return 0;
     },
     describe_sftp_cleared},
    {"TORVSFTPHup", FailureShape::status, "", prepare_nothing, [](Scratch &) -> long { return TORVSFTPHup(); },
     describe_nothing},
    {"QELOSFTPIsAlive", FailureShape::alive_probe, "", prepare_nothing,
     [](Scratch &) -> long { return QELOSFTPIsAlive(); }, describe_nothing, start_sshd},
    {"QELOTFTPConfSet", FailureShape::status, "", prepare_tftp_record,
     [](Scratch &s) -> long { return QELOTFTPConfSet(&s.tftp); }, describe_nothing},
    {"QELOTFTPConfGet", FailureShape::status, "", prepare_nothing,
     [](Scratch &s) -> long { return QELOTFTPConfGet(&s.tftp); }, describe_tftp},
    {"QELOTFTPService", FailureShape::status, "0", prepare_arg,
     [](Scratch &s) -> long { return QELOTFTPService(number(s.arg)); }, describe_tftp_running, nullptr, true},
    {"QELOTFTPIsAlive", FailureShape::status, "", prepare_nothing,
     [](Scratch &) -> long { return QELOTFTPIsAlive(); }, describe_nothing, start_tftp},
    };
    return table;
}

}  // namespace qelo::sweep
