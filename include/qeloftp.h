/*
 * qeloftp.h - settings library of the appliance's file-transfer services
 * (FTP, FTP chroot rules, SFTP, TFTP).
 *
 * Link with -lqeloftp.  Every function runs to its end on the caller's
 * thread; nothing is cached between calls.  Results are 0 for success and
 * -1 for failure unless the function's comment says otherwise; after a
 * failure TORVCErrGet() and friends (qelocore.h) tell what went wrong.
 * C99 and C++.
 */
#ifndef QELOFTP_H
#define QELOFTP_H

#include <stddef.h>
#include <stdint.h>

#include "qelocore.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QELOFTP_API __attribute__((visibility("default")))
#else
#define QELOFTP_API
#endif

/* To C++ callers every function is noexcept: no exception leaves the
 * library, whatever goes wrong inside it. */
#ifdef __cplusplus
#define QELOFTP_NOEXCEPT noexcept
#else
#define QELOFTP_NOEXCEPT
#endif

/* ---------------------------------------------------------------- FTP */

/* The whole FTP server configuration.  Packed: 556 bytes, no gaps. */
#pragma pack(push, 1)
typedef struct QELOFTPConf {
    char    szPort[8];              /* ftpport, as text ("21" by default) */
    char    szAnonymousRoot[492];   /* ftpanonymousroot */
    int32_t blTransExtIP;           /* ftp_trans_ext_ip */
    int32_t blFlowControl;          /* ftpflowcontrol */
    int32_t iMaxUploadRate;         /* ftpmaxuploadrate */
    int32_t iMaxDownloadRate;       /* ftpmaxdownloadrate */
    int32_t blAnonymousLogin;       /* ftpanonymouslogin */
    int32_t blAnonymousChroot;      /* ftpanonymouschroot */
    int32_t iLowPort;               /* ftplowport */
    int32_t iHighPort;              /* ftphighport */
    int32_t iServiceMask;           /* bit 0: ftpd enabled, bit 1: ftpd-ssl */
    int32_t blSupportUTF8;          /* ftpsupportutf8 */
    int32_t iMaxConnPerIP;          /* ftpmaxconnperip */
    int32_t blXferLog;              /* ftpxferlog */
    int32_t blEnableFXP;            /* ftp_enable_fxp */
    int32_t blUserChroot;           /* ftpUserChroot */
} QELOFTPConf;
#pragma pack(pop)

/* A passive-mode data port range. */
typedef struct QELOFTPPasvPortRange {
    int32_t iLow;
    int32_t iHigh;
} QELOFTPPasvPortRange;

QELOFTP_API int QELOFTPConfGet(QELOFTPConf *pFTPConf) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPConfSet(QELOFTPConf *pFTPConf) QELOFTP_NOEXCEPT;

QELOFTP_API int QELOFTPTimeOutGet(void) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPTimeOutSet(int iTimeout) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPFIPSEnabledGet(void) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPFIPSEnabledSet(int blEnable) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPASCIIEnabledGet(void) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPASCIIEnabledSet(int blEnable) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPUmaskEnabledGet(void) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPUmaskEnabledSet(int blEnable) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPUseUTF8Get(void) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPUseUTF8Set(int blEnable) QELOFTP_NOEXCEPT;

QELOFTP_API int QELOFTPDefaultPassivePortGet(QELOFTPPasvPortRange *pPortRange) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPShareEnum(TORVSzList **ppShareList, uint32_t ulShareEnumOption) QELOFTP_NOEXCEPT;

/* ------------------------------------------------------ chroot rules */

/* A rule is "user:UID:TARGET" or "group:GID:TARGET". */
QELOFTP_API int QELOFTPChrootRuleParse(const char *pszRule, int *pblRuleForUser, uint32_t *pulId,
                                       char *pszChrootTarget, uint32_t cbChrootTarget) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPChrootRuleFormat(char *pszRule, uint32_t cbRule, int blRuleForUser,
                                        uint32_t ulId, const char *pszChrootTarget) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPChrootRuleParseToName(const char *pszRule, int *pblRuleForUser,
                                             char *pszName, uint32_t cbName,
                                             char *pszChrootTarget, uint32_t cbChrootTarget) QELOFTP_NOEXCEPT;

/* Returns the number of rules listed, or -1. */
QELOFTP_API int QELOFTPChrootRuleEnum(TORVSzList **ppChrootRuleList) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPChrootRuleSave(TORVSzList *pChrootRuleList) QELOFTP_NOEXCEPT;

QELOFTP_API int QELOFTPChrootPathGet(const char *pszUserName, char *szChrootPath, int cbChrootPath,
                                     int *pblIsHomeShare) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPChrootRuleDeleteById(int blRuleForUser, TORVSzList *pslId) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPChrootRuleDelete(int blRuleForUser, TORVSzList *pslName) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPChrootDomainRuleDeleteAll(void) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOUISetFTPChrootList(const char *pszChrootList) QELOFTP_NOEXCEPT;

/* --------------------------------------------------------------- SFTP */

typedef struct QELOSFTPConfig {
    int32_t blEnabled;
    int32_t blUserChroot;
    int32_t blAnonymousLogin;
    int32_t blAnonymousChroot;
    int32_t blXferLog;
    int32_t iPort;
    char   *pszAnonymousRoot;   /* owned; released by QELOSFTPConfigFree */
} QELOSFTPConfig;

#define QELOSFTP_CONFIG_READ 0x1u

QELOFTP_API int  QELOSFTPConfigGet(uint32_t ulFlags, QELOSFTPConfig *pSFTPConfig) QELOFTP_NOEXCEPT;
QELOFTP_API void QELOSFTPConfigFree(QELOSFTPConfig *pSFTPConfig) QELOFTP_NOEXCEPT;
QELOFTP_API int  TORVSFTPHup(void) QELOFTP_NOEXCEPT;
/* 1 when SFTP is enabled and the SSH daemon runs, else 0. */
QELOFTP_API int  QELOSFTPIsAlive(void) QELOFTP_NOEXCEPT;

/* --------------------------------------------------------------- TFTP */

typedef struct QELOTFTPConf {
    int32_t blEnabled;
    int32_t blPXEEnable;
    int32_t blWritePermission;
    int32_t blAllowAllClients;
    char    szTFTPRoot[4096];
    char    szPXEBootLoader[4096];
    char    szClientRangeStart[16];
    char    szClientRangeEnd[16];
    int32_t blXferLog;
    int32_t iTimeout;
} QELOTFTPConf;

#define QELOTFTP_START   0
#define QELOTFTP_STOP    1
#define QELOTFTP_RESTART 2

QELOFTP_API int QELOTFTPConfSet(const QELOTFTPConf *pTFTPConf) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOTFTPConfGet(QELOTFTPConf *pTFTPConf) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOTFTPService(int iAction) QELOFTP_NOEXCEPT;
/* The platform's answer for the "tftp" service, unchanged. */
QELOFTP_API int QELOTFTPIsAlive(void) QELOFTP_NOEXCEPT;

/* ------------------------------------------------------ layout checks */

#ifdef __cplusplus
#define QELOFTP_LAYOUT(name, cond) static_assert(cond, #name)
#else
#define QELOFTP_LAYOUT(name, cond) typedef char qeloftp_layout_##name[(cond) ? 1 : -1]
#endif

QELOFTP_LAYOUT(ftpconf_size, sizeof(QELOFTPConf) == 556);
QELOFTP_LAYOUT(ftpconf_port, offsetof(QELOFTPConf, szPort) == 0);
QELOFTP_LAYOUT(ftpconf_anonroot, offsetof(QELOFTPConf, szAnonymousRoot) == 8);
QELOFTP_LAYOUT(ftpconf_transextip, offsetof(QELOFTPConf, blTransExtIP) == 500);
QELOFTP_LAYOUT(ftpconf_flowcontrol, offsetof(QELOFTPConf, blFlowControl) == 504);
QELOFTP_LAYOUT(ftpconf_maxupload, offsetof(QELOFTPConf, iMaxUploadRate) == 508);
QELOFTP_LAYOUT(ftpconf_maxdownload, offsetof(QELOFTPConf, iMaxDownloadRate) == 512);
QELOFTP_LAYOUT(ftpconf_anonlogin, offsetof(QELOFTPConf, blAnonymousLogin) == 516);
QELOFTP_LAYOUT(ftpconf_anonchroot, offsetof(QELOFTPConf, blAnonymousChroot) == 520);
QELOFTP_LAYOUT(ftpconf_lowport, offsetof(QELOFTPConf, iLowPort) == 524);
QELOFTP_LAYOUT(ftpconf_highport, offsetof(QELOFTPConf, iHighPort) == 528);
QELOFTP_LAYOUT(ftpconf_servicemask, offsetof(QELOFTPConf, iServiceMask) == 532);
QELOFTP_LAYOUT(ftpconf_utf8, offsetof(QELOFTPConf, blSupportUTF8) == 536);
QELOFTP_LAYOUT(ftpconf_maxconnperip, offsetof(QELOFTPConf, iMaxConnPerIP) == 540);
QELOFTP_LAYOUT(ftpconf_xferlog, offsetof(QELOFTPConf, blXferLog) == 544);
QELOFTP_LAYOUT(ftpconf_fxp, offsetof(QELOFTPConf, blEnableFXP) == 548);
QELOFTP_LAYOUT(ftpconf_userchroot, offsetof(QELOFTPConf, blUserChroot) == 552);
QELOFTP_LAYOUT(pasvrange_size, sizeof(QELOFTPPasvPortRange) == 8);
QELOFTP_LAYOUT(pasvrange_high, offsetof(QELOFTPPasvPortRange, iHigh) == 4);
QELOFTP_LAYOUT(sftpconfig_port, offsetof(QELOSFTPConfig, iPort) == 20);
QELOFTP_LAYOUT(sftpconfig_anonroot, offsetof(QELOSFTPConfig, pszAnonymousRoot) == 24);
QELOFTP_LAYOUT(tftpconf_root, offsetof(QELOTFTPConf, szTFTPRoot) == 16);
QELOFTP_LAYOUT(tftpconf_loader, offsetof(QELOTFTPConf, szPXEBootLoader) == 4112);
QELOFTP_LAYOUT(tftpconf_rangestart, offsetof(QELOTFTPConf, szClientRangeStart) == 8208);
QELOFTP_LAYOUT(tftpconf_rangeend, offsetof(QELOTFTPConf, szClientRangeEnd) == 8224);
QELOFTP_LAYOUT(tftpconf_xferlog, offsetof(QELOTFTPConf, blXferLog) == 8240);
QELOFTP_LAYOUT(tftpconf_timeout, offsetof(QELOTFTPConf, iTimeout) == 8244);
QELOFTP_LAYOUT(tftpconf_size, sizeof(QELOTFTPConf) == 8248);
QELOFTP_LAYOUT(szlist_count, offsetof(TORVSzList, nItem) == 4);
QELOFTP_LAYOUT(szlist_hint, offsetof(TORVSzList, iSplitHint) == 12);
QELOFTP_LAYOUT(szlist_items, offsetof(TORVSzList, pszItem) == 16 + sizeof(void *));

#undef QELOFTP_LAYOUT

#ifdef __cplusplus
}
#endif

#endif /* QELOFTP_H */
