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

}  // namespace

extern "C" QELOFTP_API int QELOFTPShareEnum(TORVSzList **ppShareList, uint32_t ulShareEnumOption) {
    qelo::SzList names(kWorkingListSize);
    if (!names) {
        syslog(LOG_ERR, "%s(%d) TORVCSzListAlloc failed!! err=[%d]", kFunction, __LINE__, TORVCErrGet());
        return -1;
    }
    if (QELOShareEnum(names.handle(), ulShareEnumOption) < 0) {
        syslog(LOG_ERR, "%s:%d %s(%d) QELOShareEnum failed!! err=[%d]", kUnit, __LINE__, kFunction, __LINE__,
               TORVCErrGet());
        return -1;
    }
    qelo::ShareRecord share;
    for (int index = 0; index < names.count(); ++index) {
        const char *name = names.at(index);
        if (QELOShareGet(name, share.out()) < 0) {
            syslog(LOG_ERR, "%s:%d %s(%d) QELOShareGet failed!! err=[%d]", kUnit, __LINE__, kFunction, __LINE__,
                   TORVCErrGet());
            continue;
        }
        if (QELOShareUserPrivGet(kFtpAccount, share.get()) != kNoAccess)
            TORVCSzListPush(ppShareList, name);
    }
    return 0;
}
