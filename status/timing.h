// The time-outs and back-off of a router session.
#pragma once

// In milliseconds; values below 1 are taken as 1.
struct SessionTiming {
  int stale_ms         = 15000;   // no row 7 update for this long: stale, rates 0
  int give_up_ms       = 60000;   // no row 7 update for this long: the connection is given up
  int login_ms         = 30000;   // the status screen must be reached this soon after connecting
  int backoff_reset_ms = 60000;   // a session this long at the status screen resets the back-off
  int backoff_first_ms = 2000;    // first wait before a new attempt; it doubles ...
  int backoff_max_ms   = 60000;   // ... up to this
  // The connection's quiet time (TelSetQuiet): a prompt without a line end is
  // handed over once the router has been silent this long. A driver's, not the
  // session's: the session sees only the lines that result.
  int quiet_ms         = 1000;
};
