/*
 * qeloftp.h - settings library of the appliance's file-transfer services
 * (FTP, FTP chroot rules, SFTP, TFTP).
 *
 * Link with -lqeloftp.  Every function runs to its end on the caller's
 * thread; nothing is cached between calls.  Results are 0 for success and
 * -1 for failure unless the function's comment says otherwise; after a
 * failure TORVCErrGet() and friends (qelocore.h) tell what went wrong.
 * C99 and C++.
 *
 * Error codes (TORV_ERR_*, qelocore.h) a failed call can leave:
 *  - any call: TORV_ERR_NO_MEMORY when memory runs out;
 *  - "platform code": whatever the failed platform call recorded, such as
 *    TORV_ERR_OPEN or TORV_ERR_READ for a settings file that cannot be read
 *    (a FIFO, directory or device in its place included), or
 *    TORV_ERR_LOCK_TIMEOUT when a lock is not had within 5 seconds;
 *  - a failure never reads as "no", "not found" or "empty".
 * Ownership: the caller owns every record, buffer and list it passes in;
 * output texts are NUL-terminated and cut to the buffer's size.  The only
 * thing a call hands over is QELOSFTPConfig's anonymous root.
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

/* Fills *pFTPConf from /etc/qeloinfo.conf and the "ftpd"/"ftpd-ssl" flags;
 * a missing key reads as 0 or empty ("21" for the port).  On failure: the
 * platform code; fields read so far are kept, the rest are 0. */
QELOFTP_API int QELOFTPConfGet(QELOFTPConf *pFTPConf) QELOFTP_NOEXCEPT;
/* Stores every field but iServiceMask under the settings lock; empty texts
 * with a default get it, also in *pFTPConf.  Passive ports are stored as 0
 * unless both are above 1024.  TORV_ERR_OPERATION: blUserChroot set while
 * user homes are off (nothing stored); else the platform code (lock, or a
 * failed write: the keys before it are stored, nothing is rolled back). */
QELOFTP_API int QELOFTPConfSet(QELOFTPConf *pFTPConf) QELOFTP_NOEXCEPT;

/* Single options, one key of /etc/qeloinfo.conf each.  The getters return
 * a value, not 0/-1.  The setters store "yes" for nonzero, "no" for 0; on
 * failure -1 and the platform code. */

/* The timeout in seconds, 1..7200; 300 when unset, unreadable or out of
 * range (logged).  Returns -1 only when memory runs out. */
QELOFTP_API int QELOFTPTimeOutGet(void) QELOFTP_NOEXCEPT;
/* Stores iTimeout; a value outside 1..7200 is logged and refused with -1
 * before anything is written (no error code set). */
QELOFTP_API int QELOFTPTimeOutSet(int iTimeout) QELOFTP_NOEXCEPT;
/* 1 when stored as "yes" in any case, 0 otherwise, -1 (platform code) when
 * the key cannot be read. */
QELOFTP_API int QELOFTPFIPSEnabledGet(void) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPFIPSEnabledSet(int blEnable) QELOFTP_NOEXCEPT;
/* The next three getters return the platform's check of the key against
 * "yes": nonzero when it holds, 0 when not; -1 when memory runs out. */
QELOFTP_API int QELOFTPASCIIEnabledGet(void) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPASCIIEnabledSet(int blEnable) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPUmaskEnabledGet(void) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPUmaskEnabledSet(int blEnable) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPUseUTF8Get(void) QELOFTP_NOEXCEPT;
QELOFTP_API int QELOFTPUseUTF8Set(int blEnable) QELOFTP_NOEXCEPT;

/* Fills *pPortRange with the default passive range for the platform's
 * connection count: 55536 up to at most 55664, two ports per 32
 * connections, at least 55536-55537.  TORV_ERR_INVALID_ARG: null. */
QELOFTP_API int QELOFTPDefaultPassivePortGet(QELOFTPPasvPortRange *pPortRange) QELOFTP_NOEXCEPT;
/* Appends to the caller's list *ppShareList (allocated by the caller, not
 * cleared, not checked) the name of every share on which the account "ftp"
 * has access, in the platform's order; ulShareEnumOption goes to
 * QELOShareEnum unchanged.  A share that does not exist is skipped.  On
 * failure (list or share look-up that could not look, failed append): the
 * platform code or TORV_ERR_NO_MEMORY; the list may hold names appended. */
QELOFTP_API int QELOFTPShareEnum(TORVSzList **ppShareList, uint32_t ulShareEnumOption) QELOFTP_NOEXCEPT;

/* ------------------------------------------------------ chroot rules */

/* A rule is "user:UID:TARGET" or "group:GID:TARGET"; the target may hold
 * ':'.  The kind flag is 1 for a user rule, 0 for a group rule.  Argument
 * checks (a null pointer, a size of 0) log and leave TORV_ERR_INVALID_ARG
 * with no output touched. */

/* Splits pszRule (left unchanged) into kind, id and target.  A kind word
 * other than "user" means group.  TORV_ERR_INVALID_ARG: fewer than three
 * fields; TORV_ERR_OPERATION: text after the id's digits (kind and id are
 * written) or a failed split; TORV_ERR_NO_MEMORY. */
QELOFTP_API int QELOFTPChrootRuleParse(const char *pszRule, int *pblRuleForUser, uint32_t *pulId,
                                       char *pszChrootTarget, uint32_t cbChrootTarget) QELOFTP_NOEXCEPT;
/* Writes "user:ID:TARGET" (blRuleForUser nonzero) or "group:ID:TARGET"
 * into pszRule, cut to cbRule.  TORV_ERR_OPERATION: formatting failed. */
QELOFTP_API int QELOFTPChrootRuleFormat(char *pszRule, uint32_t cbRule, int blRuleForUser,
                                        uint32_t ulId, const char *pszChrootTarget) QELOFTP_NOEXCEPT;
/* Parses pszRule and writes the name of the user or group it names into
 * pszName.  TORV_ERR_OPERATION: the rule does not parse, or the id's
 * account cannot be looked up (kind and target are written). */
QELOFTP_API int QELOFTPChrootRuleParseToName(const char *pszRule, int *pblRuleForUser,
                                             char *pszName, uint32_t cbName,
                                             char *pszChrootTarget, uint32_t cbChrootTarget) QELOFTP_NOEXCEPT;

/* Empties the caller's list *ppChrootRuleList (allocated by the caller),
 * then fills it with the valid rules of /usr/qelo/etc/ftpchrootrule.conf in
 * file order, line ends removed; other lines are passed over.  Returns the
 * number of rules (0 when there is no file), or -1 with the list emptied:
 * TORV_ERR_INVALID_ARG (null; list untouched), the platform code (the file
 * cannot be read: TORV_ERR_OPEN ...), TORV_ERR_NO_MEMORY. */
QELOFTP_API int QELOFTPChrootRuleEnum(TORVSzList **ppChrootRuleList) QELOFTP_NOEXCEPT;
/* Replaces the rule file with the rules of the caller's list, one a line,
 * under the rule file's lock; on failure the file is old or new, never
 * half written.  TORV_ERR_INVALID_ARG: null list or a rule holding a line
 * break; TORV_ERR_LOCK_TIMEOUT; TORV_ERR_OPEN (also a dangling link),
 * TORV_ERR_STAT, TORV_ERR_WRITE, TORV_ERR_RENAME; TORV_ERR_NO_MEMORY. */
QELOFTP_API int QELOFTPChrootRuleSave(TORVSzList *pChrootRuleList) QELOFTP_NOEXCEPT;

/* Writes the directory pszUserName is confined to into szChrootPath
 * (cbChrootPath > 0): the first rule for the user or one of the user's
 * groups, its share resolved ("home": the user's home directory), sub-path
 * appended; *pblIsHomeShare tells whether it is the home share.  No rule
 * applies: 0 and the empty text.  On failure the flag is unchanged:
 * TORV_ERR_INVALID_ARG; an unknown user, or a group list, rule file or
 * share look-up that fails: the platform code (TORV_ERR_NO_SUCH_SHARE: the
 * rule's share does not exist; the path is then empty, as for an invalid
 * target, which leaves the code unchanged). */
QELOFTP_API int QELOFTPChrootPathGet(const char *pszUserName, char *szChrootPath, int cbChrootPath,
                                     int *pblIsHomeShare) QELOFTP_NOEXCEPT;
/* The deletions and the home list rewrite the rule file under its lock,
 * held from the listing to the save; on failure the file is unchanged or
 * as the save left it (old or new).  Lock: TORV_ERR_LOCK_TIMEOUT,
 * TORV_ERR_OPEN, TORV_ERR_NO_MEMORY or TORV_ERR_OPERATION. */

/* Removes every rule of the given kind whose id, as decimal text, is in
 * the caller's list pslId.  TORV_ERR_INVALID_ARG: null; TORV_ERR_NO_MEMORY;
 * TORV_ERR_OPERATION: the file cannot be listed or saved. */
QELOFTP_API int QELOFTPChrootRuleDeleteById(int blRuleForUser, TORVSzList *pslId) QELOFTP_NOEXCEPT;
/* As QELOFTPChrootRuleDeleteById for the users (blRuleForUser nonzero) or
 * groups named in pslName; a name that is no account's is skipped.
 * TORV_ERR_INVALID_ARG: null; the look-up's code when it could not look;
 * else the code of the deletion by id. */
QELOFTP_API int QELOFTPChrootRuleDelete(int blRuleForUser, TORVSzList *pslName) QELOFTP_NOEXCEPT;
/* Removes every rule whose account is missing or not local.  Codes as for
 * the deletion by id, or the look-up's when it could not look. */
QELOFTP_API int QELOFTPChrootDomainRuleDeleteAll(void) QELOFTP_NOEXCEPT;
/* Replaces the whole rule file with one home rule ("user:UID:/home") per
 * existing user of the comma-separated pszChrootList, in its order; names
 * that are no user's are skipped.  TORV_ERR_OPERATION: allocation, split
 * or save failed; the look-up's code when it could not look. */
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

/* With QELOSFTP_CONFIG_READ in ulFlags, fills *pSFTPConfig from the FTP
 * settings, the "sftp" flag and "sftpPort" (22 unless 1..65535); without
 * it, returns 0 and touches nothing.  On success pszAnonymousRoot is a heap
 * copy (null when empty) that the caller releases with QELOSFTPConfigFree.
 * On failure the record is cleared: null record (logged, no code set); the
 * platform code of a failed read; TORV_ERR_NO_MEMORY. */
QELOFTP_API int  QELOSFTPConfigGet(uint32_t ulFlags, QELOSFTPConfig *pSFTPConfig) QELOFTP_NOEXCEPT;
/* Releases the anonymous root and clears the record; null and a second
 * call are harmless. */
QELOFTP_API void QELOSFTPConfigFree(QELOSFTPConfig *pSFTPConfig) QELOFTP_NOEXCEPT;
/* Runs "/usr/qelo/bin/qelosshdutils --hup sftpd" to make the SSH daemon
 * reload its SFTP side.  On failure: the platform code of the run. */
QELOFTP_API int  TORVSFTPHup(void) QELOFTP_NOEXCEPT;
/* 1 when SFTP is enabled and the SSH daemon runs, else 0 (also when the
 * settings cannot be read; TORVCErrGet then tells why). */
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

/* Stores the record under the settings lock: "pxebootloader", the "tftp"
 * run key, "tftpxferlog", "pxeenable", then /etc/opentftp.ini, replaced
 * whole.  TORV_ERR_INVALID_ARG: null, or a text holding a line break
 * (nothing changed); the platform code of the lock or of a failed write
 * (what was stored before it stays); TORV_ERR_NO_MEMORY. */
QELOFTP_API int QELOTFTPConfSet(const QELOTFTPConf *pTFTPConf) QELOFTP_NOEXCEPT;
/* Fills *pTFTPConf from the settings file, the "tftp" flag and
 * /etc/opentftp.ini (defaults when it is missing or unreadable).
 * TORV_ERR_INVALID_ARG: null; the platform code of a failed read;
 * TORV_ERR_NO_MEMORY. */
QELOFTP_API int QELOTFTPConfGet(QELOTFTPConf *pTFTPConf) QELOFTP_NOEXCEPT;
/* QELOTFTP_START, _STOP or _RESTART the "tftp" service.  -1 for any other
 * action (logged, nothing called), or the platform code of the failed
 * start, stop or restart. */
QELOFTP_API int QELOTFTPService(int iAction) QELOFTP_NOEXCEPT;
/* The platform's answer for the "tftp" service, unchanged: 1 when it runs,
 * else 0; -1 only when memory runs out. */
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
