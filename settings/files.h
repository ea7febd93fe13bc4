// Small file-system helpers shared by the profile store, the note of a failed
// save, the instance lock and the autostart entry. POSIX only, no allocation.
#pragma once

#include <cstddef>
#include <sys/types.h>

// The file that `path` names once every symbolic link in its last part is
// followed, into `out` (at most `cap` bytes with the NUL). A relative link is
// taken from the directory of the link. A path that is not a link, or a link to
// a file that does not exist yet, is its own answer. Returns 0, ELOOP after 40
// links, ENAMETOOLONG when `out` is too small, or the errno of readlink.
int FollowLinks(const char* path, char* out, size_t cap);

// The directory part of `path` into `dir` ("." when there is none, "/" for the
// root). False when it does not fit in `cap` bytes.
bool DirectoryOf(const char* path, char* dir, size_t cap);

// Creates `path`.PID.N.tmp exclusively with mode 0600, not following a link.
// Returns the descriptor and its name in `tmp`, or -1 with the errno in *err.
int CreateTempBeside(const char* path, char* tmp, size_t cap, int* err);

// Flushes the directory `dir` after a rename; best effort (some file systems refuse).
void SyncDirectory(const char* dir);

// Replaces the file at `path` with `len` bytes of `data`, mode `mode`, through a
// temporary beside it that is flushed and renamed over it. Returns 0 or an errno
// value; on failure `path` is as it was and the temporary is gone.
int ReplaceFile(const char* path, const void* data, size_t len, mode_t mode);

// Creates the directory `path` and any missing parents with mode `mode`.
// Returns 0 (also when it exists already) or an errno value.
int MakeDirectories(const char* path, mode_t mode);

// The directory `sub` among the per-user files of one kind, after the XDG
// base directory rules: below the variable `xdg_var` when it holds an absolute
// path, else below $HOME (or the password database's home) and `fallback`
// (".config", ".local/state"). Returns 0, ENOENT when no home is known, or
// ENAMETOOLONG.
int UserDirectory(const char* xdg_var, const char* fallback, const char* sub, char* out, size_t cap);
