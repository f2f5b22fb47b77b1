#include "HostFrameCallback.h"

#include <algorithm>
#include <chrono>

#include "CommonLog.h"

CHostFrameCallback::CHostFrameCallback(DWORD waitMs) : m_shared(std::make_shared<Shared>()), m_waitMs(waitMs) {}

CHostFrameCallback::~CHostFrameCallback()
{
    Release();
}

bool CHostFrameCallback::WaitForOthers(std::unique_lock<std::mutex>& held, bool markGone)
{
    Shared& s = *m_shared;
    const DWORD me = GetCurrentThreadId();
    // A call already told that its owner is gone (an earlier wait gave up on it) is not waited
    // for again.
    auto othersDone = [&] {
        return std::none_of(s.inFlight.begin(), s.inFlight.end(),
                            [&](const Call* c) { return c->thread != me && !c->ownerGone; });
    };
    if (markGone)
        for (Call* c : s.inFlight)
            if (c->thread == me) c->ownerGone = true;
    if (s.ended.wait_for(held, std::chrono::milliseconds(m_waitMs), othersDone)) return true;
    if (markGone)
        for (Call* c : s.inFlight) c->ownerGone = true;
    CommonLog(L"host frame callback still running after %lu ms; not waited for any longer\n",
              static_cast<unsigned long>(m_waitMs));
    return false;
}

void CHostFrameCallback::Set(OstrelFrameCallback callback, void* user)
{
    std::unique_lock<std::mutex> held(m_shared->lock);
    m_shared->callback = callback;
    m_shared->user = user;
    WaitForOthers(held, false);
}

void CHostFrameCallback::Release()
{
    std::unique_lock<std::mutex> held(m_shared->lock);
    m_shared->callback = nullptr;
    m_shared->user = nullptr;
    WaitForOthers(held, true);
}

bool CHostFrameCallback::IsSet() const
{
    std::lock_guard<std::mutex> held(m_shared->lock);
    return m_shared->callback != nullptr;
}

bool CHostFrameCallback::Deliver(const OstrelFrame& frame)
{
    // The local reference keeps the shared part alive when the owner is freed during the call.
    const std::shared_ptr<Shared> shared = m_shared;
    Call call = {GetCurrentThreadId(), false};
    OstrelFrameCallback callback;
    void* user;
    {
        std::lock_guard<std::mutex> held(shared->lock);
        callback = shared->callback;
        user = shared->user;
        if (callback == nullptr) return true;
        shared->inFlight.push_back(&call);
    }
    callback(&frame, user);
    bool gone;
    {
        std::lock_guard<std::mutex> held(shared->lock);
        shared->inFlight.erase(std::remove(shared->inFlight.begin(), shared->inFlight.end(), &call),
                               shared->inFlight.end());
        gone = call.ownerGone;
    }
    shared->ended.notify_all();
    return !gone;
}
