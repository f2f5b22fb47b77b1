// Finishes the teardown of players whose release was asked for where it cannot be done: inside
// one of the player's own callbacks (on its data, decode or message thread, or nested in a
// report on the caller's thread), or while another thread was still inside a callback. The
// player's gate is closed already, so it reports nothing more; a thread of the reaper's own
// releases it once more (which waits for its threads as they unwind), waits until no callback
// is in flight and then frees it. Every wait is bounded and logged; a player whose threads do not
// end within the bound is left unfreed rather than freed under them.
#pragma once
#include <windows.h>

class CPBNet;

typedef void (*PlayerDestroy)(CPBNet* player);

struct ReaperTimings {
    DWORD roundMs = 2000;  // one wait for the player's threads, then a log line
    int rounds = 30;       // then the player is left unfreed
};

// Hands the player to a reaper thread. When no thread can be started the player is left
// unfreed (logged): freeing it here could free it under the thread that asked.
void RetirePlayer(CPBNet* player, PlayerDestroy destroy, const ReaperTimings& timings = ReaperTimings());
// Waits up to ms until every retired player is freed or given up; true when none is left.
bool WaitRetiredPlayers(DWORD ms);
// Players retired so far whose reaper has not finished.
int RetiredPlayersPending();
