/*
 * qelosdk.h - account directory library of the appliance: users, groups
 * and shared folders.  C99 and C++.
 *
 * Records are allocated by the look-ups and released with their *Free
 * function; a record already held in *pp is released or reused by the next
 * look-up of its kind.  Local accounts (type 1) are searched before domain
 * accounts (type 2).
 */
#ifndef QELOSDK_H
#define QELOSDK_H

#include <stdint.h>

#include "qelocore.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QELO_ACCOUNT_LOCAL  1
#define QELO_ACCOUNT_DOMAIN 2

typedef struct QELOUser {
    char    *pszName;
    uint32_t ulUID;
    char    *pszHomeDir;
    int32_t  iAccountType;  /* QELO_ACCOUNT_LOCAL or QELO_ACCOUNT_DOMAIN */
    uint32_t ulGID;         /* primary group */
} QELOUser;

typedef struct QELOGroup {
    char    *pszName;
    uint32_t ulGID;
    int32_t  iAccountType;
} QELOGroup;

typedef struct QELOShare {
    char    *pszName;
    int32_t  iPrivate;      /* the library's own */
    char    *pszPath;
} QELOShare;

int  QELOUserGet(const char *szName, QELOUser **ppUser);
int  QELOUserGetByUID(uint32_t uid, QELOUser **ppUser);
void QELOUserFree(QELOUser *pUser);
int  QELOGroupGet(const char *szName, QELOGroup **ppGroup);
int  QELOGroupGetByGID(uint32_t gid, QELOGroup **ppGroup);
void QELOGroupFree(QELOGroup *pGroup);
int  QELOShareGet(const char *szName, QELOShare **ppShare);
void QELOShareFree(QELOShare *pShare);
int  QELOShareEnum(TORVSzList **ppList, uint32_t ulOption);
int  QELOShareUserPrivGet(const char *szAccount, const QELOShare *pShare);

#ifdef __cplusplus
}
#endif

#endif /* QELOSDK_H */
