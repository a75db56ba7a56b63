/* A plain C99 caller of the library: reads the FTP settings and resolves
 * the chroot directory of the users named on the command line. */
#include <stdio.h>

#include "qeloftp.h"

int main(int argc, char **argv)
{
    QELOFTPConf conf;
    if (QELOFTPConfGet(&conf) != 0) {
        fprintf(stderr, "QELOFTPConfGet failed: 0x%04X\n", (unsigned)TORVCErrGet());
        return 1;
    }
    printf("port=%s max_conn_per_ip=%d user_chroot=%d\n", conf.szPort, (int)conf.iMaxConnPerIP,
           (int)conf.blUserChroot);
    for (int i = 1; i < argc; ++i) {
        char path[4096];
        int home = 0;
        if (QELOFTPChrootPathGet(argv[i], path, (int)sizeof path, &home) != 0) {
            fprintf(stderr, "QELOFTPChrootPathGet(%s) failed: 0x%04X\n", argv[i], (unsigned)TORVCErrGet());
            return 1;
        }
        printf("%s: '%s' home=%d\n", argv[i], path, home);
    }
    return 0;
}
