/*
 * qelocore.h - core platform library of the appliance: settings files,
 * string lists, error state, processes and services.
 *
 * C99 and C++.  Every fixed path handed to these functions ("/etc/...") is
 * resolved under the appliance root (QELO_ROOT in development builds).
 */
#ifndef QELOCORE_H
#define QELOCORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes recorded with TORVCErrSetEx and read back with TORVCErrGet. */
#define TORV_ERR_NO_MEMORY        0x0200
#define TORV_ERR_READ             0x0800
#define TORV_ERR_OPEN             0x0900
#define TORV_ERR_WRITE            0x0B00
#define TORV_ERR_INVALID_ARG      0x0D00
#define TORV_ERR_NO_SUCH_USER     0x1200
#define TORV_ERR_NO_SUCH_GROUP    0x1300
#define TORV_ERR_NO_SUCH_SHARE    0x1400
#define TORV_ERR_NO_SUCH_SERVICE  0x1500
#define TORV_ERR_LOCK_TIMEOUT     0x1600
#define TORV_ERR_EXEC             0x1700
#define TORV_ERR_STAT             0x2700
#define TORV_ERR_RENAME           0x2800
#define TORV_ERR_OPERATION        0x2A00

/*
 * A growable list of NUL-terminated strings that owns copies of its items.
 * Callers read nItem and pszItem directly and may change an item's bytes in
 * place; everything else belongs to the list.
 */
typedef struct TORVSzList {
    int32_t nAlloc;     /* item slots allocated */
    int32_t nItem;      /* items held */
    int32_t iPrivate;   /* the list's own */
    int32_t iSplitHint; /* a caller may set it before a split; ignored */
    void   *pPrivate;   /* the list's own */
    char   *pszItem[];  /* nItem pointers to the items */
} TORVSzList;

TORVSzList *TORVCSzListAlloc(int cbSize);
void        TORVCSzListFree(TORVSzList *pList);
char       *TORVCSzListGet(TORVSzList *pList, int iIndex);
int         TORVCSzListPush(TORVSzList **ppList, const char *szText);
int         TORVCSzListFind(TORVSzList *pList, const char *szText);
int         TORVCSzListRemoveAll(TORVSzList *pList);
int         TORVCSzListShift(TORVSzList *pList);
int         TORVCSzListSub(TORVSzList *pList, TORVSzList *pRemove, int iFlags);
int         TORVCStrSep(const char *szText, const char *szSeparators, TORVSzList **ppList);
int         TORVCStrJoin(char **ppszItems, int nItem, const char *szSeparator, char **ppszOut, int *pcbOut);

int  TORVCFileGetKeyValue(const char *szPath, const char *szKey, char *szValue, int cbValue, int iFlags);
int  TORVCFileCheckKeyValue(const char *szPath, const char *szKey, const char *szValue, int iFlags);
int  TORVCINFOSetKeyValue(const char *szKey, const char *szValue);
int  TORVCFileGetSectionValue(const char *szPath, const char *szSection, const char *szKey, char *szValue, int cbValue);
int  TORVCFileLock(int iLockWord, int iTimeout);
int  TORVCFileUnlock(int iLockWord);
int  TORVCFileExist(const char *szPath);
int  TORVCFileReadLines(const char *szPath, TORVSzList **ppList);

void        TORVCErrSetEx(int iCode, const char *szFile, int iLine);
int         TORVCErrGet(void);
const char *TORVCErrorGetFile(void);
int         TORVCErrorGetLine(void);

int  TORVServiceIsEnabled(const char *szName);
int  TORVServicecfgRunKeySet(const char *szName, int iRunKey);
int  TORVServiceStart(const char *szName, int iFlags);
int  TORVServiceStop(const char *szName, int iFlags);
int  TORVServiceRestart(const char *szName);
int  TORVServiceIsRunning(const char *szName);
int  TORVCExec(const char *szProgram, const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4);
int  TORVCIsProcAlive(const char *szName);
int  TORVCMaxConnectionGet(void);
TORVSzList *TORVGroupInfoListGet(const char *szUserName, int iFlags);

#ifdef __cplusplus
}
#endif

#endif /* QELOCORE_H */
