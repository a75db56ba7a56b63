// The one-pass resolver of every account's confinement held against the
// library's own resolution: on random roots (rules shadowing each other,
// rules for missing accounts, missing shares and invalid targets, group
// members, home rules, lines that are no rules or no accounts) each account
// the tools' reader of the account files finds gets the answer
// QELOFTPChrootPathGet gives, and the confinement made of it.
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ftp_confinement.h"
#include "qelo_test.h"
#include "qeloftp.h"

namespace {

// One random root: its accounts, groups, shares and rules.
class RandomRoot {
public:
    explicit RandomRoot(uint32_t seed) : random_(seed) {}

    // Writes each file of the root through `file(rel, content)`.
    void write(const std::function<void(std::string_view, std::string_view)> &file) {
        file("etc/passwd", user_file(false));
        file("usr/qelo/etc/domain/passwd", user_file(true));
        file("etc/group", group_file(false));
        file("usr/qelo/etc/domain/group", group_file(true));
        file("usr/qelo/etc/shares.conf",
             "[Public]\npath = /share/Public\n\n[Media]\npath = /share/Media\n\n[homes]\npath = /share/homes\n");
        file("usr/qelo/etc/ftpchrootrule.conf", rule_file());
    }

private:
    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }
    template <class T>
    const T &pick(const std::vector<T> &from) { return from[below(static_cast<uint32_t>(from.size()))]; }

    // A few ids, so that accounts share them and rules meet them often.
    uint32_t uid() { return 1000 + below(12); }
    uint32_t gid() { return 100 + below(8); }

    std::string user_file(bool domain) {
        // Lines the platform reads no account from, or reads another way
        // than a quick look suggests.
        static const std::vector<std::string> junk = {
            "#u0:x:1000:100::/share/homes/c:/bin/sh", "+nis", "-u1:x:1001:100::/x:/bin/sh",
            "big:x:4294967296:100::/share/homes/big:/bin/sh", "short:x:1002:100::/share/homes/short",
            "u0:x:1003:101::/share/homes/again:/bin/sh", "crlf:x:1004:102::/share/homes/crlf:/bin/sh\r", ""};
        std::string text;
        const uint32_t count = 2 + below(8);
        for (uint32_t i = 0; i < count; ++i) {
            if (below(6) == 0)
                text += pick(junk) + "\n";
            const std::string name = (domain ? "CORP+d" : "u") + std::to_string(names_.size());
            names_.push_back(name);
            // Some accounts have no home directory.
            const std::string home = below(10) == 0 ? "" : "/share/homes/" + name;
            text += name + ":x:" + std::to_string(uid()) + ":" + std::to_string(gid()) + "::" + home + ":/bin/sh\n";
        }
        return text;
    }

    std::string group_file(bool domain) {
        std::string text;
        const uint32_t count = 1 + below(5);
        for (uint32_t i = 0; i < count; ++i) {
            std::string members;
            for (uint32_t m = below(4); m > 0; --m) {
                members += members.empty() ? "" : ",";
                // Members that are no account, and empty names, name no one.
                members += below(5) == 0 ? (below(2) ? "nobody" : "") : pick(names_);
            }
            // A name taken again, a comment and a line of three fields: the
            // platform's member lists still hold the first one's members.
            const std::string name = below(6) == 0 ? "g0" : (domain ? "CORP+g" : "g") + std::to_string(i);
            text += (below(10) == 0 ? "#" : "") + name + ":x:" + std::to_string(gid()) +
                    (below(10) == 0 ? "" : ":" + members) + "\n";
        }
        return text;
    }

    std::string id_text(bool for_user) {
        const uint32_t id = below(6) == 0 ? 5000 + below(3) : for_user ? uid() : gid();
        switch (below(8)) {
        case 0:
            return "0" + std::to_string(id);  // accepted with its plain value
        case 1:
            return "+" + std::to_string(id);
        case 2:
            return " " + std::to_string(id);
        case 3:
            return std::to_string(id) + "x";  // no rule
        default:
            return std::to_string(id);
        }
    }

    std::string rule_file() {
        static const std::vector<std::string> kinds = {"user", "user", "group", "User", "grp"};
        static const std::vector<std::string> targets = {
            "/home", "/home/", "/home/ftp/in", "xhome", "/Home", "/", "", "h", "/Public", "/Public/dir",
            "/Media/a:b", "/Missing", "/Missing/x", "/homes/x", "/home/../etc", "/Public/a/../..", "/Public/a..b",
            "/Public//x", "//x"};
        static const std::vector<std::string> junk = {"", "user:5", "garbage", "user:0x10:/home", ":::", "group"};
        std::string text;
        for (uint32_t count = below(25); count > 0; --count) {
            if (below(8) == 0) {
                text += pick(junk) + "\n";
                continue;
            }
            const std::string &kind = pick(kinds);
            text += kind + ":" + id_text(kind == "user") + ":" + pick(targets) + "\n";
        }
        if (below(4) == 0)
            text += "user:" + std::to_string(uid()) + ":/home";  // a last line without its line end
        return text;
    }

    std::mt19937 random_;
    std::vector<std::string> names_;
};

class ConfinementResolverTest : public qelo::test::RootTest {};

std::string kind_name(qeloctl::RuleAnswer::Kind kind)
{
    constexpr std::string_view names[] = {"no rule", "resolved", "invalid target", "missing share"};
    return std::string(names[kind]);
}

TEST_F(ConfinementResolverTest, GivesTheLibrarysAnswerForEveryAccountOfRandomRoots)
{
    constexpr int kRoots = 300;
    for (uint32_t seed = 1; seed <= kRoots; ++seed) {
        RandomRoot random(seed);
        random.write([&](std::string_view rel, std::string_view content) { write_file(rel, content); });
        const std::string rules = read_file("usr/qelo/etc/ftpchrootrule.conf");

        const qeloctl::AccountFiles files;
        ASSERT_EQ(files.unread(), "");
        qeloctl::ConfinementResolver resolver;
        std::string error;
        ASSERT_TRUE(resolver.load(files, error)) << error;

        for (const qeloctl::UserEntry &user : files.users()) {
            const std::string name(user.name);
            SCOPED_TRACE("seed " + std::to_string(seed) + ", account " + name + ", rules:\n" + rules);

            char path[4096] = "\x01";
            int home_share = -7;
            qelo::test::reset_platform_error();
            const int result = QELOFTPChrootPathGet(name.c_str(), path, sizeof path, &home_share);
            qeloctl::RuleAnswer answer;
            ASSERT_TRUE(resolver.answer(user, answer, error)) << error;
            switch (answer.kind) {
            case qeloctl::RuleAnswer::kNoRule:
                EXPECT_EQ(result, 0) << kind_name(answer.kind);
                EXPECT_STREQ(path, "");
                EXPECT_EQ(home_share, -7);
                break;
            case qeloctl::RuleAnswer::kResolved:
                EXPECT_EQ(result, 0) << kind_name(answer.kind);
                EXPECT_EQ(path, answer.directory);
                EXPECT_EQ(home_share, answer.home_share ? 1 : 0);
                break;
            case qeloctl::RuleAnswer::kInvalidTarget:
            case qeloctl::RuleAnswer::kMissingShare:
                EXPECT_EQ(result, -1) << kind_name(answer.kind) << ", path " << path;
                EXPECT_STREQ(path, "");
                EXPECT_EQ(TORVCErrGet() == TORV_ERR_NO_SUCH_SHARE, answer.kind == qeloctl::RuleAnswer::kMissingShare);
                EXPECT_EQ(home_share, -7);
                break;
            }

            for (const bool user_chroot : {true, false}) {
                qeloctl::Confinement expected, got;
                ASSERT_TRUE(qeloctl::confinement_under(user_chroot, name, expected, error)) << error;
                ASSERT_TRUE(resolver.confinement(user_chroot, user, got, error)) << error;
                EXPECT_EQ(got.kind, expected.kind);
                EXPECT_EQ(got.directory, expected.directory);
                EXPECT_EQ(got.reason, expected.reason);
            }
        }
    }
}

// A failure to list the rule file is the resolver's failure, not a root
// without rules.
TEST_F(ConfinementResolverTest, FailsWhenTheRuleFileCannotBeListed)
{
    write_file("usr/qelo/etc/ftpchrootrule.conf", "user:1000:/home\n");
    qelo::test::fail("TORVCFileReadLines").always();
    const qeloctl::AccountFiles files;
    qeloctl::ConfinementResolver resolver;
    std::string error;
    EXPECT_FALSE(resolver.load(files, error));
    EXPECT_NE(error.find("QELOFTPChrootRuleEnum"), std::string::npos) << error;
}

// A share that cannot be looked up for another reason than its absence
// fails the resolution; it is looked up once however many accounts it
// serves.
TEST_F(ConfinementResolverTest, LooksEachShareUpOnceAndFailsWhenItCannot)
{
    write_file("usr/qelo/etc/ftpchrootrule.conf", "group:100:/Public/in\n");
    add_share("Public", "/share/Public");
    const qeloctl::AccountFiles files;
    qeloctl::ConfinementResolver resolver;
    std::string error;
    ASSERT_TRUE(resolver.load(files, error)) << error;
    qeloctl::RuleAnswer answer;
    for (const char *name : {"a", "b", "c"}) {
        ASSERT_TRUE(resolver.answer({name, 1000, 100, {}, "/h", {}}, answer, error)) << error;
        EXPECT_EQ(answer.directory, "/share/Public/in");
    }
    EXPECT_EQ(qelo::test::calls("QELOShareGet"), 1);

    qeloctl::ConfinementResolver failing;
    ASSERT_TRUE(failing.load(files, error)) << error;
    qelo::test::fail("QELOShareGet").with_error(TORV_ERR_OPEN);
    EXPECT_FALSE(failing.answer({"a", 1000, 100, {}, "/h", {}}, answer, error));
    EXPECT_NE(error.find("cannot look up the share Public"), std::string::npos) << error;
}

}  // namespace
