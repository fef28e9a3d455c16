#pragma once
#include <cstdint>

// The stack's small operating-system layer: binary semaphores, watchdog timers, ticks and IPv4
// address texts. One tick is one millisecond of the monotonic clock. Every function is safe to
// call from any thread. (The layer was written for an embedded kernel's API; here it maps onto
// std::mutex/condition_variable and one timer thread of the library.)

typedef int STATUS;
constexpr STATUS OK = 0;
constexpr STATUS ERROR = -1;
constexpr int WAIT_FOREVER = -1;
constexpr int NO_WAIT = 0;

struct LtOsSemaphore;
struct LtOsWatchdog;
typedef LtOsSemaphore* SEM_ID;
typedef LtOsWatchdog* WDOG_ID;
// Watchdog routine; runs on the layer's timer thread with the parameter given to wdStart.
typedef void (*FUNCPTR)(int parameter);

// A new binary semaphore, created empty (taken). The caller owns it; free it with semDelete.
SEM_ID semBCreatez();
// Waits for the semaphore at most `ticks` (WAIT_FOREVER: no limit, NO_WAIT: do not wait) and
// takes it. OK when taken, ERROR on time-out or a null semaphore.
STATUS semTake(SEM_ID sem, int ticks);
// Makes the semaphore free; a free semaphore stays free (count at most 1).
STATUS semGive(SEM_ID sem);
// Frees the semaphore. No thread may wait on it any more.
STATUS semDelete(SEM_ID sem);

// Ticks for a number of milliseconds.
int msToTicksX(int ms);
// Suspends the calling thread for `ticks` ticks.
STATUS taskDelay(int ticks);
// Ticks since the layer started (wraps after about 49 days).
uint32_t tickGet();
// Suspends the calling thread for `ms` milliseconds.
void OsalSleep(int ms);

// A new watchdog timer, not running. The caller owns it; free it with wdDelete.
WDOG_ID wdCreate();
// Arms (or re-arms) the watchdog: after `ticks` ticks the routine runs once with the parameter,
// on the layer's timer thread.
STATUS wdStart(WDOG_ID wd, int ticks, FUNCPTR routine, int parameter);
// Disarms the watchdog; a routine that already runs is not waited for.
STATUS wdCancel(WDOG_ID wd);
// Disarms and frees the watchdog; waits for a routine of it that is running on another thread.
STATUS wdDelete(WDOG_ID wd);

// Writes this host's IPv4 address in dotted text into `buffer` (at least 16 bytes): the first
// address of an interface that is up and not loopback, else "127.0.0.1". Returns OK.
STATUS vxsAddrDotted(char* buffer);
// The IPv4 address of a dotted text in host byte order; 0xFFFFFFFF when the text is not one.
uint32_t vxsAddrGetAddr(const char* dotted);
