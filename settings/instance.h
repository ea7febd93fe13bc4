// One Kestrow per profile: a lock on a file beside it, `PROFILE.lock`, where
// PROFILE is the file behind any links (so two links to one profile share the
// lock). The lock is the kernel's (flock): it goes with the process, also when
// the process is killed, and no stale file can keep a later start out.
#pragma once

#include <cstddef>

// The lock file's path for the profile at `path` into `out`. 0 or an errno value.
int ProfileLockPath(const char* path, char* out, size_t cap);

// Takes the lock for the profile at `path`. Returns 0 with the open descriptor
// in *fd (keep it open while the profile is in use; closing it releases the
// lock); EWOULDBLOCK when another process holds it, with that process's id in
// *holder (0 when it is not known); or an errno value when there is no lock
// file and none can be made (a read-only directory).
int LockProfile(const char* path, int* fd, long* holder);
