// The program file's resources: menu 30, dialogs 200 and 300, icons 1 and 302.
#pragma once

#include "ui/pm/winsys.h"

extern const ResourceTable kKestrowResources;

// The most characters the Settings dialog's entry fields take: twice the
// longest address, so that a value too long to keep is seen whole and refused
// with a message at OK, never cut while it is typed or pasted.
constexpr LONG kEntryLimit = 512;
// A buffer that takes an entry field's whole text as UTF-8: at most 3 bytes a
// character of the field (a character outside the BMP counts as two), and the NUL.
constexpr int kEntryBufferSize = 3 * kEntryLimit + 1;
// The SSH key file's entry field: twice the longest path the profile keeps
// (kProfileTextMax), refused with a message at OK when longer, as above.
constexpr LONG kKeyFileLimit = 2000;
constexpr int kKeyFileBufferSize = 3 * kKeyFileLimit + 1;
