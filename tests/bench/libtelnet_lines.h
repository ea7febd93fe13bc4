// libtelnet with the line splitting of our decoder on top, for the benchmarks
// that compare the two: telnet_recv with a telopt table that refuses every
// option, and an event handler that turns TELNET_EV_DATA into the lines our
// decoder delivers (a line ends at LF, CR LF or CR NUL and before ESC; the
// byte after another CR is dropped; bytes 0x80 and up are dropped; lines are
// cut at 88 bytes; commands become notice lines).
//
// Out is where the lines and replies go:
//   void Line(const unsigned char* line, int n);   // 1 <= n <= TEL_LINE_MAX
//   void Reply(const char* bytes, size_t n);       // what libtelnet asks to send
#pragma once

#include <libtelnet.h>

#include <cstddef>

#include "telnet/decoder.h"

template <class Out>
struct LibtelnetSplitter {
    Out* out = nullptr;
    bool after_cr = false;
    int pos = 0;
    unsigned char line[TEL_LINE_MAX + 1];

    void Deliver() {
        if (pos > 0) out->Line(line, pos);
        pos = 0;
    }
    void Store(unsigned char c) {
        line[pos++] = c;
        if (pos >= TEL_LINE_TEXT) Deliver();
    }
    void Data(const unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = p[i];
            if (after_cr) {
                after_cr = false;
                if (c == 0 || c == '\n') Deliver();
                continue;
            }
            if (c >= 0x80) continue;
            switch (c) {
            case '\n': Deliver(); break;
            case '\r': after_cr = true; break;
            case 27:
                Deliver();
                Store(c);
                break;
            default: Store(c); break;
            }
        }
    }
    void Command(unsigned char cmd) {
        switch (cmd) {
        case 242:  // DM
        case 248:  // EL
            pos = 0;
            break;
        case 247:  // EC
            if (pos > 0) --pos;
            break;
        default: {
            if (cmd <= 235 || cmd == 240) break;  // data or a stray SE: ignored
            const char* name = TelCommandName(cmd);
            Deliver();
            line[0] = TEL_MARK_NOTICE;
            pos = 1;
            for (; *name; ++name) line[pos++] = static_cast<unsigned char>(*name);
            Deliver();
        }
        }
    }

    // telnet_init's event handler; user is the splitter.
    static void OnEvent(telnet_t*, telnet_event_t* ev, void* user) {
        auto* sp = static_cast<LibtelnetSplitter*>(user);
        switch (ev->type) {
        case TELNET_EV_DATA:
            sp->Data(reinterpret_cast<const unsigned char*>(ev->data.buffer), ev->data.size);
            break;
        case TELNET_EV_SEND:  // the WONT (or DONT) the telopt table makes it answer
            sp->out->Reply(ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_IAC:
            sp->Command(ev->iac.cmd);
            break;
        default:
            break;
        }
    }
};

// Refuses every option: an empty table (the end marker only).
inline const telnet_telopt_t kLibtelnetRefuseAll[] = {{-1, 0, 0}};
