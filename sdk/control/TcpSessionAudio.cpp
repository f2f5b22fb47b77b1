// The session's audio engine: created once the control server accepted the first connection
// (ConnectSvr, also after a reconnect: only the first run creates it), shared by the session's
// live views and playback players, released with the session after its views.
#include "TcpSession.h"

#include <new>

#include "AIOMgr.h"

int CTcpSession::CreateAIOMgr()
{
    if (m_aioMgr != nullptr) return 1;
    CAIOMgr* engine = new (std::nothrow) CAIOMgr();
    if (engine == nullptr) {
        WriteLog("CreateAIOMgr: the audio engine cannot be created");
        NotifyStatus(3, 0);
        return 0;
    }
    // Playback, then capture; the engine stays in place also when the wave devices did not
    // open (it then neither plays nor captures).
    if (engine->Start(1) != 1) WriteLog("CreateAIOMgr: the wave devices did not all open");
    m_aioMgr = engine;
    return 1;
}

void CTcpSession::ReleaseAIOMgr()
{
    delete m_aioMgr.exchange(nullptr);  // stops capture and playback
}
