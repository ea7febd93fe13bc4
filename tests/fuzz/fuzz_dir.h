// The private directory of a fuzz target that works on files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

// Makes a new directory kestrow-fuzz-XXXXXX under TMPDIR when it is set (and
// then only there); else under /dev/shm, where writes and fsync cost nothing,
// or /tmp. Aborts, naming `target`, when none can be made.
inline std::string MakeFuzzDir(const char* target) {
    const char* tmpdir = std::getenv("TMPDIR");
    for (const char* base : {tmpdir, "/dev/shm", "/tmp"}) {
        if (base == nullptr || *base == 0) continue;
        std::string dir = std::string(base) + "/kestrow-fuzz-XXXXXX";
        if (mkdtemp(dir.data()) != nullptr) return dir;
        if (base == tmpdir) break;
    }
    std::fprintf(stderr, "%s fuzz: cannot make a directory: ", target);
    std::perror("mkdtemp");
    std::abort();
}
