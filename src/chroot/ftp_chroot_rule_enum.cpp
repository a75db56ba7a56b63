// Listing the valid rules of the chroot rule file, in file order.
#include "qeloftp.h"

#include <cstring>

#include "chroot_rules.h"
#include "platform.h"

namespace {

constexpr char kUnit[] = "ftp_chroot_rule_enum";
constexpr int kLineListSize = 1024;

// Takes the line end off a line read from the file, in place: one "\n",
// or a "\r\n" as a whole.  An unterminated last line stays whole, and a
// "\r" anywhere else stays part of the line.
void strip_line_end(char *line) {
    std::size_t length = std::strlen(line);
    if (length == 0 || line[length - 1] != '\n')
        return;
    line[--length] = '\0';
    if (length > 0 && line[length - 1] == '\r')
        line[length - 1] = '\0';
}

bool is_valid_rule(const char *line, char (&target)[qelo::kChrootTargetSize]) {
    int blRuleForUser = 0;
    uint32_t ulId = 0;
    return QELOFTPChrootRuleParse(line, &blRuleForUser, &ulId, target, sizeof target) >= 0;
}

void empty_list(TORVSzList *list) {
    if (list->nItem > 0)
        TORVCSzListRemoveAll(list);
}

// Appends the valid rules of `lines` to the caller's list.  A line that is
// not a valid rule is passed over; one whose parse could not look at it
// ends the listing, as does a rule that cannot be appended: a listing
// without it would pass for the whole file.
bool keep_valid_rules(qelo::SzList &lines, TORVSzList **ppChrootRuleList) {
    char target[qelo::kChrootTargetSize] = {};
    for (int i = 0; i < lines.count(); ++i) {
        char *line = lines.at(i);
        strip_line_end(line);
        if (!is_valid_rule(line, target)) {
            if (!qelo::could_not_look())
                continue;
            qelo::log_platform_error("%s:%d Failed to QELOFTPChrootRuleParse()[0x%04X %s:%d]", kUnit, __LINE__);
            return false;
        }
        if (!qelo::push_copy(ppChrootRuleList, line, kUnit, __LINE__)) {
            qelo::log_platform_error("%s:%d Failed to TORVCSzListPush()[0x%04X %s:%d]", kUnit, __LINE__);
            return false;
        }
    }
    return true;
}

int checked_enum(TORVSzList **ppChrootRuleList) {
    if (!qelo::check_arg(ppChrootRuleList != nullptr, kUnit, __LINE__, "((void *)0) != ppChrootRuleList") ||
        !qelo::check_arg(*ppChrootRuleList != nullptr, kUnit, __LINE__, "NULL != *ppChrootRuleList"))
        return -1;

    empty_list(*ppChrootRuleList);
    // Only a clear "no file" means no rules: when the check itself fails,
    // the read below finds the rules or reports why it cannot.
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
    // A failed listing leaves the caller's list empty, as every other
    // failure after the emptying does.
    if (!keep_valid_rules(lines, ppChrootRuleList)) {
        empty_list(*ppChrootRuleList);
        return -1;
    }
    return (*ppChrootRuleList)->nItem;
}

}  // namespace

extern "C" QELOFTP_API int QELOFTPChrootRuleEnum(TORVSzList **ppChrootRuleList) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] { return checked_enum(ppChrootRuleList); });
}
