// Hostile objects in place of each file the library and the platform read
// or write: a FIFO, a directory, a dangling symbolic link, a link to a file
// outside the root, a file the caller may not read, a file of another
// owner, and a full disk.  Every exported function that touches the file
// is run in a child under a watchdog, and judged against the same call on
// the sound file and on a missing one:
//
// - where the file cannot be used (FIFO, directory, unreadable) the call
//   fails with a code, or, for a call whose answer for a missing file is
//   sound, gives that answer; the object stays as it was;
// - a dangling link reads like a missing file; a writer of the file fails
//   and creates nothing, and the link stays;
// - through a link elsewhere the call gives what it gives on the sound
//   file; a writer updates the link's target and keeps the link;
// - a file of another owner gives the sound result and keeps its owner;
// - on a full disk a reader gives the sound result and a writer either
//   fails with the file as it was or succeeds as on the sound file;
//
// and no other file changes unless the call is one of its writers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "qelo_test.h"
#include "qeloftp.h"
#include "robust_support.h"

namespace {

using qelo::test::ChildReport;
using qelo::test::EntryState;
using qelo::test::TextList;
using qelo::test::TreeState;

constexpr char kSettings[] = "etc/qeloinfo.conf";
constexpr const char *kRules = qelo::test::kRuleFile;
constexpr char kServerFile[] = "etc/opentftp.ini";
constexpr char kTftpService[] = "usr/qelo/etc/services/tftp.conf";
constexpr char kTftpPid[] = "var/run/qelo/tftp.pid";
constexpr char kShares[] = "usr/qelo/etc/shares.conf";
constexpr char kPasswd[] = "etc/passwd";
constexpr char kGroup[] = "etc/group";
constexpr char kPlatform[] = "usr/qelo/etc/platform.conf";

constexpr uid_t kUnprivileged = 65534;
constexpr uid_t kForeignOwner = 12345;

// The sound appliance root every case starts from.
const std::pair<const char *, const char *> kSoundFiles[] = {
    {kSettings,
     "userHomeEnable=yes\nftpport=21\nftptimeout=600\nftp_enable_fips=yes\nftp_enable_ascii_mode=yes\n"
     "ftpanonymousroot=/share/Public\nftplowport=55536\nftphighport=55663\nftpUserChroot=yes\nsftpPort=22\n"
     "pxebootloader=pxelinux.0\npxeenable=yes\ntftpxferlog=no\n"},
    {kRules, "user:1000:/home\nuser:1001:/Projects/bob\ngroup:200:/Media\nuser:1500:/Public\n"},
    {kServerFile,
     "[LISTEN-ON]\n\n[HOME]\nqelo_tftproot=/share/Public\n\n[LOGGING]\nAll\n\n[ALLOWED-CLIENTS]\n"
     "qelo_allowclientrange=10.0.0.1-10.0.0.9\n\n[TFTP-OPTIONS]\nusername=root\nread=Y\noverwrite=N\nwrite=N\n"
     "qelolog=N\ntimeout=5\n\n"},
    {kTftpService, "enabled=yes\nexec=/usr/qelo/bin/absent-tftpd\n"},
    {kTftpPid, "2147483000\n"},
    {kShares,
     "[Public]\npath=/share/Public\n[Projects]\npath=/share/Projects\n[Media]\npath=/share/Media\n"
     "[homes]\npath=/share/homes\n"},
    {kPasswd,
     "alice:x:1000:100::/share/homes/alice:/bin/sh\nbob:x:1001:100::/share/homes/bob:/bin/sh\n"
     "carol:x:1002:100::/share/homes/carol:/bin/sh\n"},
    {kGroup, "everyone:x:100:alice,bob,carol\nmedia:x:200:carol\n"},
    {"usr/qelo/etc/domain/passwd", "erin:x:1500:100::/home/erin:/bin/sh\n"},
    {kPlatform, "max_connections=128\n"},
};

// ------------------------------------------------------------ the calls

// What a call gave: its result and what it delivered, as text.
std::string answer(int result, const std::string &delivered = "") {
    return std::to_string(result) + (delivered.empty() ? "" : " " + delivered);
}

std::string list_text(TORVSzList *list) {
    std::string text;
    for (int i = 0; list != nullptr && i < list->nItem; ++i)
        text += std::string(i == 0 ? "" : ",") + list->pszItem[i];
    return text;
}

std::string ftp_conf_get() {
    QELOFTPConf conf{};
    int result = QELOFTPConfGet(&conf);
    return answer(result, std::string(conf.szPort) + " " + conf.szAnonymousRoot + " " +
                              std::to_string(conf.iLowPort) + "-" + std::to_string(conf.iHighPort) + " " +
                              std::to_string(conf.blUserChroot));
}

std::string ftp_conf_set() {
    QELOFTPConf conf{};
    std::strcpy(conf.szPort, "2121");
    std::strcpy(conf.szAnonymousRoot, "/share/Media");
    conf.iLowPort = 56000;
    conf.iHighPort = 56100;
    return answer(QELOFTPConfSet(&conf));
}

std::string sftp_config_get() {
    QELOSFTPConfig config{};
    int result = QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config);
    std::string delivered = std::to_string(config.iPort) + " " + std::to_string(config.blUserChroot) + " " +
                            (config.pszAnonymousRoot != nullptr ? config.pszAnonymousRoot : "(null)");
    QELOSFTPConfigFree(&config);
    return answer(result, delivered);
}

std::string tftp_conf_get() {
    QELOTFTPConf conf{};
    int result = QELOTFTPConfGet(&conf);
    return answer(result, std::to_string(conf.blEnabled) + std::to_string(conf.blPXEEnable) +
                              std::to_string(conf.blWritePermission) + std::to_string(conf.blAllowAllClients) +
                              std::to_string(conf.blXferLog) + " " + conf.szTFTPRoot + " " +
                              conf.szPXEBootLoader + " " + conf.szClientRangeStart + "-" + conf.szClientRangeEnd +
                              " " + std::to_string(conf.iTimeout));
}

std::string tftp_conf_set() {
    QELOTFTPConf conf{};
    conf.blEnabled = 0;
    conf.blPXEEnable = 0;
    conf.blWritePermission = 1;
    conf.blXferLog = 1;
    conf.iTimeout = 9;
    std::strcpy(conf.szTFTPRoot, "/share/Media");
    std::strcpy(conf.szPXEBootLoader, "grub.efi");
    std::strcpy(conf.szClientRangeStart, "10.1.0.1");
    std::strcpy(conf.szClientRangeEnd, "10.1.0.9");
    return answer(QELOTFTPConfSet(&conf));
}

std::string rule_enum() {
    TextList rules;
    int result = QELOFTPChrootRuleEnum(rules.handle());
    return answer(result, list_text(rules.get()));
}

std::string rule_save() {
    TextList rules({"user:1002:/home", "group:100:/Public"});
    return answer(QELOFTPChrootRuleSave(rules.get()));
}

std::string chroot_path(const char *user) {
    char path[4096] = {};
    int home = -1;
    int result = QELOFTPChrootPathGet(user, path, sizeof path, &home);
    return answer(result, std::string(path) + " " + std::to_string(home));
}

std::string delete_ids() {
    TextList ids({"1001"});
    return answer(QELOFTPChrootRuleDeleteById(1, ids.get()));
}

std::string delete_names(int for_user, const char *name) {
    TextList names({name});
    return answer(QELOFTPChrootRuleDelete(for_user, names.get()));
}

std::string share_enum() {
    TextList shares;
    int result = QELOFTPShareEnum(shares.handle(), 0);
    return answer(result, list_text(shares.get()));
}

std::string pasv_range() {
    QELOFTPPasvPortRange range{};
    int result = QELOFTPDefaultPassivePortGet(&range);
    return answer(result, std::to_string(range.iLow) + "-" + std::to_string(range.iHigh));
}

struct Call {
    const char *name;
    std::string (*run)();
    std::vector<const char *> writes;  // the files it is meant to write
    // Its answer for a missing file is also sound when the file cannot be
    // used (a reader with a default, a stop of what does not run).
    bool missing_is_sound = false;
    bool may_remove = false;  // it may remove the file (a stale pid file)
    // The file it writes whole without reading it: one it may not read it
    // may still replace, keeping its mode.
    const char *replaces_unread = nullptr;
};

const Call kFtpConfGet{"QELOFTPConfGet", ftp_conf_get, {}};
const Call kFtpConfSet{"QELOFTPConfSet", ftp_conf_set, {kSettings}};
const Call kTimeoutGet{"QELOFTPTimeOutGet", [] { return answer(QELOFTPTimeOutGet()); }, {}, true};
const Call kTimeoutSet{"QELOFTPTimeOutSet", [] { return answer(QELOFTPTimeOutSet(900)); }, {kSettings}};
const Call kFipsGet{"QELOFTPFIPSEnabledGet", [] { return answer(QELOFTPFIPSEnabledGet()); }, {}};
const Call kAsciiGet{"QELOFTPASCIIEnabledGet", [] { return answer(QELOFTPASCIIEnabledGet()); }, {}, true};
const Call kSetKey{"TORVCINFOSetKeyValue", [] { return answer(TORVCINFOSetKeyValue("ftptimeout", "42")); },
                   {kSettings}};
const Call kSftpGet{"QELOSFTPConfigGet", sftp_config_get, {}};
const Call kTftpGet{"QELOTFTPConfGet", tftp_conf_get, {}};
// Reading the server file and the service file, the reader takes one it
// cannot use for a missing one: defaults, and a disabled service.
const Call kTftpGetDefaulting{"QELOTFTPConfGet", tftp_conf_get, {}, true};
const Call kTftpSet{"QELOTFTPConfSet", tftp_conf_set, {kSettings, kTftpService, kServerFile}, false, false, kServerFile};
const Call kRuleEnum{"QELOFTPChrootRuleEnum", rule_enum, {}};
const Call kRuleSave{"QELOFTPChrootRuleSave", rule_save, {kRules}};
const Call kPathAlice{"QELOFTPChrootPathGet alice", [] { return chroot_path("alice"); }, {}};
const Call kPathBob{"QELOFTPChrootPathGet bob", [] { return chroot_path("bob"); }, {}};
const Call kPathCarol{"QELOFTPChrootPathGet carol", [] { return chroot_path("carol"); }, {}};
const Call kDeleteIds{"QELOFTPChrootRuleDeleteById", delete_ids, {kRules}};
const Call kDeleteUser{"QELOFTPChrootRuleDelete user", [] { return delete_names(1, "bob"); }, {kRules}};
const Call kDeleteGroup{"QELOFTPChrootRuleDelete group", [] { return delete_names(0, "media"); }, {kRules}};
const Call kDomainSweep{"QELOFTPChrootDomainRuleDeleteAll", [] { return answer(QELOFTPChrootDomainRuleDeleteAll()); },
                        {kRules}};
const Call kHomeList{"QELOUISetFTPChrootList", [] { return answer(QELOUISetFTPChrootList("alice,bob")); }, {kRules}};
const Call kRunKeySet{"TORVServicecfgRunKeySet", [] { return answer(TORVServicecfgRunKeySet("tftp", 2)); },
                      {kTftpService}};
const Call kTftpStart{"QELOTFTPService start", [] { return answer(QELOTFTPService(QELOTFTP_START)); }, {kTftpPid}};
const Call kTftpStop{"QELOTFTPService stop", [] { return answer(QELOTFTPService(QELOTFTP_STOP)); }, {}, true, true};
const Call kTftpAlive{"QELOTFTPIsAlive", [] { return answer(QELOTFTPIsAlive()); }, {}, true};
const Call kShareEnum{"QELOFTPShareEnum", share_enum, {}};
const Call kPasvRange{"QELOFTPDefaultPassivePortGet", pasv_range, {}, true};

struct HostileFile {
    const char *rel;
    std::vector<Call> calls;
};

const HostileFile kFiles[] = {
    {kSettings,
     {kFtpConfGet, kTimeoutGet, kFipsGet, kAsciiGet, kSftpGet, kTftpGet, kFtpConfSet, kTimeoutSet, kSetKey, kTftpSet}},
    {kRules, {kRuleEnum, kPathAlice, kRuleSave, kDeleteIds, kDeleteUser, kDomainSweep, kHomeList}},
    {kServerFile, {kTftpGetDefaulting, kTftpSet}},
    {kTftpService, {kTftpGetDefaulting, kTftpStart, kTftpSet, kRunKeySet}},
    {kTftpPid, {kTftpAlive, kTftpStop}},
    {kShares, {kShareEnum, kPathBob}},
    {kPasswd, {kPathAlice, kDeleteUser, kDomainSweep, kHomeList}},
    {kGroup, {kPathCarol, kDeleteGroup, kDomainSweep}},
    {kPlatform, {kPasvRange}},
};

// ------------------------------------------------------------ the objects

enum class Kind { Fifo, Directory, DanglingLink, LinkElsewhere, Unreadable, ForeignOwner, FullDisk };

const char *kind_name(Kind kind) {
    switch (kind) {
    case Kind::Fifo: return "Fifo";
    case Kind::Directory: return "Directory";
    case Kind::DanglingLink: return "DanglingLink";
    case Kind::LinkElsewhere: return "LinkElsewhere";
    case Kind::Unreadable: return "Unreadable";
    case Kind::ForeignOwner: return "ForeignOwner";
    case Kind::FullDisk: return "FullDisk";
    }
    return "?";
}

struct HostileCase {
    const HostileFile *file;
    Kind kind;
};

std::string case_name(const HostileCase &c) {
    std::string name = c.file->rel;
    for (char &ch : name)
        if (ch == '/' || ch == '.')
            ch = '_';
    return name + "_" + kind_name(c.kind);
}

void PrintTo(const HostileCase &c, std::ostream *out) { *out << case_name(c); }

std::vector<HostileCase> all_cases() {
    std::vector<HostileCase> cases;
    for (const HostileFile &file : kFiles)
        for (Kind kind : {Kind::Fifo, Kind::Directory, Kind::DanglingLink, Kind::LinkElsewhere, Kind::Unreadable,
                          Kind::ForeignOwner, Kind::FullDisk})
            cases.push_back({&file, kind});
    return cases;
}

std::string parent_of(const std::string &path) { return path.substr(0, path.rfind('/')); }
std::string base_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

bool make_parents(const std::string &file) {
    for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1))
        if (::mkdir(file.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    return true;
}

bool put(const std::string &file, std::string_view content) {
    if (!make_parents(file))
        return false;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool whole = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && whole;
}

bool shell(const std::string &command) { return std::system(command.c_str()) == 0; }

// A call's outcome in one root.
struct Outcome {
    bool finished = false;
    std::string answer;  // result and what was delivered
    int result = 0;
    int code = 0;        // the platform error afterwards
    int log_lines = 0;   // lines the call logged
    TreeState before;
    TreeState after;
};

class HostileFileTest : public qelo::test::RootTest, public ::testing::WithParamInterface<HostileCase> {
protected:
    void TearDown() override {
        for (const std::string &mount : mounts_)
            ::umount2(mount.c_str(), MNT_DETACH);
        if (!outside_.empty())
            shell("rm -rf " + outside_);
        RootTest::TearDown();
    }

    Kind kind() const { return GetParam().kind; }
    const std::string &rel() const { return rel_; }

    // A fresh sound root under the test's root, for one run of one call.
    std::string sound_root(const std::string &name) {
        std::string top = path(name);
        for (const auto &[file, content] : kSoundFiles)
            EXPECT_TRUE(put(top + "/" + file, content)) << file;
        if (kind() == Kind::Unreadable) {
            ::chmod(root().c_str(), 0755);
            EXPECT_TRUE(shell("chown -R " + std::to_string(kUnprivileged) + ":" + std::to_string(kUnprivileged) +
                              " " + top));
        }
        return top;
    }

    // Puts the hostile object in place of the file in `top`.
    void make_hostile(const std::string &top) {
        std::string file = top + "/" + rel_;
        std::string outside_file = outside_ + "/" + base_of(rel_);
        switch (kind()) {
        case Kind::Fifo:
            ASSERT_EQ(::unlink(file.c_str()), 0);
            ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
            break;
        case Kind::Directory:
            ASSERT_EQ(::unlink(file.c_str()), 0);
            ASSERT_EQ(::mkdir(file.c_str(), 0755), 0);
            ASSERT_TRUE(put(file + "/inside", "kept\n"));
            break;
        case Kind::DanglingLink:
            ASSERT_EQ(::unlink(file.c_str()), 0);
            ASSERT_EQ(::symlink((outside_ + "/absent").c_str(), file.c_str()), 0);
            break;
        case Kind::LinkElsewhere:
            ASSERT_EQ(::rename(file.c_str(), outside_file.c_str()), 0);
            ASSERT_EQ(::symlink(outside_file.c_str(), file.c_str()), 0);
            break;
        case Kind::Unreadable:
            ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
            ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
            break;
        case Kind::ForeignOwner:
            ASSERT_EQ(::chown(file.c_str(), kForeignOwner, kForeignOwner), 0);
            break;
        case Kind::FullDisk:
            fill_disk(parent_of(file));
            break;
        }
    }

    // A small tmpfs on `dir`, holding what the directory held, filled up.
    void fill_disk(const std::string &dir) {
        std::string saved = outside_ + "/saved";
        ASSERT_TRUE(shell("mkdir -p " + saved + " && cp -a " + dir + "/. " + saved + "/"));
        ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
        mounts_.push_back(dir);
        ASSERT_TRUE(shell("cp -a " + saved + "/. " + dir + "/ && rm -rf " + saved));
        int fd = ::open((dir + "/zz-filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        while (::write(fd, block, 1) > 0) {
        }
        ::close(fd);
    }

    // Runs `call` in `top` in a child under the watchdog, as the case's user.
    Outcome run(const Call &call, const std::string &top) {
        Outcome outcome;
        outcome.before = states(top);
        const bool unprivileged = kind() == Kind::Unreadable;
        ChildReport report = qelo::test::run_watched([&] {
            ::setenv("QELO_ROOT", top.c_str(), 1);
            if (unprivileged && (::setgroups(0, nullptr) != 0 || ::setresgid(kUnprivileged, kUnprivileged, kUnprivileged) != 0 ||
                                 ::setresuid(kUnprivileged, kUnprivileged, kUnprivileged) != 0))
                return std::string("cannot drop privileges");
            qelo::test::clear_logs();
            std::string given = call.run();
            int result = std::atoi(given.c_str());
            return std::to_string(result) + " " + std::to_string(TORVCErrGet()) + " " +
                   std::to_string(qelo::test::logs().size()) + "\n" + given;
        });
        outcome.after = states(top);
        outcome.finished = report.finished;
        size_t line_end = report.text.find('\n');
        if (line_end == std::string::npos ||
            std::sscanf(report.text.c_str(), "%d %d %d", &outcome.result, &outcome.code, &outcome.log_lines) != 3) {
            outcome.finished = false;
            outcome.answer = report.text;
            return outcome;
        }
        outcome.answer = report.text.substr(line_end + 1);
        return outcome;
    }

    // The root's entries and those outside it, the lock and log files left out.
    TreeState states(const std::string &top) const {
        TreeState tree = qelo::test::tree_state(top, {"var/lock", "var/log"});
        for (auto &[name, state] : qelo::test::tree_state(outside_, {"saved"}))
            tree["outside/" + name] = state;
        return tree;
    }

    void SetUp() override {
        RootTest::SetUp();
        rel_ = GetParam().file->rel;
        char pattern[] = "/tmp/qelo-outside-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        outside_ = pattern;
    }

    std::string outside_file() const { return "outside/" + base_of(rel_); }

private:
    std::string rel_;
    std::string outside_;
    std::vector<std::string> mounts_;
};

// A clear failure: -1, and a platform error or a logged line that says why
// (the TFTP writer logs its failures and leaves the error state alone).
bool failed_clearly(const Outcome &outcome) {
    return outcome.result == -1 && (outcome.code != 0 || outcome.log_lines > 0);
}

std::string describe(const Outcome &outcome) {
    char code[16];
    std::snprintf(code, sizeof code, "%04X", outcome.code);
    return "answer \"" + outcome.answer + "\", error 0x" + code + ", " + std::to_string(outcome.log_lines) +
           " log lines";
}

const EntryState *find(const TreeState &tree, const std::string &name) {
    auto found = tree.find(name);
    return found == tree.end() ? nullptr : &found->second;
}

bool same_content(const EntryState *a, const EntryState *b) {
    return a == nullptr ? b == nullptr : b != nullptr && a->type == b->type && a->content == b->content;
}

TEST_P(HostileFileTest, EachCallFailsCleanlyOrGivesTheSoundResult) {
    QELO_NEEDS_ROOT();
    const HostileCase &param = GetParam();
    int run_number = 0;
    for (const Call &call : param.file->calls) {
        SCOPED_TRACE(call.name);
        const std::string n = std::to_string(run_number++);
        Outcome sound = run(call, sound_root("sound-" + n));
        std::string missing_top = sound_root("missing-" + n);
        ASSERT_EQ(::unlink((missing_top + "/" + rel()).c_str()), 0);
        Outcome missing = run(call, missing_top);
        std::string hostile_top = sound_root("hostile-" + n);
        ASSERT_NO_FATAL_FAILURE(make_hostile(hostile_top));
        Outcome hostile = run(call, hostile_top);

        ASSERT_TRUE(sound.finished && missing.finished) << "the call does not end on a sound root";
        ASSERT_TRUE(hostile.finished) << "the call hung or crashed: " << hostile.answer;

        const bool writes_file = std::find_if(call.writes.begin(), call.writes.end(), [&](const char *w) {
                                     return rel() == w;
                                 }) != call.writes.end();
        const EntryState *was = find(hostile.before, rel());
        const EntryState *now = find(hostile.after, rel());
        const bool file_as_it_was = was != nullptr && now != nullptr && *was == *now;
        const bool removed_as_allowed = call.may_remove && now == nullptr;
        const bool answered_as_missing = hostile.answer == missing.answer;
        const bool answered_as_sound = hostile.answer == sound.answer;
        const EntryState *sound_after = find(sound.after, rel());
        const bool replaced_unread = rel() == (call.replaces_unread ? call.replaces_unread : "") &&
                                     answered_as_sound && same_content(now, sound_after) && now->mode == was->mode;

        switch (param.kind) {
        case Kind::Fifo:
        case Kind::Directory:
        case Kind::Unreadable:
            if (param.kind == Kind::Unreadable && replaced_unread)
                break;
            EXPECT_TRUE(failed_clearly(hostile) || (call.missing_is_sound && answered_as_missing))
                << describe(hostile) << "; for a missing file: " << describe(missing);
            EXPECT_TRUE(file_as_it_was || removed_as_allowed) << "the object in place of the file changed";
            for (const auto &[name, state] : hostile.after) {
                if (name.rfind(rel() + "/", 0) == 0) {
                    EXPECT_TRUE(hostile.before.count(name) && hostile.before.at(name) == state)
                        << "changed inside the directory: " << name;
                }
            }
            break;
        case Kind::DanglingLink:
            if (writes_file)
                EXPECT_TRUE(failed_clearly(hostile)) << describe(hostile);
            else
                EXPECT_TRUE(answered_as_missing) << describe(hostile) << "; for a missing file: " << describe(missing);
            EXPECT_TRUE(file_as_it_was || removed_as_allowed) << "the link did not stay as it was";
            EXPECT_EQ(find(hostile.after, "outside/absent"), nullptr) << "the link's target was created";
            break;
        case Kind::LinkElsewhere:
            EXPECT_TRUE(answered_as_sound) << describe(hostile) << "; on the sound file: " << describe(sound);
            if (sound_after == nullptr) {
                EXPECT_EQ(now, nullptr) << "the link stayed where the sound file was removed";
                EXPECT_TRUE(*find(hostile.before, outside_file()) == *find(hostile.after, outside_file()))
                    << "the target changed";
            } else {
                EXPECT_TRUE(file_as_it_was) << "the link was replaced";
                EXPECT_TRUE(same_content(find(hostile.after, outside_file()), sound_after))
                    << "the link's target does not hold what the sound file holds afterwards";
            }
            break;
        case Kind::ForeignOwner:
            EXPECT_TRUE(answered_as_sound) << describe(hostile) << "; on the sound file: " << describe(sound);
            EXPECT_TRUE(same_content(now, sound_after)) << "the file does not hold what the sound file holds";
            if (now != nullptr && sound_after != nullptr) {
                EXPECT_EQ(now->uid, kForeignOwner) << "the owner was not kept";
                EXPECT_EQ(now->gid, kForeignOwner) << "the group was not kept";
                EXPECT_EQ(now->mode, sound_after->mode);
            }
            break;
        case Kind::FullDisk:
            if (writes_file && failed_clearly(hostile))
                EXPECT_TRUE(file_as_it_was) << "a failed write on a full disk changed the file";
            else
                EXPECT_TRUE(answered_as_sound && same_content(now, sound_after))
                    << describe(hostile) << "; on the sound file: " << describe(sound);
            break;
        }

        // No other entry changes unless the call writes it; after a success
        // a written one holds what a sound run (or one without the file)
        // wrote, after a failure the writes before it may stand.
        std::set<std::string> names;
        for (const TreeState *tree : {&hostile.before, &hostile.after})
            for (const auto &[name, state] : *tree)
                names.insert(name);
        for (const std::string &name : names) {
            if (name == rel() || name.rfind(rel() + "/", 0) == 0 || name == outside_file())
                continue;
            const EntryState *before = find(hostile.before, name);
            const EntryState *after = find(hostile.after, name);
            if (before != nullptr && after != nullptr && *before == *after)
                continue;
            const bool written = std::find_if(call.writes.begin(), call.writes.end(), [&](const char *w) {
                                     return name == w;
                                 }) != call.writes.end();
            EXPECT_TRUE(written && (failed_clearly(hostile) || same_content(after, find(sound.after, name)) ||
                                    same_content(after, find(missing.after, name))))
                << "changed: " << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFileTest, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<HostileCase> &info) { return case_name(info.param); });

}  // namespace
