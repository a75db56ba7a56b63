// Listing the valid rules of the chroot rule file, in file order.
#include "qeloftp.h"

#include <cstring>

#include "chroot_rules.h"
#include "platform.h"

namespace {

constexpr char kUnit[] = "ftp_chroot_rule_enum";
constexpr int kLineListSize = 1024;

// Takes the one newline that ends a line read from the file off it, in
// place; an unterminated last line stays whole.
void strip_newline(char *line) {
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n')
        line[length - 1] = '\0';
}

bool is_valid_rule(const char *line, char (&target)[qelo::kChrootTargetSize]) {
    int blRuleForUser = 0;
    uint32_t ulId = 0;
    return QELOFTPChrootRuleParse(line, &blRuleForUser, &ulId, target, sizeof target) >= 0;
}

}  // namespace

extern "C" QELOFTP_API int QELOFTPChrootRuleEnum(TORVSzList **ppChrootRuleList) {
    if (!qelo::check_arg(ppChrootRuleList != nullptr, kUnit, __LINE__, "((void *)0) != ppChrootRuleList") ||
        !qelo::check_arg(*ppChrootRuleList != nullptr, kUnit, __LINE__, "NULL != *ppChrootRuleList"))
        return -1;

    if ((*ppChrootRuleList)->nItem > 0)
        TORVCSzListRemoveAll(*ppChrootRuleList);
    if (TORVCFileExist(qelo::kChrootRuleFile) == 0)
        return 0;

    qelo::SzList lines(kLineListSize);
    if (!lines) {
        qelo::log_platform_error("%s:%d Failed to malloc list[0x%04X %s:%d]", kUnit, __LINE__);
        return -1;
    }
    if (TORVCFileReadLines(qelo::kChrootRuleFile, lines.handle()) < 0) {
        qelo::log_platform_error("%s:%d Failed to TORVCFileReadLines()[0x%04X %s:%d]", kUnit, __LINE__);
        return -1;
    }

    char target[qelo::kChrootTargetSize] = {};
    for (int i = 0; i < lines.count(); ++i) {
        char *line = lines.at(i);
        strip_newline(line);
        if (is_valid_rule(line, target))
            TORVCSzListPush(ppChrootRuleList, line);
    }
    return (*ppChrootRuleList)->nItem;
}
