#include "HostLookup.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "LogFile.h"

namespace {

std::atomic<HostLookupFn> g_lookup{nullptr};
std::atomic<size_t> g_pending{0};

// Shared by the waiter and the lookup thread; whichever ends last frees it.
struct LookupState {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool found = false;
    in_addr address{};
};

void RunLookup(HostLookupFn lookup, std::string host, std::shared_ptr<LookupState> state)
{
    bool found = false;
    in_addr address{};
    try {
        found = lookup(host.c_str(), &address);
    } catch (const std::exception& e) {
        WriteLog("LookupHost: lookup of %s failed: %s", host.c_str(), e.what());
    } catch (...) {
        WriteLog("LookupHost: lookup of %s failed", host.c_str());
    }
    {
        std::lock_guard<std::mutex> g(state->lock);
        state->finished = true;
        state->found = found;
        state->address = address;
    }
    state->done.notify_all();
    --g_pending;
}

}  // namespace

bool SystemHostLookup(const char* host, in_addr* address)
{
    hostent* he = gethostbyname(host);
    if (he == nullptr || he->h_addrtype != AF_INET || he->h_length != sizeof(in_addr) || he->h_addr_list == nullptr ||
        he->h_addr_list[0] == nullptr)
        return false;
    std::memcpy(address, he->h_addr_list[0], sizeof *address);
    return true;
}

void SetHostLookupForTest(HostLookupFn lookup) { g_lookup = lookup; }

size_t PendingHostLookups() { return g_pending.load(); }

HostLookupResult LookupHost(const char* host, unsigned timeoutMs, const std::atomic<bool>& cancel, in_addr* address)
{
    if (host == nullptr || address == nullptr) return kHostNotFound;
    // A dotted address needs no resolver: it is read here, also while lookups are pending.
    const unsigned long numeric = inet_addr(host);
    if (numeric != INADDR_NONE || std::strcmp(host, "255.255.255.255") == 0) {
        address->s_addr = numeric;
        return kHostFound;
    }
    HostLookupFn lookup = g_lookup.load();
    if (lookup == nullptr) lookup = &SystemHostLookup;
    if (++g_pending > kMaxPendingLookups) {
        --g_pending;
        WriteLog("LookupHost: %u lookups still unanswered, %s not looked up", static_cast<unsigned>(kMaxPendingLookups),
                 host);
        return kHostBusy;
    }
    auto state = std::make_shared<LookupState>();
    try {
        std::thread(RunLookup, lookup, std::string(host), state).detach();
    } catch (const std::exception& e) {
        --g_pending;
        WriteLog("LookupHost: no thread for the lookup of %s: %s", host, e.what());
        return kHostBusy;
    }
    // Waited for in short steps, so that a stop of the link ends the wait too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(state->lock);
    while (!state->finished) {
        if (cancel.load()) return kHostCancelled;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            WriteLog("LookupHost: %s did not resolve within %u ms", host, timeoutMs);
            return kHostTimedOut;
        }
        const auto step = std::chrono::milliseconds(20);
        state->done.wait_for(lock, deadline - now < step ? deadline - now : step);
    }
    if (!state->found) return kHostNotFound;
    *address = state->address;
    return kHostFound;
}
