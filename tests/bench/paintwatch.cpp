// kestrow_paintwatch: measures, from outside the program, the time from the
// router's status screen reaching the gadget to the gadget's first painted
// values. It stands between the gadget and the router simulator as a relay on
// 127.0.0.1 and watches the gadget's window on the X display:
//
//  1. listens on 127.0.0.1 (an ephemeral port, printed as "port N"), takes
//     one client and connects it to the simulator at 127.0.0.1:UPSTREAM;
//  2. holds both directions while it finds the window by name, asks the X
//     server for damage reports on it (XDamage) and, after a settling time,
//     keeps the window's image as the baseline (the panel before login);
//  3. opens the relay and stamps T0 when it forwards the bytes that hold the
//     status screen's title "24.1";
//  4. on each damage report after T0 reads the window's image back and
//     stamps T1 at the first one that differs from the baseline: the values
//     are on the screen. Prints "first_values_ms X".
//
// Then it goes on relaying until the client closes, the --hold-ms time is up
// or SIGTERM; with --mute-after-ms N it drops everything the simulator sends
// from N ms after T0 on (a router that has gone quiet on a standing
// connection), for the idle measurements.
//
// Usage: kestrow_paintwatch --upstream PORT [--name Kestrow] [--settle-ms 1500]
//          [--timeout-ms 10000] [--hold-ms 0] [--mute-after-ms -1] [--shot FILE.ppm]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "find_window.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

double NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int XError(Display*, XErrorEvent*) { return 0; }  // a vanished window is not fatal

struct Options {
    int upstream = 0;
    const char* name = "Kestrow";
    int settle_ms = 1500;
    int timeout_ms = 10000;
    int hold_ms = 0;          // 0: relay until the client closes
    int mute_after_ms = -1;   // -1: never mute
    const char* shot = nullptr;
};

bool ParseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* a = argv[i];
        const char* v = argv[i + 1];
        if (!std::strcmp(a, "--upstream")) o->upstream = std::atoi(v);
        else if (!std::strcmp(a, "--name")) o->name = v;
        else if (!std::strcmp(a, "--settle-ms")) o->settle_ms = std::atoi(v);
        else if (!std::strcmp(a, "--timeout-ms")) o->timeout_ms = std::atoi(v);
        else if (!std::strcmp(a, "--hold-ms")) o->hold_ms = std::atoi(v);
        else if (!std::strcmp(a, "--mute-after-ms")) o->mute_after_ms = std::atoi(v);
        else if (!std::strcmp(a, "--shot")) o->shot = v;
        else return false;
    }
    return argc % 2 == 1 && o->upstream > 0 && o->upstream < 65536;
}

int ListenLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return fd;
}

bool SendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// The window's pixels as 0xRRGGBB words, row by row; empty when unreadable.
std::vector<unsigned long> Grab(Display* dpy, Window w, int* width, int* height) {
    std::vector<unsigned long> px;
    XWindowAttributes at;
    if (!XGetWindowAttributes(dpy, w, &at)) return px;
    XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(at.width), static_cast<unsigned>(at.height), AllPlanes,
                            ZPixmap);
    if (img == nullptr) return px;
    *width = at.width;
    *height = at.height;
    px.reserve(static_cast<size_t>(at.width) * static_cast<size_t>(at.height));
    for (int y = 0; y < at.height; ++y)
        for (int x = 0; x < at.width; ++x) px.push_back(XGetPixel(img, x, y) & 0xFFFFFF);
    XDestroyImage(img);
    return px;
}

void SavePpm(const char* path, const std::vector<unsigned long>& px, int w, int h) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (unsigned long p : px) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                      static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, &o)) {
        std::fprintf(stderr, "usage: %s --upstream PORT [--name TITLE] [--settle-ms N] [--timeout-ms N] "
                             "[--hold-ms N] [--mute-after-ms N] [--shot FILE.ppm]\n", argv[0]);
        return 2;
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    signal(SIGPIPE, SIG_IGN);

    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fprintf(stderr, "paintwatch: no X display\n");
        return 1;
    }
    XSetErrorHandler(XError);
    int damage_event = 0, damage_error = 0;
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
        std::fprintf(stderr, "paintwatch: the X server has no DAMAGE extension\n");
        return 1;
    }

    int port = 0;
    const int lfd = ListenLoopback(&port);
    if (lfd < 0) return 1;
    std::printf("port %d\n", port);
    std::fflush(stdout);

    const double start = NowMs();
    pollfd lp = {lfd, POLLIN, 0};
    if (poll(&lp, 1, o.timeout_ms) <= 0) {
        std::fprintf(stderr, "paintwatch: no client\n");
        return 1;
    }
    const int cfd = accept(lfd, nullptr, nullptr);
    const int ufd = ConnectLoopback(o.upstream);
    if (cfd < 0 || ufd < 0) {
        std::fprintf(stderr, "paintwatch: cannot relay\n");
        return 1;
    }

    // Find the window and take its settled image while the relay is held.
    Window win = 0;
    while ((win = FindWindow(dpy, o.name)) == 0) {
        if (NowMs() - start > o.timeout_ms || g_stop) {
            std::fprintf(stderr, "paintwatch: no window \"%s\"\n", o.name);
            return 1;
        }
        usleep(5000);
    }
    Damage damage = XDamageCreate(dpy, win, XDamageReportNonEmpty);
    const double settle_end = NowMs() + o.settle_ms;
    while (NowMs() < settle_end) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == damage_event + XDamageNotify) XDamageSubtract(dpy, damage, None, None);
        }
        usleep(2000);
    }
    int bw = 0, bh = 0;
    const std::vector<unsigned long> baseline = Grab(dpy, win, &bw, &bh);
    XDamageSubtract(dpy, damage, None, None);
    XSync(dpy, False);

    // Relay, stamping T0 and T1.
    double t0 = -1, t1 = -1;
    std::string tail;  // the last bytes forwarded, so that "24.1" split across reads is found
    char buf[16384];   // one relay read
    bool client_open = true;
    const int xfd = ConnectionNumber(dpy);
    while (client_open && !g_stop) {
        const double now = NowMs();
        if (t1 < 0 && t0 < 0 && now - start > o.timeout_ms + o.settle_ms) break;
        if (t1 < 0 && t0 >= 0 && now - t0 > o.timeout_ms) break;
        if (t1 >= 0 && o.hold_ms > 0 && now - t1 > o.hold_ms) break;
        pollfd fds[3] = {{cfd, POLLIN, 0}, {ufd, POLLIN, 0}, {xfd, POLLIN, 0}};
        if (!XPending(dpy) && poll(fds, 3, 100) < 0 && errno != EINTR) break;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(cfd, buf, sizeof buf, 0);
            if (n <= 0 || !SendAll(ufd, buf, static_cast<size_t>(n))) client_open = false;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(ufd, buf, sizeof buf, 0);
            if (n <= 0) break;
            const bool muted = o.mute_after_ms >= 0 && t0 >= 0 && NowMs() - t0 >= o.mute_after_ms;
            if (t0 < 0) {
                std::string seen = tail + std::string(buf, static_cast<size_t>(n));
                if (seen.find("24.1") != std::string::npos) t0 = NowMs();
                tail = seen.substr(seen.size() > 3 ? seen.size() - 3 : 0);
            }
            if (!muted && !SendAll(cfd, buf, static_cast<size_t>(n))) client_open = false;
        }
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != damage_event + XDamageNotify) continue;
            const double when = NowMs();
            XDamageSubtract(dpy, damage, None, None);
            if (t0 < 0 || t1 >= 0) continue;
            int w = 0, h = 0;
            const std::vector<unsigned long> px = Grab(dpy, win, &w, &h);
            if (!px.empty() && (w != bw || h != bh || px != baseline)) {
                t1 = when;
                std::printf("first_values_ms %.1f\n", t1 - t0);
                std::fflush(stdout);
                if (o.shot) SavePpm(o.shot, px, w, h);
            }
        }
    }
    if (t1 < 0) {
        std::printf(t0 < 0 ? "first_values_ms none (no status screen)\n" : "first_values_ms none (no paint)\n");
        return 1;
    }
    return 0;
}
