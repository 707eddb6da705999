/*
 * Tries a whole-file write lock owned by the open file description, without waiting, and compares
 * two files by device and inode.
 */
#include "FileLock.h"

#include <fcntl.h>

#include <cerrno>

int TryLock(int fd)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return 0;
    return errno == EAGAIN || errno == EACCES ? 1 : -1;
}

bool SameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
