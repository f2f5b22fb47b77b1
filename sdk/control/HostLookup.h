// Name lookup with a time limit. gethostbyname can hang for as long as the system's resolver
// likes; the control link looks a host up on a helper thread and waits for it no longer than
// it waits for a connect, and not at all once the link is being stopped. A lookup that did not
// answer in time is left to finish on its own; its result is dropped.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>

// The lookup proper: true and the first IPv4 address of host (a name or a dotted address).
typedef bool (*HostLookupFn)(const char* host, in_addr* address);

// The real lookup (gethostbyname).
bool SystemHostLookup(const char* host, in_addr* address);

// Replaces the lookup for tests; null restores the real one.
void SetHostLookupForTest(HostLookupFn lookup);

enum HostLookupResult { kHostFound, kHostNotFound, kHostTimedOut, kHostCancelled, kHostBusy };

// Lookups that gave up waiting may still run; beyond this many no new one is started.
constexpr size_t kMaxPendingLookups = 8;

// Looks host up within timeoutMs; ends early with kHostCancelled once cancel is set. kHostBusy:
// kMaxPendingLookups lookups are still running (or no thread could be started). A dotted
// address is read at once, without the lookup.
HostLookupResult LookupHost(const char* host, unsigned timeoutMs, const std::atomic<bool>& cancel,
                            in_addr* address);

// Lookups started and not finished yet (also those given up on).
size_t PendingHostLookups();
