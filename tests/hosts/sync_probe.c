/* Preloaded into the velto command by its tests: every fsync, fdatasync and
 * syncfs is told as a line in the file VELTO_SYNC_LOG names, and with
 * VELTO_SYNC_FAIL set syncfs fails with EIO, as for a disk that lost the
 * writes. Nothing else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void tell(const char *what) {
    const char *log = getenv("VELTO_SYNC_LOG");
    int fd;
    if (log == NULL) {
        return;
    }
    fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (write(fd, what, strlen(what)) < 0) {
            /* the test sees a line missing */
        }
        close(fd);
    }
}

typedef int (*fd_call)(int);

static int pass_on(const char *name, int fd) {
    fd_call real;
    void *found = dlsym(RTLD_NEXT, name);
    memcpy(&real, &found, sizeof real); /* POSIX's way from dlsym to a function */
    return found != NULL ? real(fd) : 0;
}

int fsync(int fd) {
    tell("fsync\n");
    return pass_on("fsync", fd);
}

int fdatasync(int fd) {
    tell("fdatasync\n");
    return pass_on("fdatasync", fd);
}

int syncfs(int fd) {
    tell("syncfs\n");
    if (getenv("VELTO_SYNC_FAIL") != NULL) {
        errno = EIO;
        return -1;
    }
    return pass_on("syncfs", fd);
}
