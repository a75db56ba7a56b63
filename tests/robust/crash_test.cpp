// Writers killed at random moments: a child process writes again and again
// and is SIGKILLed; afterwards every file holds a whole state that some
// write could have left, the next write succeeds (no lock stays taken), and
// after it no temporary file is left in the files' directories.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "qelo_test.h"
#include "qeloftp.h"
#include "robust_support.h"

namespace {

using qelo::test::filler_settings;
using qelo::test::read_text;
using qelo::test::kRuleFile;
using qelo::test::TextList;

constexpr int kKillsPerWriter = 50;
constexpr char kSettingsFile[] = "etc/qeloinfo.conf";
constexpr char kServerFile[] = "etc/opentftp.ini";
constexpr char kTftpServiceFile[] = "usr/qelo/etc/services/tftp.conf";

using KeyValues = std::vector<std::pair<std::string, std::string>>;
using Listing = std::vector<std::pair<std::string, std::set<std::string>>>;

std::string key_lines(const KeyValues &values) {
    std::string text;
    for (const auto &[key, value] : values)
        text += key + "=" + value + "\n";
    return text;
}

// The first `k` pairs of `new_values`, the rest of `old_values`: the keys
// after a series of key writes stopped after its k-th write.
KeyValues first_k_new(const KeyValues &old_values, const KeyValues &new_values, size_t k) {
    KeyValues mixed = old_values;
    for (size_t i = 0; i < k && i < mixed.size(); ++i)
        mixed[i] = new_values[i];
    return mixed;
}

void write_plain(const std::string &file, const std::string &content) {
    std::string temporary = file + ".setup";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    ASSERT_EQ(::rename(temporary.c_str(), file.c_str()), 0);
}

// One writer under the kill storm.
class CrashModel {
public:
    virtual ~CrashModel() = default;
    void set_root(std::string root) { root_ = std::move(root); }

    // Puts the files in a first whole state.
    virtual void prepare() = 0;
    // Runs in the child: writes until it is killed.
    virtual void write_forever() = 0;
    // Empty when the files hold a state the killed child could have left,
    // else what is wrong.
    virtual std::string judge_after_kill() = 0;
    // The parent's own write after a kill: its result.
    virtual int write_next() = 0;
    // Empty when the files hold exactly what write_next() wrote.
    virtual std::string judge_after_next() const = 0;
    // Each directory the writer writes in, with the only names it may hold.
    virtual Listing directories() const = 0;

protected:
    std::string path(std::string_view rel) const { return root_ + "/" + std::string(rel); }
    std::string text_of(std::string_view rel) const { return read_text(path(rel)).value_or("<unreadable>"); }

private:
    std::string root_;
};

// A writer that stores one of three versions: the child alternates A (0)
// and B (1), and after each kill the parent writes C (2), which differs from
// both wherever a text can.  A write passes through `steps()` stores; after
// the k-th of them the files hold snapshot(old, new, k).
class AlternatingModel : public CrashModel {
public:
    void write_forever() override {
        for (int round = 0;; ++round)
            write(round % 2);
    }
    std::string judge_after_kill() override {
        const std::string now = observe();
        const std::pair<int, int> writes[] = {{2, 0}, {0, 1}, {1, 0}};
        for (auto [old_version, new_version] : writes)
            for (int k = 0; k <= steps(); ++k)
                if (snapshot(old_version, new_version, k) == now)
                    return "";
        return "the files hold no state a write could leave (" + std::to_string(now.size()) + " bytes)";
    }
    int write_next() override { return write(2); }
    std::string judge_after_next() const override {
        return observe() == snapshot(2, 2, steps()) ? "" : "the files do not hold version C";
    }

protected:
    virtual int write(int version) = 0;
    virtual int steps() const = 0;
    virtual std::string snapshot(int old_version, int new_version, int k) const = 0;
    virtual std::string observe() const = 0;
};

// Writers of keys of the settings file, which is large: `head`, the keys
// the writer stores (in the order it stores them), then `tail`.
class SettingsKeysModel : public AlternatingModel {
public:
    void prepare() override {
        head_ = head();
        tail_ = tail();
        write_plain(path(kSettingsFile), settings_with(values(2)));
    }
    Listing directories() const override { return {{"etc", {"qeloinfo.conf"}}}; }

protected:
    virtual KeyValues values(int version) const = 0;
    virtual std::string head() const { return filler_settings(25000); }
    virtual std::string tail() const { return ""; }

    int steps() const override { return static_cast<int>(values(0).size()); }
    std::string settings_with(const KeyValues &keys) const { return head_ + key_lines(keys) + tail_; }
    std::string snapshot(int old_version, int new_version, int k) const override {
        return settings_with(first_k_new(values(old_version), values(new_version), static_cast<size_t>(k)));
    }
    std::string observe() const override { return text_of(kSettingsFile); }

private:
    std::string head_;
    std::string tail_;
};

const char *yes_no(int on) { return on != 0 ? "yes" : "no"; }

class FtpRecordModel : public SettingsKeysModel {
protected:
    static QELOFTPConf record(int version) {
        QELOFTPConf conf{};
        std::string port = std::to_string(2121 + 101 * version);
        std::strcpy(conf.szPort, port.c_str());
        std::string root = "/share/root-" + std::string(1, static_cast<char>('A' + version));
        std::strcpy(conf.szAnonymousRoot, root.c_str());
        int on = version == 1 ? 0 : 1;
        conf.blTransExtIP = conf.blFlowControl = conf.blAnonymousLogin = conf.blAnonymousChroot = on;
        conf.blSupportUTF8 = conf.blXferLog = conf.blEnableFXP = conf.blUserChroot = on;
        conf.iMaxUploadRate = 100 + version;
        conf.iMaxDownloadRate = 200 + version;
        conf.iLowPort = 50000 + 1000 * version;
        conf.iHighPort = 50100 + 1000 * version;
        conf.iMaxConnPerIP = 5 + version;
        return conf;
    }
    int write(int version) override {
        QELOFTPConf conf = record(version);
        return QELOFTPConfSet(&conf);
    }
    // The keys in the order the writer stores them, as it writes them.
    KeyValues values(int version) const override {
        QELOFTPConf c = record(version);
        return {{"ftpport", c.szPort},
                {"ftp_trans_ext_ip", yes_no(c.blTransExtIP)},
                {"ftpflowcontrol", yes_no(c.blFlowControl)},
                {"ftpmaxuploadrate", std::to_string(c.iMaxUploadRate)},
                {"ftpmaxdownloadrate", std::to_string(c.iMaxDownloadRate)},
                {"ftpanonymouslogin", yes_no(c.blAnonymousLogin)},
                {"ftpanonymouschroot", yes_no(c.blAnonymousChroot)},
                {"ftpanonymousroot", c.szAnonymousRoot},
                {"ftplowport", std::to_string(c.iLowPort)},
                {"ftphighport", std::to_string(c.iHighPort)},
                {"ftpsupportutf8", yes_no(c.blSupportUTF8)},
                {"ftpmaxconnperip", std::to_string(c.iMaxConnPerIP)},
                {"ftpxferlog", yes_no(c.blXferLog)},
                {"ftp_enable_fxp", yes_no(c.blEnableFXP)},
                {"ftpUserChroot", yes_no(c.blUserChroot)}};
    }
    std::string head() const override { return "userHomeEnable=yes\n" + filler_settings(25000); }
};

// A single key in the middle of the file.
class MiddleKeyModel : public SettingsKeysModel {
protected:
    std::string head() const override { return filler_settings(12000); }
    std::string tail() const override { return filler_settings(13000, 12000); }
};

class TimeoutModel : public MiddleKeyModel {
protected:
    static int timeout(int version) { return 100 * (version + 1); }
    int write(int version) override { return QELOFTPTimeOutSet(timeout(version)); }
    KeyValues values(int version) const override { return {{"ftptimeout", std::to_string(timeout(version))}}; }
};

class SetKeyModel : public MiddleKeyModel {
protected:
    static std::string value(int version) {
        return "version-" + std::string(1, static_cast<char>('A' + version)) + std::string(300, 'v');
    }
    int write(int version) override { return TORVCINFOSetKeyValue("robust_key", value(version).c_str()); }
    KeyValues values(int version) const override { return {{"robust_key", value(version)}}; }
};

// The home list of the user interface: version v confines one user, named
// again and again, so that the saved rule file is large.
class HomeListModel : public AlternatingModel {
public:
    void prepare() override {
        std::string passwd;
        for (int version = 0; version < 3; ++version)
            passwd += std::string(user(version)) + ":x:" + std::to_string(1000 + version) + ":100::/share/homes/" +
                      user(version) + ":/bin/sh\n";
        write_plain(path("etc/passwd"), passwd);
        write_plain(path(kRuleFile), snapshot(2, 2, 1));
        for (int version = 0; version < 3; ++version) {
            lists_[version].clear();
            for (int i = 0; i < copies(version); ++i)
                lists_[version] += std::string(i == 0 ? "" : ",") + user(version);
        }
    }
    Listing directories() const override { return {{"usr/qelo/etc", {"ftpchrootrule.conf"}}}; }

protected:
    static const char *user(int version) { return version == 0 ? "alice" : version == 1 ? "bob" : "carol"; }
    static int copies(int version) { return 10000 + 1000 * version; }
    int write(int version) override { return QELOUISetFTPChrootList(lists_[version].c_str()); }
    int steps() const override { return 1; }
    std::string snapshot(int old_version, int new_version, int k) const override {
        int version = k == 0 ? old_version : new_version;
        std::string rule = "user:" + std::to_string(1000 + version) + ":/home\n";
        std::string text;
        text.reserve(rule.size() * static_cast<size_t>(copies(version)));
        for (int i = 0; i < copies(version); ++i)
            text += rule;
        return text;
    }
    std::string observe() const override { return text_of(kRuleFile); }

private:
    std::string lists_[3];
};

// The TFTP record: "pxebootloader", the run key of the service, then
// "tftpxferlog" and "pxeenable", then the server file.  The server files
// of the three versions are learnt by writing each once.
class TftpModel : public AlternatingModel {
public:
    void prepare() override {
        head_ = filler_settings(25000);
        write_plain(path(kSettingsFile), head_ + key_lines(keys(2)));
        ::mkdir(path("usr/qelo/etc/services").c_str(), 0755);
        write_plain(path(kTftpServiceFile), service_file(2));
        for (int version = 0; version < 3; ++version) {
            ASSERT_EQ(write(version), 0) << "TFTP version " << version;
            server_files_[version] = text_of(kServerFile);
        }
    }
    Listing directories() const override {
        return {{"etc", {"opentftp.ini", "qeloinfo.conf"}}, {"usr/qelo/etc/services", {"tftp.conf"}}};
    }

protected:
    static QELOTFTPConf record(int version) {
        QELOTFTPConf conf{};
        int on = version == 1 ? 0 : 1;
        conf.blEnabled = on;
        conf.blPXEEnable = on;
        conf.blWritePermission = on;
        conf.blAllowAllClients = 0;
        conf.blXferLog = on;
        conf.iTimeout = 3 + version;
        std::string root = "/share/tftp-" + std::to_string(version) + "/" + std::string(4000, 'r');
        std::strcpy(conf.szTFTPRoot, root.c_str());
        std::string loader = "pxelinux-" + std::to_string(version) + ".0";
        std::strcpy(conf.szPXEBootLoader, loader.c_str());
        std::strcpy(conf.szClientRangeStart, ("10.0." + std::to_string(version) + ".1").c_str());
        std::strcpy(conf.szClientRangeEnd, ("10.0." + std::to_string(version) + ".9").c_str());
        return conf;
    }
    static KeyValues keys(int version) {
        QELOTFTPConf c = record(version);
        return {{"pxebootloader", c.szPXEBootLoader}, {"tftpxferlog", yes_no(c.blXferLog)},
                {"pxeenable", yes_no(c.blPXEEnable)}};
    }
    static std::string service_file(int version) {
        return std::string("enabled=") + yes_no(record(version).blEnabled) + "\n";
    }
    int write(int version) override {
        QELOTFTPConf conf = record(version);
        return QELOTFTPConfSet(&conf);
    }
    int steps() const override { return 5; }
    std::string snapshot(int old_version, int new_version, int k) const override {
        auto at = [&](int step) { return k >= step ? new_version : old_version; };
        KeyValues settings = keys(old_version);
        const KeyValues fresh = keys(new_version);
        settings[0] = k >= 1 ? fresh[0] : settings[0];
        settings[1] = k >= 3 ? fresh[1] : settings[1];
        settings[2] = k >= 4 ? fresh[2] : settings[2];
        return head_ + key_lines(settings) + "\n==\n" + service_file(at(2)) + "\n==\n" + server_files_[at(5)];
    }
    std::string observe() const override {
        return text_of(kSettingsFile) + "\n==\n" + text_of(kTftpServiceFile) + "\n==\n" + text_of(kServerFile);
    }

private:
    std::string head_;
    std::string server_files_[3];
};

// Deletions by id from a large rule file: uid kFirstUid + i has kRulesPerUid
// user rules, and a group rule of the same number that no deletion takes.
// The uids are deleted in order, one per call, so the file always holds
// whole(k): every rule except the user rules of the first k uids.
class DeletionModel : public CrashModel {
public:
    void prepare() override {
        next_ = 0;
        write_plain(path(kRuleFile), whole(0));
    }
    void write_forever() override {
        for (int k = next_; k < kUids; ++k)
            delete_uid(k);
    }
    std::string judge_after_kill() override {
        const std::string now = text_of(kRuleFile);
        int k = first_uid_left(now);
        if (k < next_)
            return "rules deleted before the child began are back (first uid left " + std::to_string(k) + ")";
        if (now != whole(k))
            return "the rule file is no whole state (first uid left " + std::to_string(k) + ")";
        next_ = k;
        return "";
    }
    int write_next() override {
        if (next_ >= kUids - 1)
            prepare();
        return delete_uid(next_++);
    }
    std::string judge_after_next() const override {
        return text_of(kRuleFile) == whole(next_) ? "" : "the rule file does not hold the deletion's result";
    }
    Listing directories() const override { return {{"usr/qelo/etc", {"ftpchrootrule.conf"}}}; }

private:
    static constexpr int kFirstUid = 2000;
    static constexpr int kUids = 1400;
    static constexpr int kRulesPerUid = 10;

    static int delete_uid(int k) {
        TextList ids({std::to_string(kFirstUid + k)});
        return QELOFTPChrootRuleDeleteById(1, ids.get());
    }
    static std::string whole(int k) {
        std::string text;
        for (int i = 0; i < kUids; ++i) {
            std::string uid = std::to_string(kFirstUid + i);
            if (i >= k)
                for (int j = 0; j < kRulesPerUid; ++j)
                    text += "user:" + uid + ":/Public/dir-" + uid + "-" + std::to_string(j) + "\n";
            text += "group:" + uid + ":/Public/group-" + uid + "\n";
        }
        return text;
    }
    // The index of the first uid that still has a user rule in `text`.
    static int first_uid_left(const std::string &text) {
        size_t at = text.find("user:");
        if (at == std::string::npos)
            return kUids;
        return std::atoi(text.c_str() + at + 5) - kFirstUid;
    }

    int next_ = 0;
};

struct CrashCase {
    const char *name;
    std::unique_ptr<CrashModel> (*make)();
};

void PrintTo(const CrashCase &crash_case, std::ostream *out) { *out << crash_case.name; }

template <class Model>
std::unique_ptr<CrashModel> make_model() {
    return std::make_unique<Model>();
}

const CrashCase kCrashCases[] = {
    {"FtpRecord", make_model<FtpRecordModel>},  {"FtpTimeout", make_model<TimeoutModel>},
    {"SetKey", make_model<SetKeyModel>},        {"RuleDeletion", make_model<DeletionModel>},
    {"HomeList", make_model<HomeListModel>},    {"TftpRecord", make_model<TftpModel>},
};

class CrashTest : public qelo::test::RootTest, public ::testing::WithParamInterface<CrashCase> {
protected:
    // Names in the writer's directories that it does not own: temporaries.
    std::string strays(const CrashModel &model) const {
        std::string found;
        for (const auto &[directory, allowed] : model.directories())
            for (const std::string &name : list_dir(directory))
                if (allowed.count(name) == 0 && !is_directory(directory + "/" + name))
                    found += " " + directory + "/" + name;
        return found;
    }
    bool is_directory(const std::string &rel) const {
        struct stat status {};
        return ::lstat(path(rel).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
};

TEST_P(CrashTest, AKilledWriterLeavesAWholeStateAndTheNextWriteCleansUp) {
    QELO_NEEDS_ROOT();
    std::unique_ptr<CrashModel> model = GetParam().make();
    model->set_root(root());
    ASSERT_NO_FATAL_FAILURE(model->prepare());

    // The kills fall anywhere in up to two writes.
    auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(model->write_next(), 0) << qelo::test::logs_text();
    auto one_write = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
    std::random_device seed_source;
    const unsigned seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", one write " + std::to_string(one_write.count()) + " us");
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay_us(0, 2 * one_write.count() + 1000);

    int lost_states = 0;
    int failed_writes = 0;
    int left_strays = 0;
    int interrupted = 0;  // kills that left a temporary file: they fell inside a write
    for (int kill = 0; kill < kKillsPerWriter; ++kill) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            model->write_forever();
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        if (!strays(*model).empty())
            ++interrupted;
        std::string state = model->judge_after_kill();
        if (!state.empty() && lost_states++ < 3)
            ADD_FAILURE() << "kill " << kill << ": " << state;
        int written = model->write_next();
        if (written != 0 && failed_writes++ < 3)
            ADD_FAILURE() << "kill " << kill << ": the next write failed, error 0x" << std::hex << TORVCErrGet()
                          << std::dec << "\n" << qelo::test::logs_text();
        std::string after = model->judge_after_next();
        if (written == 0 && !after.empty() && lost_states++ < 3)
            ADD_FAILURE() << "kill " << kill << ": after the next write " << after;
        std::string stray = strays(*model);
        if (!stray.empty() && left_strays++ < 3)
            ADD_FAILURE() << "kill " << kill << ": left after the next write:" << stray;
        qelo::test::clear_calls();
        qelo::test::clear_logs();
    }
    RecordProperty("kills", kKillsPerWriter);
    RecordProperty("kills_inside_a_write", interrupted);
    EXPECT_EQ(lost_states, 0) << "kills after which the files held no whole state";
    EXPECT_EQ(failed_writes, 0) << "kills after which the next write failed";
    EXPECT_EQ(left_strays, 0) << "kills after which a temporary file survived the next write";
}

INSTANTIATE_TEST_SUITE_P(Writers, CrashTest, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase> &info) { return info.param.name; });

}  // namespace
