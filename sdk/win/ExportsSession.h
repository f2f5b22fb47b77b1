// What the connection exports share with the rest of the library and with the tests.
#pragma once
#include <cstddef>

struct SessionTimings;

// VELK_VIEW_Connect takes at most this many master servers, each address at most this long.
constexpr size_t kMaxMasters = 16;
constexpr size_t kMaxHostLength = 255;
// It looks at no more than this many entries of the caller's array, usable or not: a huge count
// costs a bounded number of memory probes and log lines under the API lock.
constexpr size_t kMaxMasterEntries = 64;

// True while the handle is a session that VELK_VIEW_Connect made and VELK_VIEW_DisConnect has
// not destroyed (current or not). Takes the API lock.
bool IsLiveSession(const void* handle);

// Tests only: the clocks of the sessions that VELK_VIEW_Connect makes from now on, and back to
// the protocol's values.
void SetSessionTimingsForTest(const SessionTimings& timings);
void ResetSessionTimingsForTest();
