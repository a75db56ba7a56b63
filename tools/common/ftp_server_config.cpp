/*
 * Turns the stored FTP settings, the accounts, the groups, the shares and the TLS certificate into
 * three texts: a proftpd configuration, a user file and a group file. All the settings, accounts
 * and certificate data are gathered into one Inputs first, and the write_ functions then render it
 * piece by piece into a Text. The settings are read before the accounts and the certificate,
 * because the chroot switch and the service mask decide how those are read. A step that fails
 * returns false, or an empty text, with the reason in error. Printing and writing share this path;
 * writing may also make a certificate, and puts files on disk only once all three texts exist.
 */
#include "ftp_server_config.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "account_files.h"
#include "command_support.h"
#include "failure.h"
#include "ftp_confinement.h"
#include "ftp_tls.h"
#include "qeloftp.h"
#include "qelosdk.h"
#include "fixed_paths.h"
#include "root_file.h"
#include "root_path.h"
#include "served_directory.h"
#include "server_files.h"
#include "unique_fd.h"
#include "values.h"

namespace qeloctl {
namespace {

// ------------------------------------------------------------ platform records

std::vector<std::string> items_of(TORVSzList *list)
{
    std::vector<std::string> items;
    // A null list gives no names and a null item is skipped. The texts are copied, so the result
    // outlives the platform list.
    for (int i = 0; list && i < list->nItem; ++i)
        if (const char *item = TORVCSzListGet(list, i))
            items.emplace_back(item);
    return items;
}

// The share names that `fill` appends to a new platform list; false with
// `error` when the list cannot be made or filled.
template <class Fill>
bool share_names(std::string_view function, Fill &&fill, std::vector<std::string> &names, std::string &error)
{
    PlatformList list(TORVCSzListAlloc(64));
    if (!list) {
        error = "cannot allocate a list: out of memory";
        return false;
    }
    // A nonzero result is a failure, reported under the library function's name. A fill whose
    // library call returns something else on success has to turn that into 0 itself, as
    // read_shares does for QELOShareEnum.
    if (grow_list(list, fill) != 0) {
        error = library_failure_message(function);
        return false;
    }
    // Replaces whatever names held, and only on success: after a failure the caller's vector is as
    // it was.
    names = items_of(list.get());
    return true;
}

// ------------------------------------------------------------ the settings

struct Share {
    std::string name;
    std::string path;
};

struct Settings {
    // The raw record stays beside the values checked or derived from it, because the writers read
    // the service mask, the rates and the other switches straight from it.
    QELOFTPConf record{};
    // Parsed from the record's text field szPort; read_settings fails when that text is no port
    // number.
    int port = 0;
    int timeout = 0;
    bool ascii = false;
    bool umask = false;
    bool use_utf8 = false;
    bool fips = false;
    // The range to write, after a stored 0 and 0 has been replaced by the platform's default.
    QELOFTPPasvPortRange passive{};
    // True when the stored range was 0 and 0. It only decides whether write_limits explains where
    // the ports come from.
    bool default_passive = false;
    // Zero or less means that the platform gives no count, and no overall limit is written.
    int max_connections = 0;
    std::vector<std::string> offered;  // the shares FTP may offer
    std::vector<Share> withheld;       // the shares it may not
};

// A single option's getter: nonzero on, 0 off, -1 failure.
bool read_switch(int (*getter)(), std::string_view function, bool &on, std::string &error)
{
    const int value = getter();
    if (value < 0) {
        error = library_failure_message(function);
        return false;
    }
    on = value != 0;
    return true;
}

// Settles the range to write: a stored 0-0 is replaced by the platform's default, everything else
// is taken as stored. Needs settings.record to be filled already.
bool read_passive_range(Settings &settings, std::string &error)
{
    settings.passive = {settings.record.iLowPort, settings.record.iHighPort};
    settings.default_passive = settings.passive.iLow == 0 && settings.passive.iHigh == 0;
    if (settings.default_passive && QELOFTPDefaultPassivePortGet(&settings.passive) != 0) {
        error = library_failure_message("QELOFTPDefaultPassivePortGet");
        return false;
    }
    const auto [low, high] = settings.passive;
    // Checked after the default is filled in, so both sources meet the same rule. 50000-50000
    // passes as a range of one port; 0-5000 is not the default, since only one end is 0, and fails
    // on its low end; 50100-50000 fails because the ends are reversed.
    if (low < 1 || high > 65535 || low > high) {
        error = "the passive port range " + std::to_string(low) + "-" + std::to_string(high) +
                " cannot be given to the FTP server";
        return false;
    }
    return true;
}

// Splits the shares in two: those QELOFTPShareEnum lists are offered, and every other one from
// QELOShareEnum is withheld. With a offered and a and b existing, withheld is b alone. A single
// failed look-up fails the whole reading, so that no share is dropped and left without its denial
// in the configuration.
bool read_shares(Settings &settings, std::string &error)
{
    std::vector<std::string> all;
    // Only a negative result of QELOShareEnum is a failure here. The other results are folded into
    // 0, since share_names would take a positive one for an error.
    if (!share_names("QELOFTPShareEnum", [](TORVSzList **list) { return QELOFTPShareEnum(list, 0); },
                     settings.offered, error) ||
        !share_names("QELOShareEnum", [](TORVSzList **list) { return QELOShareEnum(list, 0) < 0 ? -1 : 0; }, all,
                     error))
        return false;
    for (const std::string &name : all) {
        if (std::find(settings.offered.begin(), settings.offered.end(), name) != settings.offered.end())
            continue;
        QELOShare *found = nullptr;
        const int result = QELOShareGet(name.c_str(), &found);
        const ShareRecord share(found);
        if (result < 0) {
            error = "cannot look up the share " + name + ": " + library_failure_message("QELOShareGet");
            return false;
        }
        // A record without a path is kept with an empty one. write_shares then fails on it by
        // name, instead of the share going unmentioned.
        settings.withheld.push_back({name, share->pszPath ? share->pszPath : ""});
    }
    return true;
}

bool read_settings(Settings &settings, std::string &error)
{
    // The record comes first: the port, the passive range and later the chroot switch and the
    // service mask are all taken from it.
    if (QELOFTPConfGet(&settings.record) != 0) {
        error = library_failure_message("QELOFTPConfGet");
        return false;
    }
    const std::optional<int> port = port_number(settings.record.szPort);
    if (!port) {
        error = std::string("the stored FTP port \"") + settings.record.szPort + "\" is not a port number";
        return false;
    }
    settings.port = *port;
    settings.timeout = QELOFTPTimeOutGet();
    // Only a negative value is a failure. A stored 0 goes through to TimeoutIdle, where proftpd
    // takes it as no idle timeout.
    if (settings.timeout < 0) {
        error = library_failure_message("QELOFTPTimeOutGet");
        return false;
    }
    settings.max_connections = TORVCMaxConnectionGet();
    // The chain stops at the first failure, so error holds the message of the step that failed.
    // The passive range and the shares come last.
    return read_switch(QELOFTPASCIIEnabledGet, "QELOFTPASCIIEnabledGet", settings.ascii, error) &&
           read_switch(QELOFTPUmaskEnabledGet, "QELOFTPUmaskEnabledGet", settings.umask, error) &&
           read_switch(QELOFTPUseUTF8Get, "QELOFTPUseUTF8Get", settings.use_utf8, error) &&
           read_switch(QELOFTPFIPSEnabledGet, "QELOFTPFIPSEnabledGet", settings.fips, error) &&
           read_passive_range(settings, error) && read_shares(settings, error);
}

// ------------------------------------------------------------ the account files

struct Account {
    std::string name;
    uint32_t uid;
    uint32_t gid;
    std::string home;
    std::string shell;
};

struct Group {
    std::string name;
    // Kept as text: it is written to the group file unchanged, and group_name_of compares it with
    // an account's gid turned into text the same way.
    std::string gid;
    std::string members;
};

// Where each user of `files` is confined, in their order.
bool confine_all(bool user_chroot, const AccountFiles &files, std::vector<Confinement> &confinements,
                 std::string &error)
{
    // The chroot rules are loaded only when user chroot is on. With it off the resolver is still
    // asked about each user, so that there is one confinement per user in either case.
    ConfinementResolver resolver;
    if (user_chroot && !resolver.load(files, error))
        return false;
    // Slot i belongs to user i of the files. read_accounts builds its accounts in the same order
    // and serve_accounts pairs the two by index, so a user skipped or reordered in one place would
    // give an account another one's directory.
    confinements.resize(files.users().size());
    for (std::size_t i = 0; i < confinements.size(); ++i)
        if (!resolver.confinement(user_chroot, files.users()[i], confinements[i], error))
            return false;
    return true;
}

// The accounts and groups the platform's look-ups find, in its order, and
// where each account is confined under `user_chroot`: all of them resolved
// from one listing of the rule file.
bool read_accounts(bool user_chroot, std::vector<Account> &accounts, std::vector<Group> &groups,
                   std::vector<Confinement> &confinements, std::string &error)
{
    const AccountFiles files;
    // An account file that could not be read fails the generation; going on would write a user
    // file with accounts missing from it.
    if (!files.unread().empty()) {
        error = files.unread();
        return false;
    }
    if (!confine_all(user_chroot, files, confinements, error))
        return false;
    // The fields are copied into strings because files ends with this function. No user is left
    // out here, not even one that is refused, which keeps accounts in step with confinements.
    accounts.reserve(files.users().size());
    for (const UserEntry &user : files.users())
        accounts.push_back(
            {std::string(user.name), user.uid, user.gid, std::string(user.home), std::string(user.shell)});
    for (const GroupEntry &group : files.groups())
        groups.push_back({std::string(group.name), std::to_string(group.gid), std::string(group.members)});
    return true;
}

// ------------------------------------------------------------ what is served

struct Served {
    Account account;
    // For an account that may log in, this directory is what the user file gives as its home.
    // Under a chroot rule it can differ from account.home.
    Confinement where;
};

// A directory can be an account's home field only without the user file's
// separator and without line breaks, which would start a line of their own.
Confinement usable_in_user_file(Confinement where)
{
    const std::string_view directory = where.directory;
    // An account refused earlier keeps its first reason. Otherwise a directory such as /data:old
    // is refused: in the user file the server would read /data as the home and old as the shell.
    if (where.kind != Confinement::kRefused &&
        (directory.find(':') != std::string_view::npos || has_control_character(directory)))
        return {Confinement::kRefused, {}, "its directory holds a ':' or a control character"};
    return where;
}

// Joins each account with its final directory. The two vectors run in parallel, so confinements
// must hold an entry for every account; both are taken by value and emptied into served.
void serve_accounts(const ShareRoots &shares, std::vector<Account> accounts, std::vector<Confinement> confinements,
                    std::vector<Served> &served)
{
    served.reserve(accounts.size());
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        Confinement &where = confinements[i];
        // An account that is not confined still needs a home in the user file. Its own home takes
        // the empty place and goes through the same two checks as a confinement directory.
        if (where.kind == Confinement::kNotConfined)
            where.directory = accounts[i].home;
        // The character check comes after as_served because it has to judge the directory in the
        // form that is written.
        served.push_back({std::move(accounts[i]), usable_in_user_file(as_served(shares, std::move(where)))});
    }
}

// Everything the three texts are made from. read_inputs fills all but the certificate,
// read_certificate adds that, and from then on the writers only read it.
struct Inputs {
    Settings settings;
    ShareRoots shares;
    std::vector<Served> served;
    std::vector<Group> groups;
    std::optional<TlsCertificate> certificate;  // when TLS is on and the root holds one
};

bool tls_on(const Settings &settings) { return (settings.record.iServiceMask & kFtpdSslBit) != 0; }

// The certificate the server is given, when TLS is on: made first when
// `make` and the root holds none.  An unusable one fails the generation.
bool read_certificate(Inputs &inputs, bool make, std::string &error)
{
    // With TLS off nothing is looked up or made, even when make is set, and certificate stays
    // empty.
    if (!tls_on(inputs.settings))
        return true;
    bool made = false;
    if (make && !ensure_tls_certificate(made, error))
        return false;
    TlsCertificate certificate;
    switch (read_tls_certificate(certificate, error)) {
    case TlsRead::kAbsent:
        // Having no certificate is not an error: when a configuration is only printed, none has
        // been made yet. write_tls then says so in a comment and names the elliptic-curve
        // directives.
        return true;
    case TlsRead::kUnusable:
        return false;
    case TlsRead::kRead:
        break;
    }
    inputs.certificate = std::move(certificate);
    return true;
}

bool read_inputs(Inputs &inputs, std::string &error)
{
    std::vector<Account> accounts;
    std::vector<Confinement> confinements;
    // The order matters: read_accounts needs the chroot switch from the settings, and
    // serve_accounts below needs the share roots.
    if (!read_settings(inputs.settings, error) || !inputs.shares.read(error) ||
        !read_accounts(inputs.settings.record.blUserChroot != 0, accounts, inputs.groups, confinements, error))
        return false;
    serve_accounts(inputs.shares, std::move(accounts), std::move(confinements), inputs.served);
    return true;
}

// ------------------------------------------------------------ the configuration text


const char *on_off(bool on) { return on ? "on" : "off"; }

std::string file_in(std::string_view directory, std::string_view name)
{
    return std::string(directory) + "/" + std::string(name);
}

bool write_server(Text &out, const Settings &settings, std::string_view directory, std::string &error)
{
    // The directory is tested before a line is written. write_accounts later puts the same
    // directory between quotes without a test of its own and relies on this one having passed.
    const auto dir = as_argument(directory);
    if (!dir) {
        error = "the directory " + printable(directory) + " cannot be named in the configuration";
        return false;
    }
    // Takes off the quotes at both ends of the argument, so that a file name can be added inside
    // the pair: "/run/ftpd" becomes "/run/ftpd/proftpd.pid". This holds only as long as
    // as_argument returns its text quoted; without quotes the cut would eat the path itself.
    const std::string inner = dir->substr(1, dir->size() - 2);
    out.comment("The server: the loopback address only, in the foreground (proftpd -n), its files beside");
    out.comment("this configuration.");
    out.line("ServerType standalone");
    out.line("ServerName \"qelo ftpd\"");
    out.line("DefaultAddress 127.0.0.1");
    // DefaultAddress alone does not settle where proftpd listens: by default it opens one socket
    // per port on all addresses. With SocketBindTight on, the socket is bound to the loopback
    // address itself.
    out.line("SocketBindTight on");
    out.line("Port " + std::to_string(settings.port));
    out.line("UseIPv6 off");
    out.line("UseReverseDNS off");
    out.line("PidFile \"" + inner + "/proftpd.pid\"");
    out.line("ScoreboardFile \"" + inner + "/proftpd.scoreboard\"");
    out.line("DelayTable \"" + inner + "/proftpd.delay\"");
    out.line("ControlsEngine off");
    out.line("WtmpLog off");
    out.line();
    return true;
}

// What a client sees: with UTF-8 support, FEAT announces UTF8 and OPTS UTF8
// ON is taken (the option utf8 keeps names in UTF-8 whatever the client
// asks; PreferServerEncoding alone would take UTF8 out of FEAT, the UTF-8
// pair keeps it there); without it, neither LANG nor UTF8 is announced and
// OPTS UTF8 is refused.
void write_encoding(Text &out, bool support_utf8, bool use_utf8)
{
    // Support is tested first and outranks the option utf8: with support off, use_utf8 has no
    // effect whatever its value.
    if (!support_utf8) {
        out.line("LangEngine off");
        out.line("<Limit OPTS_UTF8>");
        out.line("  DenyAll");
        out.line("</Limit>");
    } else if (use_utf8) {
        out.line("UseEncoding UTF-8 UTF-8");
        out.line("LangOptions PreferServerEncoding");
    } else {
        out.line("UseEncoding on");
    }
}

void write_limits(Text &out, const Settings &settings)
{
    const auto &r = settings.record;
    out.comment("Connections and transfers.");
    if (settings.default_passive)
        out.comment("The stored passive ports are 0 and 0: the default range for the platform's connection count.");
    out.line("PassivePorts " + std::to_string(settings.passive.iLow) + " " + std::to_string(settings.passive.iHigh));
    // MaxInstances bounds the session processes, logged in or not, while MaxClients bounds the
    // clients that have logged in. Both get the same count.
    if (settings.max_connections > 0) {
        out.line("MaxInstances " + std::to_string(settings.max_connections));
        out.line("MaxClients " + std::to_string(settings.max_connections));
    } else {
        out.comment("The platform gives no connection count: no overall connection limit.");
    }
    // Zero or less means no limit, here and for the two rates below: a comment then takes the
    // directive's place, so the file still shows what was stored. A stored 5 gives
    // MaxClientsPerHost 5.
    if (r.iMaxConnPerIP > 0)
        out.line("MaxClientsPerHost " + std::to_string(r.iMaxConnPerIP));
    else
        out.comment("No limit of connections per client address.");
    out.line("TimeoutIdle " + std::to_string(settings.timeout));
    // Rates are stored in KB/s, the unit of TransferRate.
    if (r.iMaxUploadRate > 0)
        out.line("TransferRate APPE,STOR,STOU " + std::to_string(r.iMaxUploadRate));
    else
        out.comment("No upload rate limit.");
    if (r.iMaxDownloadRate > 0)
        out.line("TransferRate RETR " + std::to_string(r.iMaxDownloadRate));
    else
        out.comment("No download rate limit.");
    // The first mask is for files, the second for directories. With 022 a new file gets 0644 and a
    // new directory 0755; with 000 they get 0666 and 0777.
    out.line(settings.umask ? "Umask 022 022" : "Umask 000 000");
    if (settings.ascii) {
        out.line("DefaultTransferMode ascii");
    } else {
        // A binary default does not keep a client from asking for ASCII with TYPE A. IgnoreASCII
        // makes the server accept the command and still transfer the bytes unchanged.
        out.line("DefaultTransferMode binary");
        out.line("TransferOptions IgnoreASCII");
    }
    write_encoding(out, r.blSupportUTF8 != 0, settings.use_utf8);
    // Server-to-server transfers need data connections to an address other than the client's own,
    // which proftpd refuses unless this is on.
    out.line(std::string("AllowForeignAddress ") + on_off(r.blEnableFXP != 0));
    if (r.blXferLog)
        out.line("TransferLog \"" + qelo::root_path(qelo::kFtpTransferLog) + "\"");
    else
        out.line("TransferLog NONE");
    out.line();
}

void write_inexpressible(Text &out, const Settings &settings)
{
    const auto &r = settings.record;
    // These are comments only, so the stored values change nothing in how the server behaves. They
    // do change the text, and with it the identity that add_identity computes.
    out.comment("What this server cannot express:");
    out.comment(std::string("- flow control (") + on_off(r.blFlowControl != 0) + "): proftpd has no such setting.");
    out.comment(std::string("- external address in passive replies (") + on_off(r.blTransExtIP != 0) +
                "): the server serves the loopback address only.");
    out.comment("- anonymous login without chroot: anonymous sessions are always confined to the anonymous root.");
    out.line();
}

// FIPS mode: TLS 1.2 suites with ECDHE or DHE key exchange and AES-GCM, and
// the AES-GCM suites of TLS 1.3; no ChaCha20, no CBC, no RC4 or 3DES.
constexpr std::string_view kFipsCipherSuites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256";
// TLS 1.3 suites name neither key exchange nor certificate type, and OpenSSL configures them apart
// from the older ones. They therefore get a list of their own, written in a second directive under
// the word TLSv1.3.
constexpr std::string_view kFipsTls13CipherSuites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";

// The TLS of the service ftpd-ssl: explicit (AUTH TLS) on the FTP port,
// required when ftpd (plain FTP) is off, offered when both are on.
void write_tls(Text &out, const Inputs &inputs)
{
    const Settings &settings = inputs.settings;
    // With TLS off no TLS directive is written at all, so the configuration does not name a
    // certificate file that may not exist.
    if (!tls_on(settings)) {
        out.comment("TLS: off (the service ftpd-ssl is disabled): plain FTP only, AUTH TLS is not offered.");
        out.line();
        return;
    }
    // A service mask of 2 is ftpd-ssl alone and gives TLSRequired on; 3 is both services and gives
    // TLSRequired off.
    const bool required = (settings.record.iServiceMask & kFtpdBit) == 0;
    if (required)
        out.comment("TLS: required on the control and the data channel (ftpd-ssl enabled, ftpd disabled).");
    else
        out.comment("TLS: offered, not required (ftpd and ftpd-ssl enabled): AUTH TLS on the FTP port.");
    // The module may be built into the server or be a shared one. It is loaded only when it is not
    // there yet.
    out.line("<IfModule !mod_tls.c>");
    out.line("  LoadModule mod_tls.c");
    out.line("</IfModule>");
    out.line("TLSEngine on");
    out.line(std::string("TLSRequired ") + on_off(required));
    out.line("TLSProtocol TLSv1.2 TLSv1.3");
    if (settings.fips) {
        out.comment("FIPS mode: on: FIPS-approved cipher suites only (ECDHE or DHE key exchange, AES-GCM).");
        out.line("TLSCipherSuite " + std::string(kFipsCipherSuites));
        out.line("TLSCipherSuite TLSv1.3 " + std::string(kFipsTls13CipherSuites));
        out.line("TLSServerCipherPreference on");
    } else {
        out.comment("FIPS mode: off: the distribution's cipher suites, TLS 1.2 at least.");
    }
    // The key and the certificate share one file; the directive names the
    // key's type, which the certificate the root will be given has when it
    // holds none yet.
    const bool rsa = inputs.certificate && inputs.certificate->key_type == TlsKeyType::kRsa;
    const std::string file = "\"" + qelo::root_path(qelo::kFtpTlsFile) + "\"";
    // An RSA key gives TLSRSACertificateFile and TLSRSACertificateKeyFile. Every other case, a
    // certificate still to be made included, gives the TLSEC pair.
    const std::string directive = rsa ? "TLSRSACertificate" : "TLSECCertificate";
    out.line(directive + "File " + file);
    out.line(directive + "KeyFile " + file);
    // The file's path stays the same when a certificate is replaced, but the fingerprint in this
    // comment does not. A new certificate thus changes the text and the identity in the greeting.
    if (inputs.certificate)
        out.comment("Certificate: " + inputs.certificate->subject + ", " + inputs.certificate->key + ", valid until " +
                    tls_time_text(inputs.certificate->not_after) + ", SHA-256 " + inputs.certificate->fingerprint);
    else
        out.comment("Certificate: none yet; the first start makes a self-signed one.");
    out.line();
}

// Offered shares are listed in comments only and need no directive; each withheld one gets a block
// that denies its directory. On failure the text written so far is dropped by configuration_text.
bool write_shares(Text &out, const Settings &settings, std::string &error)
{
    out.comment("Shares FTP may offer:" + std::string(settings.offered.empty() ? " none." : ""));
    for (const std::string &name : settings.offered)
        out.comment("- " + name);
    for (const Share &share : settings.withheld) {
        const auto path = as_argument(share.path);
        // A path that is empty or cannot be written fails the whole configuration. Leaving out
        // just this block would leave the share without its denial.
        if (share.path.empty() || !path) {
            error = "the path of the share " + printable(share.name) + " cannot be named in the configuration";
            return false;
        }
        out.comment("Share " + share.name + ": not offered over FTP.");
        out.line("<Directory " + *path + ">");
        out.line("  <Limit ALL>");
        out.line("    DenyAll");
        out.line("  </Limit>");
        out.line("</Directory>");
    }
    out.line();
    return true;
}

// The server cannot refuse only the setuid, setgid and sticky bits of a
// mode, nor only the directory a session is confined to: the commands that
// change modes are refused whole.
void write_mode_changes(Text &out)
{
    out.comment("Mode changes: SITE CHMOD and MFF (which sets modes too) are refused, since the server cannot");
    out.comment("refuse only the setuid, setgid and sticky bits, nor only the directory a session is confined to.");
    // The anonymous section has its own list, kAnonymousWrites, which names both commands again; a
    // change here does not reach it.
    out.line("<Limit SITE_CHMOD MFF>");
    out.line("  DenyAll");
    out.line("</Limit>");
    out.line();
}

// Gives the first account of that name, or null. The pointer goes into served and holds only while
// that vector is unchanged.
const Served *served_named(const std::vector<Served> &served, std::string_view name)
{
    for (const Served &account : served)
        if (account.account.name == name)
            return &account;
    return nullptr;
}

// Gives the first group with that gid when several share it. An empty result means none was found,
// which is how anonymous_obstacle reads it.
std::string group_name_of(const std::vector<Group> &groups, std::string_view gid)
{
    for (const Group &group : groups)
        if (group.gid == gid)
            return group.name;
    return {};
}

// Every command of the server's modules that changes a file or a directory:
// stores, appends, deletes, directories made and removed, renames (refused
// at their first half), modes and groups (SITE CHMOD, SITE CHGRP, MFF) and
// modification times (MFMT).
constexpr std::string_view kAnonymousWrites =
    "APPE DELE MFF MFMT MKD RMD RNFR RNTO SITE_CHGRP SITE_CHMOD STOR STOU XMKD XRMD";

// Why anonymous logins cannot be served as stored, or empty when they can
// (with the group of the account ftp and the directory the anonymous root
// is served from).
std::string anonymous_obstacle(const Inputs &inputs, std::string &group, std::string &served_root)
{
    // The tests go from the account to its group, then to the root, then to whether both can be
    // written. Only when the result is empty are group and served_root both set and fit for the
    // configuration; after an obstacle either may be unset or half checked.
    const Served *ftp = served_named(inputs.served, "ftp");
    if (!ftp)
        return "there is no account ftp";
    group = group_name_of(inputs.groups, std::to_string(ftp->account.gid));
    if (group.empty())
        return "the primary group of the account ftp is no group";
    const std::string_view root = inputs.settings.record.szAnonymousRoot;
    if (root.empty() || root.front() != '/')
        return "the anonymous root is not an absolute path";
    std::string reason;
    if (!inputs.shares.served(root, served_root, reason))
        return "the anonymous root is not safe to confine to: " + reason;
    // The path tested is the one shares.served gave back, not the stored root, because that is the
    // one written into the section.
    if (!as_argument(served_root))
        return "the anonymous root holds what the server would not take literally (a quote, a backslash, '%', a "
               "wildcard, a leading '~' or a control character)";
    if (!as_quoted(group))
        return "the name of the primary group of the account ftp holds what the server would not take literally";
    return {};
}

void write_anonymous(Text &out, const Inputs &inputs)
{
    const auto &r = inputs.settings.record;
    if (!r.blAnonymousLogin) {
        out.comment("Anonymous login: off (no anonymous section).");
        out.line();
        return;
    }
    std::string group;
    std::string root;
    // An obstacle does not fail the generation, unlike a share that cannot be named: the server
    // runs without an anonymous section, and the reason stands in the file for whoever reads it.
    if (const std::string obstacle = anonymous_obstacle(inputs, group, root); !obstacle.empty()) {
        out.comment("Anonymous login: on, but refused: " + obstacle + ".");
        out.line();
        return;
    }
    if (!r.blAnonymousChroot)
        out.comment("Anonymous chroot is off, which this server cannot express: confined to the anonymous root.");
    out.comment("Anonymous login: on, as the account ftp, confined to the anonymous root.  The settings have");
    out.comment("no anonymous writes: every command that writes is refused (550); reading and listing stay.");
    // Both values can be taken without a check here and below, because anonymous_obstacle has
    // already tried as_argument on the root and as_quoted on the group. Dropping either test there
    // would break this.
    out.line("<Anonymous " + *as_argument(root) + ">");
    out.line("  User ftp");
    out.line("  Group " + *as_quoted(group));
    out.line("  UserAlias anonymous ftp");
    out.line("  AnonRequirePassword off");
    out.line("  RequireValidShell off");
    out.line("  <Limit " + std::string(kAnonymousWrites) + ">");
    out.line("    DenyAll");
    out.line("  </Limit>");
    out.line("</Anonymous>");
    out.line();
}

void write_accounts(Text &out, const Inputs &inputs, std::string_view directory)
{
    const bool chroot = inputs.settings.record.blUserChroot != 0;
    out.comment("Accounts: the appliance root's own, from the user and group files beside this configuration");
    out.comment("(made from its passwd, group, domain and shadow files); no other way of logging in.");
    out.line("AuthOrder mod_auth_file.c");
    out.line("AuthUserFile \"" + file_in(directory, kFtpUserFile) + "\"");
    out.line("AuthGroupFile \"" + file_in(directory, kFtpGroupFile) + "\"");
    out.line("RequireValidShell off");
    out.comment("Accounts with uid 0 cannot log in.");
    out.line("RootLogin off");
    out.comment("Every directory a session is confined to is written as the real path it resolves to: a symbolic");
    out.comment("link on that path at login was made since, and refuses the login.");
    out.line("AllowChrootSymlinks off");
    if (chroot) {
        out.comment("User chroot: on.  Each account's home in the user file is the directory it is confined to:");
        out.comment("the directory of the chroot rule that applies, else its home directory (the safe default).");
        // proftpd replaces ~ with the home of the account logging in, so one line confines
        // everybody to a directory of their own. The directories themselves are in the user file,
        // which is why both files have to come from the same Inputs.
        out.line("DefaultRoot ~");
    } else {
        out.comment("User chroot: off.  Nobody is confined; each account's home is its home directory.");
    }
    // These lines only inform. What keeps a refused account out is that user_file_text leaves it
    // out of the user file. Refused accounts are named with chroot on or off, the others only with
    // it on.
    for (const Served &account : inputs.served) {
        const Confinement &where = account.where;
        if (where.kind == Confinement::kRefused)
            out.comment(account.account.name + ": cannot log in: " + where.reason + ".");
        else if (chroot)
            out.comment(account.account.name + ": " + where.directory +
                        (where.kind == Confinement::kRuleDirectory ? " (chroot rule)" : " (home directory, no rule)"));
    }
}

// An empty result means failure, with the reason in error. It cannot be mistaken for a success,
// since the opening comment is in every finished text.
std::string configuration_text(const Inputs &inputs, std::string_view directory, std::string &error)
{
    Text out;
    out.comment("proftpd configuration of the ftpd service, written by qeloftpctl ftp server-config from the");
    out.comment("stored FTP settings; rewritten at every start of the service and by ftp reload.");
    out.line();
    // With no service enabled the full text is still made, with this note at its head, so it can
    // be printed. ftp_server_config_write is what refuses to put it on disk.
    if (inputs.settings.record.iServiceMask == 0) {
        out.comment(kNoFtpService);
        out.line();
    }
    // Comes first among the writers because it also tests the directory that write_accounts uses
    // at the end.
    if (!write_server(out, inputs.settings, directory, error))
        return {};
    write_limits(out, inputs.settings);
    write_tls(out, inputs);
    write_inexpressible(out, inputs.settings);
    if (!write_shares(out, inputs.settings, error))
        return {};
    write_mode_changes(out);
    write_anonymous(out, inputs);
    write_accounts(out, inputs, directory);
    return out.take();
}

// Ends the configuration with an identity of all that comes before it, which
// the server puts in its greeting: ftp reload knows the server runs with a
// new configuration when new connections are greeted with its identity.
void add_identity(std::string &configuration)
{
    // The digest is taken before its own lines are added, and the first 16 hex digits are kept.
    // Call this last and once: text added later would not be covered, and a second call would add
    // a second ServerIdent. The user and group files are not part of the digest, so a changed
    // password alone leaves the identity as it was.
    const std::string identity = "qelo ftpd " + sha256_hex(configuration).substr(0, 16);
    configuration += "\n# The greeting names this configuration (a digest of all above), which tells a reload done.\n";
    configuration += "ServerIdent on \"" + identity + "\"\n";
}

// name:hash:uid:gid:gecos:home:shell, one line per account that may log in.
bool user_file_text(const Inputs &inputs, std::string &text, std::string &error)
{
    // Lines are added to text without clearing it, so it must come in empty. The hashes are read
    // first: when that fails nothing has been added.
    PasswordHashes hashes;
    if (!hashes.read(error))
        return false;
    for (const Served &served : inputs.served) {
        // With mod_auth_file as the only source of logins, an account missing from this file is
        // unknown to the server. This is where a refusal takes effect.
        if (served.where.kind == Confinement::kRefused)
            continue;
        const Account &a = served.account;
        // An empty field would let any password in, a locked one is no
        // password: both are written as "*", which no password matches.
        const std::string_view stored = hashes.of(a.name).value_or("");
        // An account for which no hash is found arrives here as an empty text and goes the same
        // way as an empty field.
        const std::string hash(is_usable_hash(stored) ? stored : "*");
        // The platform takes the rest of a passwd line for the shell, ':'s
        // included; the server checks no shell, and a ':' would add a field.
        const std::string_view shell = a.shell.find(':') == std::string::npos ? a.shell : std::string_view();
        // An account ann with uid 1001 and gid 100 gives ann:HASH:1001:100::/home/ann:/bin/sh. The
        // double colon is the empty gecos field, and the home is the directory settled in
        // serve_accounts.
        text.append(a.name).append(":").append(hash).append(":").append(std::to_string(a.uid)).append(":");
        text.append(std::to_string(a.gid)).append("::").append(served.where.directory).append(":").append(shell);
        text.append("\n");
    }
    return true;
}

std::string group_file_text(const Inputs &inputs)
{
    // Every group is written, in the order of the account files, as in staff:x:50:ann,bob. The x
    // stands in the password field, and the members go out as they were read.
    std::string text;
    for (const Group &group : inputs.groups)
        text += group.name + ":x:" + group.gid + ":" + group.members + "\n";
    return text;
}

// ------------------------------------------------------------ writing

std::string directory_or_default(std::string_view directory)
{
    return directory.empty() ? ftp_server_directory() : std::string(directory);
}

}  // namespace

std::string ftp_server_directory() { return qelo::root_path(qelo::kFtpServerDirectory); }

bool ftp_server_files(std::string_view directory, bool make_certificate, FtpServerFiles &files, std::string &error)
{
    const std::string dir = directory_or_default(directory);
    Inputs inputs;
    // A certificate is made only after the settings and accounts have been read, so a failure
    // there leaves none behind.
    if (!read_inputs(inputs, error) || !read_certificate(inputs, make_certificate, error))
        return false;
    files.configuration = configuration_text(inputs, dir, error);
    // On failure files may be partly filled and must not be used. The hashes are read only once
    // the configuration has succeeded.
    if (files.configuration.empty() || !user_file_text(inputs, files.users, error))
        return false;
    // Has to come after the test for an empty text: the lines it adds would make a failed
    // configuration look like a finished one.
    add_identity(files.configuration);
    files.groups = group_file_text(inputs);
    files.service_mask = inputs.settings.record.iServiceMask;
    return true;
}

// Moves the texts out, so files is spent afterwards. The service mask is not carried over; a
// caller that needs it reads it first, as ftp_server_config_write does.
std::vector<ServerFile> ftp_server_file_list(FtpServerFiles &&files)
{
    std::vector<ServerFile> list;
    list.push_back({"users", kFtpUserFile, std::move(files.users), 0600});
    list.push_back({"groups", kFtpGroupFile, std::move(files.groups), 0644});
    list.push_back({"configuration", kFtpConfigurationFile, std::move(files.configuration), 0644});
    return list;
}

Outcome ftp_server_config(std::string_view directory)
{
    FtpServerFiles files;
    std::string error;
    // With false no certificate is made, so printing changes nothing in the root. The user file is
    // built along with the rest, so unreadable password hashes fail the printing too, although
    // they are not shown.
    if (!ftp_server_files(directory, false, files, error))
        return failed_with(error);
    return printed_configuration(std::move(files.configuration), error);
}

Outcome ftp_server_config_write(std::string_view directory)
{
    // Settled here, not only inside ftp_server_files, because making the directory and writing the
    // files need the real path as well.
    const std::string dir = directory_or_default(directory);
    FtpServerFiles files;
    std::string error;
    // All three texts are complete before the disk is touched for them, so a setting or account
    // that cannot be read leaves the files of the last run in place.
    if (!ftp_server_files(dir, true, files, error))
        return failed_with(error);
    // Tested before the directory is made, so disabled services leave no directory or files. No
    // certificate has been made either: a mask of 0 has no TLS bit, and read_certificate stops at
    // once.
    if (files.service_mask == 0)
        return failed_with(std::string(kNoFtpService));
    if (!make_server_directory(dir, error))
        return failed_with(error);
    return write_server_files(dir, ftp_server_file_list(std::move(files)));
}

}  // namespace qeloctl
