// The benchmarks' look-up of a top-level window by its name on an X display.
#pragma once

#include <X11/Xlib.h>

#include <cstring>

// The mapped top-level window called `name` that is larger than 1 x 1 (Qt also
// keeps a 1 x 1 helper window of the same name); 0 when none.
inline Window FindWindow(Display* dpy, const char* name) {
  Window root = DefaultRootWindow(dpy), parent, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && found == 0; ++i) {
    char* title = nullptr;
    XWindowAttributes at;
    if (XFetchName(dpy, kids[i], &title) && title && !std::strcmp(title, name) &&
        XGetWindowAttributes(dpy, kids[i], &at) && at.map_state == IsViewable && at.width > 1 && at.height > 1)
      found = kids[i];
    if (title) XFree(title);
  }
  if (kids) XFree(kids);
  return found;
}
