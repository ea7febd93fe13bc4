// What the router's lines during the login say about the password. Pure functions:
// no I/O, no allocation. A line ends at `len` or at its first NUL; a leading echo
// mark (0x06) is passed over.
#pragma once

#include <cstddef>

// True when the line asks for a password: it holds "password" (any case), then
// optional white space and a ":" ("Password:", "Enter password :").
bool IsPasswordPrompt(const char* line, size_t len);

// True when the line asks for a menu choice: it holds "selection" (any case, as a
// whole word) and, after it, a ":" ("Enter Menu Selection Number: ", "Selection:").
bool IsMenuPrompt(const char* line, size_t len);

// True when the line says that the login failed: it holds one of the words
// incorrect, invalid, denied, failed, wrong, locked (any case, as whole words), as
// in "Password incorrect", "Login incorrect", "Access denied", "Invalid password.",
// "Account locked.".
bool SaysLoginFailed(const char* line, size_t len);
