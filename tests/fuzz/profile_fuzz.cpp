// Fuzz target for the profile reader and what a save makes of a file: the
// whole input is the text of a Kestrow.INI.
//
// Per input:
//   - ParseProfile over the defaults: at most kFieldCount fields taken, every text field
//     NUL-terminated within its width, both bar maxima at least 1;
//   - the same text fed to a ProfileReader in small chunks, and LoadSettings
//     of the same text as a file, give the same record;
//   - SaveSettings over that file, then ParseProfile of what it wrote, gives
//     the record back with all 7 fields taken; a second save of that record
//     writes the same bytes; no temporary file is left behind.
// The files live in a private directory under TMPDIR (else on /dev/shm when
// there is one, so the saves' fsync costs nothing). A broken invariant traps, so libFuzzer
// reports it like a crash.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/profile.h"
#include "settings/settings.h"
#include "../test_support.h"
#include "fuzz_dir.h"

namespace {

#define CHECK(cond) \
    do {            \
        if (!(cond)) __builtin_trap(); \
    } while (0)

constexpr int32_t kScreenWidth = 1920;

std::string g_dir;      // private directory of this process
std::string g_profile;  // g_dir + "/Kestrow.INI"

void RemoveDir() {
    if (g_dir.empty()) return;
    if (DIR* d = opendir(g_dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink((g_dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(g_dir.c_str());
}

// Files in the private directory.
int CountFiles() {
    int n = 0;
    DIR* d = opendir(g_dir.c_str());
    CHECK(d != nullptr);
    while (dirent* e = readdir(d)) n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
    closedir(d);
    return n;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    CHECK(fd >= 0);
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
    CHECK(close(fd) == 0);
}

std::string ReadFile(const std::string& path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    CHECK(fd >= 0);
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

void CheckRecord(const Settings& s) {
    CHECK(std::memchr(s.font, 0, sizeof s.font) != nullptr);
    CHECK(std::memchr(s.router_address, 0, sizeof s.router_address) != nullptr);
    CHECK(std::memchr(s.password, 0, sizeof s.password) != nullptr);
    CHECK(s.tx_max >= 1 && s.rx_max >= 1);
}

bool Same(const Settings& a, const Settings& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dir = MakeFuzzDir("profile");
    g_profile = g_dir + "/" + kProfileName;
    std::atexit(RemoveDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    static_assert(sizeof(Settings) == 36 + 40 + kAddressSize + kPasswordSize + 4 + 4 + 4 + 4 + 4 + 4 + 2 * kTextSize, "no padding: records compare bytewise");

    Settings parsed;
    SetDefaultSettings(&parsed, kScreenWidth);
    const int taken = ParseProfile(text, size, &parsed);
    CHECK(taken >= 0 && taken <= kFieldCount);
    CheckRecord(parsed);

    // The same text in chunks of 1 to 13 bytes.
    Settings chunked;
    SetDefaultSettings(&chunked, kScreenWidth);
    ProfileReader reader;
    ProfileReaderInit(&reader);
    const size_t step = size == 0 ? 1 : 1 + data[0] % 13;
    for (size_t at = 0; at < size; at += step) {
        if (!ProfileReaderFeed(&reader, text + at, size - at < step ? size - at : step)) break;
    }
    CHECK(ProfileReaderFinish(&reader, &chunked) == taken);
    CHECK(Same(parsed, chunked));

    // The same text as a file.
    WriteFile(g_profile, data, size);
    Settings loaded;
    SetDefaultSettings(&loaded, kScreenWidth);
    CHECK(LoadSettings(&loaded, g_profile.c_str()) == 0);
    CHECK(Same(parsed, loaded));

    // Save over it, read back what was written.
    CHECK(SaveSettings(&parsed, g_profile.c_str()) == 0);
    CHECK(CountFiles() == 1);
    const std::string first = ReadFile(g_profile);
    Settings again;
    SetDefaultSettings(&again, 1000);  // other defaults: every field must come from the file
    CHECK(ParseProfile(first.data(), first.size(), &again) == kFieldCount);
    CHECK(Same(parsed, again));

    // A second save of the same record changes nothing.
    CHECK(SaveSettings(&again, g_profile.c_str()) == 0);
    CHECK(CountFiles() == 1);
    CHECK(ReadFile(g_profile) == first);
    return 0;
}
