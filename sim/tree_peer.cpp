/*
 * Answers login and list requests from records that a test adds to a flat store. The constructor
 * installs one responder, which picks the login parameters, an override's actions or the tree's
 * own answer; NodeAnswer and CameraAnswer filter the records by parent, and the list functions
 * turn the matches into parameters. m_treeLock guards the records and settings, so a test can
 * change them between requests.
 */
#include "tree_peer.h"

namespace peers {

namespace {

// Puts a comma between records only, so an empty field keeps its place: "a", "" and "c" give
// "a,,c". No records give an empty string.
template <class Record, class Get>
std::string Join(const std::vector<Record>& records, Get get)
{
    std::string out;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i) out += ',';
        out += get(records[i]);
    }
    return out;
}

}  // namespace

std::map<std::string, std::string> NodeListParams(const std::vector<TreeNode>& nodes)
{
    using N = TreeNode;
    // Each list walks nodes in the same order, so position i means the same node in all of them.
    // The counts are the ones stored in the record, not worked out from the tree.
    return {
        {"nodeidlist", Join(nodes, [](const N& n) { return n.id; })},
        {"nodenamelist", Join(nodes, [](const N& n) { return n.name; })},
        {"parentidlist", Join(nodes, [](const N& n) { return n.parent; })},
        {"activelist", Join(nodes, [](const N& n) { return std::to_string(n.active); })},
        {"subcameracountlist", Join(nodes, [](const N& n) { return std::to_string(n.subcameracount); })},
        {"subnodecountlist", Join(nodes, [](const N& n) { return std::to_string(n.subnodecount); })},
        {"maxcameracountlist", Join(nodes, [](const N& n) { return std::to_string(n.maxcameracount); })},
    };
}

std::map<std::string, std::string> CameraListParams(const std::vector<TreeCamera>& cameras)
{
    using C = TreeCamera;
    return {
        {"cameraidlist", Join(cameras, [](const C& c) { return c.id; })},
        {"cameranamelist", Join(cameras, [](const C& c) { return c.name; })},
        {"parentnodeidlist", Join(cameras, [](const C& c) { return c.parent; })},
        {"serveriplist", Join(cameras, [](const C& c) { return c.serverip; })},
        {"serverportlist", Join(cameras, [](const C& c) { return std::to_string(c.serverport); })},
        {"validdatelist", Join(cameras, [](const C& c) { return c.validdate; })},
        {"attermlist", Join(cameras, [](const C& c) { return std::to_string(c.atterm); })},
        {"activelist", Join(cameras, [](const C& c) { return std::to_string(c.active); })},
        {"acquisitiontypelist", Join(cameras, [](const C& c) { return std::to_string(c.acquisitiontype); })},
        {"ptzflaglist", Join(cameras, [](const C& c) { return std::to_string(c.ptzflag); })},
        {"audioswitchlist", Join(cameras, [](const C& c) { return std::to_string(c.audioswitch); })},
        {"liveflaglist", Join(cameras, [](const C& c) { return std::to_string(c.liveflag); })},
    };
}

TreePeer::TreePeer()
{
    // Set before the responder is installed, which is why no lock is taken here.
    m_login = {{"result", "1"}, {"userid", "u-1"}};
    SetResponder([this](const PeerFrame& f) -> std::vector<Action> {
        if (f.msg.type != ROLE_CS) return {};
        if (f.msg.name == CMD_LOGIN) {
            std::lock_guard<std::mutex> lock(m_treeLock);
            return {Reply(AnswerTo(f.msg, m_login))};
        }
        if (f.msg.name != "1002" && f.msg.name != "1003") return {};
        ListOverride override;
        unsigned delayMs;
        {
            // The settings are copied and the lock released before going on: NodeAnswer and
            // CameraAnswer lock the same non-recursive mutex, and an override may call back into
            // this object.
            std::lock_guard<std::mutex> lock(m_treeLock);
            // Silence comes first, so an override is not even asked.
            if (m_listsSilent) return {};
            override = m_override;
            delayMs = m_listDelayMs;
        }
        std::vector<Action> actions;
        // An override that returns true bypasses the list delay as well. If it returns false,
        // actions it has already added stay in front of the tree's answer.
        if (override && override(f, actions)) return actions;
        if (delayMs) actions.push_back(Delay(delayMs));
        actions.push_back(Reply(f.msg.name == "1002" ? NodeAnswer(f.msg) : CameraAnswer(f.msg)));
        return actions;
    });
}

// Shutdown is called here, while the members that the responder reaches through this still exist.
TreePeer::~TreePeer() { Shutdown(); }

void TreePeer::SetLoginAnswer(const std::map<std::string, std::string>& params)
{
    std::lock_guard<std::mutex> lock(m_treeLock);
    // Replaces the whole map, so a new answer without "userid" loses the default "u-1".
    m_login = params;
}

void TreePeer::AddNode(const TreeNode& node)
{
    std::lock_guard<std::mutex> lock(m_treeLock);
    m_nodes.push_back(node);
}

void TreePeer::AddCamera(const TreeCamera& camera)
{
    std::lock_guard<std::mutex> lock(m_treeLock);
    m_cameras.push_back(camera);
}

CommandMsg TreePeer::NodeAnswer(const CommandMsg& request) const
{
    CommandMsg asked = request;
    const std::string parent = asked.Param("nodeid");
    std::vector<TreeNode> children;
    {
        std::lock_guard<std::mutex> lock(m_treeLock);
        // Only direct children match, in the order they were added. An unknown parent gives an
        // answer with all the list keys and empty values.
        for (const TreeNode& n : m_nodes)
            if (n.parent == parent) children.push_back(n);
    }
    return AnswerTo(request, NodeListParams(children));
}

CommandMsg TreePeer::CameraAnswer(const CommandMsg& request) const
{
    CommandMsg asked = request;
    const std::string parent = asked.Param("nodeid");
    std::vector<TreeCamera> below;
    {
        std::lock_guard<std::mutex> lock(m_treeLock);
        for (const TreeCamera& c : m_cameras)
            if (c.parent == parent) below.push_back(c);
    }
    return AnswerTo(request, CameraListParams(below));
}

void TreePeer::SetListOverride(ListOverride override)
{
    std::lock_guard<std::mutex> lock(m_treeLock);
    // An empty function turns the override off. A request that has already copied the old one
    // still runs it.
    m_override = std::move(override);
}

void TreePeer::SetListDelay(unsigned ms)
{
    std::lock_guard<std::mutex> lock(m_treeLock);
    m_listDelayMs = ms;
}

void TreePeer::SetListsSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(m_treeLock);
    m_listsSilent = silent;
}

}  // namespace peers
