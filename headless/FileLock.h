// Locks that keep two runs from writing the same files at once: an open file
// description lock on a whole file, tried without waiting, and a test of
// whether a path still names the file that was opened (a run that held the
// lock may have renamed or removed it meanwhile).
#pragma once

#include <sys/stat.h>

#include <chrono>

// How long a run that waits for a lock sleeps between tries.
constexpr auto LockRetry = std::chrono::milliseconds(100);

// 0 when the lock on `fd` is now this open file's, 1 when another open file
// holds it, -1 with errno set when it cannot be tried.
int TryLock(int fd);

bool SameNode(const struct stat& a, const struct stat& b);
