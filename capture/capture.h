// Session captures: a text file of what passed between Kestrow and a router, both
// ways, with the time of each chunk, the password and the user name replaced by a
// marker before anything is written. docs/capture.md describes the file. The
// writer is fed by a relay's tap (relay/relay.h); the reader gives the sessions
// back, for a replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "relay/relay.h"

// The first line of every capture.
constexpr const char* kCaptureHeader = "kestrow-capture 1";
// The markers that stand for a secret in an entry's text.
constexpr const char* kCapturePasswordMarker = "\\P";
constexpr const char* kCaptureUserMarker = "\\U";
// The longest secret masked (a password or user name longer than a line is none).
constexpr int kCaptureSecretMax = 255;

// ---- writing --------------------------------------------------------------------

struct CaptureFile;

// Creates (or empties) the capture at `path`, mode 0600, and writes its header.
// Null with *error an errno value when it cannot.
CaptureFile* CaptureOpen(const char* path, int* error);
// Opens the capture at `path` to add sessions after those it holds (mode 0600):
// a file that begins with the header keeps every byte and gets the new sessions
// at its end (on a line of their own, should the last one have been cut short);
// a missing or empty file, or one that is no capture, is begun as CaptureOpen
// begins one. Null with *error an errno value when it cannot.
CaptureFile* CaptureOpenAppend(const char* path, int* error);
// A session (one connection) begins: its entries' times count from now, and
// `password` and `user` (either may be null or empty) are masked until it ends.
// The file shows a session only once something passed in it.
void CaptureSessionBegin(CaptureFile* c, const char* password, const char* user);
// One chunk that went `way`: written as an entry, secrets masked. A part that
// may be the start of a secret is held back until the next chunk shows it is not.
void CaptureRecord(CaptureFile* c, RelayWay way, const unsigned char* data, size_t n);
// The session ended: what was held back is written and the secrets wiped.
void CaptureSessionEnd(CaptureFile* c);
// Closes the file; 0, or the errno value of the first write that failed.
int CaptureClose(CaptureFile* c);
// Masks the secrets in `data` (for the writer and its tests): appends to *out the
// escaped text of the bytes that are certainly not the start of a secret, and
// leaves in *held those that may be. `final`: hold nothing back.
void CaptureMask(const char* const* secrets, const char* const* markers, int count, std::string* held,
                 const unsigned char* data, size_t n, bool final, std::string* out);

// The relay tap that writes to a CaptureFile (ctx), and the hook that begins
// (CaptureSessionBegin) and ends its sessions, in the reader's shape (ReaderConfig).
void CaptureTap(void* ctx, RelayWay way, const unsigned char* data, size_t n);
void CaptureSessionHook(void* ctx, bool begins, const char* password, const char* user);

// ---- reading --------------------------------------------------------------------

// One entry: its time since the session's start, its way, and its bytes. Where a
// marker stood, `bytes` holds nothing and `markers` the offset.
struct CaptureEntry {
  int64_t ms;
  RelayWay way;
  std::string bytes;
  std::vector<size_t> markers;
};
struct CaptureSession {
  std::vector<CaptureEntry> entries;
};

// Reads the capture at `path`. False with *error "LINE: what is wrong" for a file
// that is not a capture, a malformed entry, times that run backwards, or an entry
// outside a session.
bool CaptureRead(const char* path, std::vector<CaptureSession>* sessions, std::string* error);
// The same for a capture's text already read.
bool CaptureParse(const std::string& text, std::vector<CaptureSession>* sessions, std::string* error);
// Unescapes one entry's text; false for a bad escape.
bool CaptureUnescape(const char* text, size_t len, CaptureEntry* entry);
// Whether `line` (a line the client typed, without its line end) is what `want`
// (a line of an entry, with marker offsets) shows, a marker matching any text.
bool CaptureLineMatches(const std::string& want, const std::vector<size_t>& markers, const std::string& line);
