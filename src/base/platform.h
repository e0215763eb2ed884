// The process settings that differ between Windows and Linux: thread priority, the allocator, the
// open-file limit and the local zone. Implementations live in platform_linux.cpp and
// platform_windows.cpp. Files and folders are reached through base/file_system.h.
#pragma once

#include <cstdint>

namespace velmora::platform {

// Lets the memory allocator keep memory that records and requests gave back, up to a bound,
// instead of handing it to the kernel at once: fresh pages cost a fault each (about 2.7 ms per MiB
// here), and the next document would pay for them again. Threads share one heap per core, so what
// is kept does not grow with the number of threads. Called once at start-up. What is kept goes
// back through ReturnFreedMemory.
void RetainFreedMemory();

// Gives the memory that the allocator holds free back to the system, in every heap, beyond what
// RetainFreedMemory lets a heap keep at its top. Without it, what lies free between blocks still
// in use stays with its heap for good. Takes each heap's lock in turn: for a moment when the
// service is idle (see IdleMemoryReturn), off the serving threads.
void ReturnFreedMemory();

// Makes a write to a pipe or socket whose reader has gone fail with an error instead of ending the
// process: standard error may be a pipe that nobody reads any more (a wrapper that went away), and
// its write must be a lost entry, not a dead service. Called once at start-up, before any thread.
void IgnoreBrokenPipes();

// Raises this process's limit of open files to the most it may have, so that the number of
// concurrent connections is not capped at the usual default of 1024. Called once at start-up.
void RaiseOpenFileLimit();

// Lowers the calling thread's scheduling priority one step below normal, so that the threads
// serving sockets run first when the CPU is short. For threads doing blocking or processor-bound
// work: the blocking pool's, and the helpers a listing parses with. Each such thread calls it
// itself, as Windows starts every thread at normal priority whatever its parent's. Failing only
// costs latency, so nothing is reported.
void LowerThreadPriority();

// Whether the calling thread runs below normal priority. For tests.
bool ThreadPriorityIsLowered();

// Offset of the local zone from UTC, in seconds, at the given instant.
std::int32_t LocalUtcOffset(std::int64_t unix_seconds);

// Forgets what is kept of the local zone's rules, so that the next conversion reads them again. The
// service calls it when told that the time or the zone changed; Windows reads the settings again
// by itself at most a minute after a change.
void ForgetLocalZoneRules();

// The instant of 00:00:00 local time on the given local date (if the zone skips that hour, the
// first existing moment of the day).
std::int64_t LocalMidnight(std::int64_t year, int month, int day);

}  // namespace velmora::platform
