// Fixed-size texts: one copy rule for every NUL-terminated text in a fixed
// buffer, a small value type around such a buffer, and a secret one that wipes
// itself. Header only, no allocation: every module may use it.
#pragma once

#include <string.h>   // explicit_bzero, memcpy

#include <cstddef>

// Copies `src` (null: empty) into the `size`-byte buffer `dst` (size at least 1),
// cut to size - 1 bytes and always NUL-terminated; the bytes after the NUL are
// left as they were. Returns false when `src` did not fit and was cut.
// `src` is read up to its NUL, at most `size` bytes; it may be `dst` itself.
inline bool CopyFixedText(char* dst, size_t size, const char* src) {
  size_t i = 0;
  if (src) {
    for (; i + 1 < size && src[i] != '\0'; ++i) dst[i] = src[i];
  }
  const bool fits = !src || src[i] == '\0';
  dst[i] = '\0';
  return fits;
}

// The same into a char array, whose size is the buffer's.
template <size_t N>
inline bool SetText(char (&dst)[N], const char* src) {
  static_assert(N > 0, "a text buffer holds at least its NUL");
  return CopyFixedText(dst, N, src);
}

// A text of at most N - 1 bytes in a buffer of its own, always NUL-terminated.
// Plain data: copying it copies the buffer.
template <size_t N>
struct FixedText {
  static_assert(N > 0, "a text buffer holds at least its NUL");
  char text[N] = {};

  // Takes `src` (null: empty), cut to N - 1 bytes; false when it was cut.
  bool Set(const char* src) { return CopyFixedText(text, N, src); }
  const char* c_str() const { return text; }
  bool empty() const { return text[0] == '\0'; }
};

// A FixedText for a password or the like: every copy wipes its whole buffer
// when it dies, and Set wipes the old content before it takes the new one.
template <size_t N>
struct SecretText {
  static_assert(N > 0, "a text buffer holds at least its NUL");
  char text[N] = {};

  SecretText() = default;
  SecretText(const SecretText& o) { memcpy(text, o.text, N); }
  SecretText& operator=(const SecretText& o) {
    if (this != &o) memcpy(text, o.text, N);
    return *this;
  }
  ~SecretText() { explicit_bzero(text, N); }

  // Wipes the buffer and takes `src` (null: empty), cut to N - 1 bytes; false when it was cut.
  bool Set(const char* src) {
    explicit_bzero(text, N);
    return CopyFixedText(text, N, src);
  }
  // Wipes the buffer.
  void Clear() { explicit_bzero(text, N); }
  const char* c_str() const { return text; }
  bool empty() const { return text[0] == '\0'; }
};
