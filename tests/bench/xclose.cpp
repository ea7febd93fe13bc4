// kestrow_xclose: asks the mapped top-level window called NAME to close, as a
// window manager's close button does (a WM_DELETE_WINDOW client message), for
// the benchmarks that run without a window manager.
//
//   kestrow_xclose NAME     exit 0 when a window was asked, 1 when none was found
#include <X11/Xlib.h>

#include <cstdio>

#include "find_window.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrow_xclose NAME\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "kestrow_xclose: no display\n");
    return 2;
  }
  Window w = FindWindow(dpy, argv[1]);
  if (w == 0) {
    XCloseDisplay(dpy);
    return 1;
  }
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
  XFlush(dpy);
  XCloseDisplay(dpy);
  return 0;
}
