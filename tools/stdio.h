// The simulator's --stdio mode: one session served on stdin and stdout (as an SSH
// server's forced command runs it) through a socket, so the session code that
// serves TCP clients serves this one unchanged.
#pragma once

// A socket whose other end a thread relays to stdin (what comes from it) and
// stdout (what is sent on it); -1 when none can be made. At the end of stdin the
// socket sees the end of its stream; once it is closed, stdout is closed.
int StdioSocketOpen();
// Waits for the relay thread to end, after the socket was closed.
void StdioSocketJoin();
