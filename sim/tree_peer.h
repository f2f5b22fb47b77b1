// A simulated control server that holds a tree of nodes and cameras: it answers the login
// ("1001"/"View-CS"), the node list request ("1002": the child nodes of the asked node) and the
// camera list request ("1003": the cameras of the asked node) with the parallel comma-separated
// lists of the protocol. Tests can replace any answer, delay or withhold the list answers, and
// push server-initiated messages through CommandPeer::Push.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform_peer.h"

namespace peers {

struct TreeNode {
    std::string id, name, parent;
    int active = 1, subcameracount = 0, subnodecount = 0, maxcameracount = 0;
};

struct TreeCamera {
    std::string id, name, parent, serverip;
    int serverport = 0;
    std::string validdate;
    int atterm = 0, active = 1, acquisitiontype = 0, ptzflag = 0, audioswitch = 0, liveflag = 0;
};

// Parameters of a "1002" or "1003" answer that carries these records.
std::map<std::string, std::string> NodeListParams(const std::vector<TreeNode>& nodes);
std::map<std::string, std::string> CameraListParams(const std::vector<TreeCamera>& cameras);

class TreePeer : public CommandPeer {
public:
    TreePeer();
    ~TreePeer();

    void SetLoginAnswer(const std::map<std::string, std::string>& params);
    void AddNode(const TreeNode& node);
    void AddCamera(const TreeCamera& camera);

    // The answers that the tree gives to a request (same id, name and type as the request).
    CommandMsg NodeAnswer(const CommandMsg& request) const;
    CommandMsg CameraAnswer(const CommandMsg& request) const;

    // Runs before the tree answers a "1002" or "1003": when it returns true, its actions are
    // sent instead of the tree's answer.
    typedef std::function<bool(const PeerFrame&, std::vector<Action>&)> ListOverride;
    void SetListOverride(ListOverride override);
    // List answers wait this long before they go out.
    void SetListDelay(unsigned ms);
    // No answer to "1002" and "1003" at all.
    void SetListsSilent(bool silent);

private:
    mutable std::mutex m_treeLock;
    std::map<std::string, std::string> m_login;
    std::vector<TreeNode> m_nodes;
    std::vector<TreeCamera> m_cameras;
    ListOverride m_override;
    unsigned m_listDelayMs = 0;
    bool m_listsSilent = false;
};

}  // namespace peers
