// The process-wide reference on the DVR network library that the video sources share: the first
// holder initialises the library, the last one to let go cleans it up.
#pragma once

#include <windows.h>

#include <atomic>

// Number of video sources that hold the network library.
extern std::atomic<LONG> g_nSdkRef;
// The network library's initialisation result while it is initialised; 0 otherwise.
extern int g_bSdkInit;

// Takes one reference; initialises the library when it is not initialised (a failed
// initialisation is tried again by the next reference).
void AddSdkRef();
// Gives one reference back; the last one cleans the library up.
void ReleaseSdkRef();
