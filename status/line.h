// What the router's status text (row 7 field 2) says about its DSL line. One
// rule for the history, the monitor and the outage rule.
#pragma once

// The line is up: `status` is "Up" in any case ("UP", "up"), white space around
// it ignored. Null is not up.
bool LinkUp(const char* status);
// The line is down: `status` is "Down" in any case, white space around it
// ignored. Null is not down. A text that is neither (a router's "Training", an
// empty field) is neither up nor down.
bool LinkDown(const char* status);
