#pragma once

// The stack's report lines (errors and events of the stack, one line each). A line is handed to
// the callback on a thread of the stack, never while the stack holds a lock of its own; without
// a callback lines are dropped.

typedef void (*LtReportCallback)(const char* line);

// Installs the callback (null removes it).
void vxlSetReportCallback(LtReportCallback callback);
// Sets the level up to which lines are reported: 1 errors and important events, 2 also the
// details of the stack's work. 0 reports nothing. The level starts at 1.
void vxlSetReportEventLevel(int level);
