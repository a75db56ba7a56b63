// Hands arbitrary text to QELOUISetFTPChrootList as the user interface's
// comma-separated list of users, on a small fixed root of local and domain
// accounts.  The call must succeed and leave a rule file of exactly one
// line "user:UID:/home" for each field of the text (split at every ",",
// empty fields kept, nothing trimmed) that names an existing user, in the
// order of the text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "qeloftp.h"

namespace {

using fuzz::require;

constexpr char kRuleFile[] = "/usr/qelo/etc/ftpchrootrule.conf";

// Local accounts are looked up before domain ones: the domain "alice" is
// hidden by the local one.
constexpr char kLocalPasswd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "alice:x:1000:1000:Alice:/home/alice:/bin/sh\n"
    "bob:x:1001:1000:Bob:/home/bob:/bin/sh\n"
    "carol:x:1002:1001:Carol:/home/carol:/bin/sh\n";
constexpr char kLocalGroup[] =
    "root:x:0:\n"
    "users:x:1000:alice,bob\n"
    "media:x:1001:carol\n";
constexpr char kDomainPasswd[] =
    "CORP+erin:x:200001:200000:Erin:/home/CORP+erin:/bin/sh\n"
    "alice:x:200002:200000:Other Alice:/home/CORP+alice:/bin/sh\n";
constexpr char kDomainGroup[] = "CORP+staff:x:200000:CORP+erin\n";

const std::map<std::string, uint32_t, std::less<>> kUids = {
    {"root", 0}, {"alice", 1000}, {"bob", 1001}, {"carol", 1002}, {"CORP+erin", 200001},
};

std::string plain_rules(std::string_view names) {
    std::string rules;
    for (std::string_view name : fuzz::split_at(names, ',')) {
        auto user = kUids.find(name);
        if (user != kUids.end())
            rules += "user:" + std::to_string(user->second) + ":/home\n";
    }
    return rules;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::make_dirs("/etc");
    fuzz::make_dirs("/usr/qelo/etc/domain");
    fuzz::put_file("/etc/passwd", kLocalPasswd);
    fuzz::put_file("/etc/group", kLocalGroup);
    fuzz::put_file("/usr/qelo/etc/domain/passwd", kDomainPasswd);
    fuzz::put_file("/usr/qelo/etc/domain/group", kDomainGroup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The list is C text: it ends at the first NUL.
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string names(input.c_str());
    require(QELOUISetFTPChrootList(names.c_str()) == 0);
    require(fuzz::file_text(kRuleFile) == plain_rules(names));
    return 0;
}
