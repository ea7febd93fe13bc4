// The address clean-up and the reader's word for a failed open.
#include "status/reach.h"

#include <cstring>

namespace {

// Trims the address text within its own buffer, and turns an open error into the reader state to
// show.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

void TrimAddress(char* address, size_t size) {
  if (size == 0) return;
  // Stopping at size - 1 leaves room for the final NUL even when the buffer holds none.
  size_t n = strnlen(address, size - 1);
  size_t start = 0;
  while (start < n && IsSpace(address[start])) ++start;
  while (n > start && IsSpace(address[n - 1])) --n;
  // The ranges can overlap, hence memmove: " host " gives start 1, n 5 and moves 4 bytes.
  std::memmove(address, address + start, n - start);
  address[n - start] = '\0';
}

ReaderState ReaderStateOfOpenError(TelOpenError error) {
  switch (error) {
    case TEL_OPEN_REFUSED: return ReaderState::kRefused;
    case TEL_OPEN_BAD_ADDRESS: return ReaderState::kBadAddress;
    default: return ReaderState::kNoRouter;
  }
}
