// What the chroot tests share: lists built from texts, and a root with two
// users in one group, a share and three rules that name them.
#pragma once

#include <string>
#include <vector>

#include "qelo_test.h"
#include "qelocore.h"

namespace qelo::test {

inline constexpr char kRuleFile[] = "usr/qelo/etc/ftpchrootrule.conf";

// A platform list built from texts, owned by a test and released at the end
// of its scope.
class TextList {
public:
    explicit TextList(const std::vector<std::string> &items = {}) : list_(TORVCSzListAlloc(1024)) {
        for (const std::string &item : items)
            TORVCSzListPush(&list_, item.c_str());
    }
    TextList(const TextList &) = delete;
    TextList &operator=(const TextList &) = delete;
    ~TextList() { TORVCSzListFree(list_); }
    TORVSzList *get() const { return list_; }
    // For calls that may move the list while they append to it.
    TORVSzList **handle() { return &list_; }

private:
    TORVSzList *list_;
};

// alice (501) and bob (502), local users of the group staff (100); the
// share pub; a user rule for each of them and a group rule for staff.
class AccountsAndRulesTest : public RootTest {
protected:
    static constexpr char kRules[] = "user:501:/home\nuser:502:/home\ngroup:100:/pub\n";

    void SetUp() override {
        RootTest::SetUp();
        add_user("alice", 501, 100, "/share/homes/alice");
        add_user("bob", 502, 100, "/share/homes/bob");
        add_group("staff", 100, "alice,bob");
        add_share("pub", "/share/pub");
        write_file(kRuleFile, kRules);
    }
};

}  // namespace qelo::test
