// The session's pool of live views. Views are created on demand up to kMaxRealPlay, handed out
// again once they are stopped (their in-use flag clear), and destroyed only with the session.
#include "TcpSession.h"

#include <exception>
#include <new>

#include "RealPlay.h"

CRealPlay* CTcpSession::AllocRealPlay()
{
    std::lock_guard<std::mutex> lock(m_poolLock);
    CRealPlay* view = nullptr;
    for (CRealPlay* candidate : m_realPlays) {
        if (candidate->TryClaim()) {
            view = candidate;
            break;
        }
    }
    if (view == nullptr) {
        if (m_realPlays.size() >= kMaxRealPlay) return nullptr;
        try {
            view = new CRealPlay();
        } catch (const std::exception& e) {
            WriteLog("AllocRealPlay: no live view (%s)", e.what());
            return nullptr;
        }
        if (!view->IsValid() || !view->TryClaim()) {
            delete view;
            return nullptr;
        }
        m_realPlays.push_back(view);
    }
    // Each hand-out gets a handle of its own (TryClaim): one that an earlier holder kept is
    // refused now.
    view->SetAIOMgr(m_aioMgr);
    return view;
}

CRealPlay* CTcpSession::FindRealPlay(const void* handle)
{
    if (handle == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(m_poolLock);
    for (CRealPlay* view : m_realPlays)
        if (view->OwnsHandle(handle)) return view;
    return nullptr;
}

void CTcpSession::DeleteAllRealPlay()
{
    // The control connection's threads have ended and no export reaches the session any more;
    // each view stops itself (reporting (2, 0) when it was playing) and ends its threads.
    std::vector<CRealPlay*> views;
    {
        std::lock_guard<std::mutex> lock(m_poolLock);
        views.swap(m_realPlays);
    }
    for (CRealPlay*& view : views) {
        delete view;
        view = nullptr;
    }
}
