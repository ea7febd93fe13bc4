// A failed save of the profile, said on standard error when it happens and
// once more at the next start, from a note kept outside the profile's
// directory (which may be the very place that could not be written):
// $XDG_STATE_HOME/kestrow/unsaved-HASH, where HASH stands for the profile's
// absolute path. The note holds that path and the reason.
#pragma once

#include <cstddef>
#include <cstdio>

#include "settings/settings.h"

// A note's message, for a person: the path (at most PATH_MAX) and some words.
constexpr size_t kSaveNoteMessageSize = 4096 + 256;

// Saves `s` to the profile at `path` as SaveSettings does. On failure writes
// one line to `err` ("kestrow: could not save the settings to PATH: REASON")
// and leaves a note for the next start; when even the note cannot be left, a
// second line says so. Returns SaveSettings' result.
int SaveSettingsOrSay(const Settings* s, const char* path, FILE* err);
// What SaveSettingsOrSay does after a save of the profile at `path` that ended
// with `rc` (0 or an errno value): nothing for 0, else the line on `err` and the
// note. Returns `rc`.
int SaySaveFailure(const char* path, int rc, FILE* err);

// The note's file for the profile at `path` into `out`. 0 or an errno value.
int SaveNotePath(const char* path, char* out, size_t cap);
// Leaves the note that the profile at `path` could not be saved for the errno
// value `error`. Returns 0 or an errno value.
int LeaveSaveNote(const char* path, int error);
// When a note for the profile at `path` is there: puts its message into `msg`,
// removes the note and returns true (so it is said once). False otherwise.
bool TakeSaveNote(const char* path, char* msg, size_t cap);
