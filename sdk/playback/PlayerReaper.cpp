/*
 * Each retired player gets a thread of its own: RetirePlayer packs the player, its destroy
 * function and a copy of the timings into a heap Job. Once CreateThread succeeds, ReaperThread
 * owns that job and deletes it. g_pending links the threads to WaitRetiredPlayers, which polls it.
 */
#include "PlayerReaper.h"

#include <atomic>
#include <new>

#include "LogFile.h"
#include "PBNet.h"

namespace {

std::atomic<int> g_pending{0};

struct Job {
    CPBNet* player;
    PlayerDestroy destroy;
    ReaperTimings timings;
};

DWORD WINAPI ReaperThread(LPVOID param)
{
    Job* job = static_cast<Job*>(param);
    CPBNet* player = job->player;
    bool done = false;
    try {
        // The defaults allow 30 rounds of 2000 ms, so up to 60 s in WaitThreadsEnded, plus the
        // time Release takes.
        for (int round = 0; round < job->timings.rounds && !done; ++round) {
            player->Release();
            done = player->WaitThreadsEnded(job->timings.roundMs);
            if (!done)
                WriteLogEx(player, "player teardown: threads or callbacks still running after %lu ms (round %d)",
                           static_cast<unsigned long>(job->timings.roundMs), round + 1);
        }
        if (done) {
            job->destroy(player);
        } else {
            WriteLogEx(player, "player teardown: given up, the player is left unfreed");
        }
    } catch (...) {
        WriteLogEx(player, "player teardown: failure; the player is left unfreed");
    }
    delete job;
    g_pending.fetch_sub(1);
    return 0;
}

}  // namespace

void RetirePlayer(CPBNet* player, PlayerDestroy destroy, const ReaperTimings& timings)
{
    if (player == nullptr || destroy == nullptr) return;
    Job* job = new (std::nothrow) Job{player, destroy, timings};
    if (job == nullptr) {
        WriteLogEx(player, "player teardown: no memory for the reaper; the player is left unfreed");
        return;
    }
    // Counted before the thread exists: a quick reaper could otherwise decrement first and take
    // the count to -1.
    g_pending.fetch_add(1);
    HANDLE thread = CreateThread(nullptr, 0, &ReaperThread, job, 0, nullptr);
    if (thread == nullptr) {
        WriteLogEx(player, "player teardown: no reaper thread (error %lu); the player is left unfreed", GetLastError());
        delete job;
        g_pending.fetch_sub(1);
        return;
    }
    CloseHandle(thread);
}

bool WaitRetiredPlayers(DWORD ms)
{
    const DWORD start = GetTickCount();
    while (g_pending.load() > 0) {
        // Unsigned subtraction survives the tick wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
        if (GetTickCount() - start >= ms) return false;
        Sleep(5);
    }
    return true;
}

int RetiredPlayersPending() { return g_pending.load(); }
