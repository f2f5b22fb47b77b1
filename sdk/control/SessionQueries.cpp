// The node and camera queries of the control session: ask the control server for the child
// nodes ("1002") or the cameras ("1003") of a node and wait for the list answer, which the
// receive thread's handler puts into the node or camera list (SessionNotices.cpp).
#include "TcpSession.h"

bool CTcpSession::GetNodeId(const char* userId, const char* nodeId, int32_t* count)
{
    if (userId == nullptr || nodeId == nullptr || count == nullptr) return false;
    const CommandMsg request = CommandMsg::BuildGetNode(userId, nodeId);
    ListAnswer answer;
    // The node list keeps what the last answer brought when this query fails.
    if (Request(request, m_nodeList, &answer, "GetNodeId TimeOut", true) != kAnswered) return false;
    m_nodeReported = answer.generation;
    *count = static_cast<int32_t>(answer.count);
    return true;
}

bool CTcpSession::GetSXTInfo(const char* userId, const char* nodeId, int32_t* count)
{
    if (userId == nullptr || nodeId == nullptr || count == nullptr) return false;
    const CommandMsg request = CommandMsg::BuildGetCamera(userId, nodeId);
    // Every camera query starts from an empty list: after a failed one there is nothing to copy.
    ClearCameraList();
    ListAnswer answer;
    if (Request(request, m_cameraList, &answer, "GetSXTInfo TimeOut", true) != kAnswered) return false;
    m_cameraReported = answer.generation;
    *count = static_cast<int32_t>(answer.count);
    return true;
}
