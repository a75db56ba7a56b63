// Lists the shares that FTP may offer: every share of the platform on which
// the account "ftp" holds a privilege other than "no access".
#include "platform.h"
#include "qeloftp.h"

namespace {

constexpr char kUnit[] = "ftp_share_enum";
constexpr char kFunction[] = "QELOFTPShareEnum";
constexpr int kWorkingListSize = 512;
constexpr char kFtpAccount[] = "ftp";
// The privilege code of an account that may not reach the share.
constexpr int kNoAccess = 4;

// Logs a failed platform call with the unit and the line, then the
// function's name and the same line again, and the platform error code.
void log_failed_call(const char *call, int line) {
    syslog(LOG_ERR, "%s:%d %s(%d) %s failed!! err=[%d]", kUnit, line, kFunction, line, call, TORVCErrGet());
}

enum class Verdict { kList, kLeaveOut, kFail };

// Whether the share `name` belongs on the FTP list.  `share` is the record
// handle reused for every share.  A look-up that could not look says
// nothing about the share, and skipping or listing it would give a wrong
// list: the call fails instead.
Verdict judge_share(const char *name, qelo::ShareRecord &share) {
    if (QELOShareGet(name, share.out()) < 0) {
        log_failed_call("QELOShareGet", __LINE__);
        return qelo::could_not_look() ? Verdict::kFail : Verdict::kLeaveOut;
    }
    const int privilege = QELOShareUserPrivGet(kFtpAccount, share.get());
    if (privilege < 0 && qelo::could_not_look()) {
        log_failed_call("QELOShareUserPrivGet", __LINE__);
        return Verdict::kFail;
    }
    // Any other failed privilege query lists the share, like every code but 4.
    return privilege != kNoAccess ? Verdict::kList : Verdict::kLeaveOut;
}

int list_ftp_shares(TORVSzList **out, uint32_t option) {
    qelo::SzList names(kWorkingListSize);
    if (!names) {
        syslog(LOG_ERR, "%s(%d) TORVCSzListAlloc failed!! err=[%d]", kFunction, __LINE__, TORVCErrGet());
        return -1;
    }
    if (QELOShareEnum(names.handle(), option) < 0) {
        log_failed_call("QELOShareEnum", __LINE__);
        return -1;
    }
    qelo::ShareRecord share;
    for (int index = 0; index < names.count(); ++index) {
        const char *name = names.at(index);
        switch (judge_share(name, share)) {
        case Verdict::kFail:
            return -1;
        case Verdict::kLeaveOut:
            break;
        case Verdict::kList:
            // A name that cannot be appended would leave a shortened list.
            if (TORVCSzListPush(out, name) < 0)
                return -1;
            break;
        }
    }
    return 0;
}

}  // namespace

extern "C" QELOFTP_API int QELOFTPShareEnum(TORVSzList **ppShareList, uint32_t ulShareEnumOption) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] { return list_ftp_shares(ppShareList, ulShareEnumOption); });
}
