// The control session's slots for the node and camera lists and for the messages that the
// control server sends on its own ("1004" to "1028"), with their handlers.
//
// The node and camera lists answer the session's queries (GetNodeId, GetSXTInfo): each list
// takes only the answer to the query that is waiting for it, and the exported getters copy a
// list only while it is still the one whose count the last query reported. The other slots
// keep the newest message of their name; nothing in the library waits for them or reads them
// beyond keeping them.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "CommandMsg.h"
#include "ListSlot.h"
#include "NodeLists.h"
#include "RepeatedLogLine.h"
#include "TickClock.h"

// Server-initiated messages, by name.
constexpr const char CMD_NODE_RESULT[] = "1004";
constexpr const char CMD_RESULT_1005[] = "1005";
constexpr const char CMD_RESULT_1006[] = "1006";
constexpr const char CMD_RESULT_1007[] = "1007";
constexpr const char CMD_RESULT_1008[] = "1008";
constexpr const char CMD_RESULT_1009[] = "1009";
constexpr const char CMD_RESULT_1010[] = "1010";
constexpr const char CMD_NODE_DETAIL[] = "1011";
constexpr const char CMD_RESULT_1012[] = "1012";
constexpr const char CMD_MODEL_LIST[] = "1013";
constexpr const char CMD_MODEL_VALUE[] = "1014";
constexpr const char CMD_RESULT_1015[] = "1015";
constexpr const char CMD_RESULT_1016[] = "1016";
constexpr const char CMD_CAMERA_LIST2[] = "1017";
constexpr const char CMD_NODE_NAME_LIST[] = "1018";
constexpr const char CMD_MODEL_LIST2[] = "1019";
constexpr const char CMD_RESULT_1020[] = "1020";
constexpr const char CMD_ROLE[] = "1021";
constexpr const char CMD_RESULT_1022[] = "1022";
constexpr const char CMD_RESULT_1023[] = "1023";
constexpr const char CMD_RESULT_1024[] = "1024";
constexpr const char CMD_RESULT_1025[] = "1025";
constexpr const char CMD_RESULT_1026[] = "1026";
constexpr const char CMD_SUB_USER[] = "1027";
constexpr const char CMD_SUB_USER_LIST[] = "1028";

// Values of the server-initiated messages; texts are kept whole.
struct ResultRet {
    int32_t result = 0;
};
struct NodeResultRet {
    std::string nodeid;
    int32_t result = 0;
};
struct StrPairRet {
    std::string first;
    std::string second;
};
struct SubUserRet {
    std::string subuser;
    std::string subusername;
    std::string subuserkey;
    std::string roleid;
    double date = 0;  // OLE automation date; 0 when the text was empty or not a valid date
    std::string subuservalue;
};

// The names of the messages that carry only a result, in the order of SessionNotices::results.
constexpr size_t kResultMessageCount = 15;
extern const char* const kResultMessages[kResultMessageCount];

// Every slot of the server-initiated messages.
struct SessionNotices {
    NoticeSlot<NodeResultRet> nodeResult;                     // "1004"
    NoticeSlot<ResultRet> results[kResultMessageCount];       // "1005" ... "1026", see kResultMessages
    NoticeSlot<std::vector<NodeDetailInfo>> nodeDetails;      // "1011"
    NoticeSlot<std::vector<ModelInfo>> models;                // "1013"
    NoticeSlot<StrPairRet> modelValue;                        // "1014"
    NoticeSlot<std::vector<SXTInfo>> cameras2;                // "1017", apart from the queried cameras
    NoticeSlot<std::vector<NodeNameInfo>> nodeNames;          // "1018"
    NoticeSlot<std::vector<ModelInfo>> models2;               // "1019"
    NoticeSlot<StrPairRet> role;                              // "1021"
    NoticeSlot<SubUserRet> subUser;                           // "1027"
    NoticeSlot<std::vector<SubUserInfo>> subUsers;            // "1028"

    // The result slot of a message name, or null when the name carries no plain result.
    const NoticeSlot<ResultRet>* ResultSlot(const std::string& name) const;
};

// Splits the date text of message "1027" ("year-month-day-hour-minute-second-millisecond") into
// a SYSTEMTIME that starts all zero (the day of the week is not set). False when a field does
// not fit its SYSTEMTIME member.
bool StrToSystemTime(const std::string& text, SYSTEMTIME* time);

// The slots and handlers, a part of CTcpSession.
class CSessionSlots {
public:
    // The most records that a list of the server-initiated messages keeps ("1011", "1013",
    // "1017", "1018", "1019", "1028"); the records behind are not parsed. Nothing reads these
    // lists, and each one lives as long as the session.
    static constexpr size_t kMaxKeptRecords = 4096;

    // clock: the tick that spaces out repeated log lines (empty: the system's).
    explicit CSessionSlots(TickClock clock = TickClock());

    // Reply "1002" / "1003": the list answer of the waiting query.
    void OnNodeListRet(CommandMsg& msg);
    void OnCameraListRet(CommandMsg& msg);
    // Server-initiated messages.
    void OnRet1004(CommandMsg& msg);
    void OnRet1005(CommandMsg& msg);
    void OnRet1006(CommandMsg& msg);
    void OnRet1007(CommandMsg& msg);
    void OnRet1008(CommandMsg& msg);
    void OnRet1009(CommandMsg& msg);
    void OnRet1010(CommandMsg& msg);
    void OnRet1011(CommandMsg& msg);
    void OnRet1012(CommandMsg& msg);
    void OnRet1013(CommandMsg& msg);
    void OnRet1014(CommandMsg& msg);
    void OnRet1015(CommandMsg& msg);
    void OnRet1016(CommandMsg& msg);
    void OnRet1017(CommandMsg& msg);
    void OnRet1018(CommandMsg& msg);
    void OnRet1019(CommandMsg& msg);
    void OnRet1020(CommandMsg& msg);
    void OnRet1021(CommandMsg& msg);
    void OnRet1022(CommandMsg& msg);
    void OnRet1023(CommandMsg& msg);
    void OnRet1024(CommandMsg& msg);
    void OnRet1025(CommandMsg& msg);
    void OnRet1026(CommandMsg& msg);
    void OnRet1027(CommandMsg& msg);
    void OnRet1028(CommandMsg& msg);

    // Hands a "View-CS" message named "1002" to "1028" to its handler; false for other names.
    bool ProcSlotMessage(CommandMsg& msg);

    // Empty a list (under its lock).
    void ClearNodeList();
    void ClearCameraList();

    // Copies of the lists for the exported getters: the records whose count the last successful
    // query reported (before any query: the empty list). False, and out untouched, when the list
    // has changed since.
    bool CopyNodeList(std::vector<SDK_NodeInfo>& out) const;
    bool CopyCameraList(std::vector<SXTInfo>& out) const;

    const SessionNotices& Notices() const { return m_notices; }

protected:
    // "answers no waiting request": a peer can cause it once per message.
    CRepeatedLogLine m_unansweredLine;

    RetList<SDK_NodeInfo> m_nodeList;
    RetList<SXTInfo> m_cameraList;
    // Versions of the lists whose counts the last successful queries reported.
    std::atomic<uint64_t> m_nodeReported{0};
    std::atomic<uint64_t> m_cameraReported{0};

private:
    void StoreResult(size_t index, CommandMsg& msg);
    // A list message: its texts under the keys parsed into at most kMaxKeptRecords records,
    // which replace the slot's list; a list cut at that bound is logged (spaced out).
    template <class R, size_t N>
    void KeepList(CommandMsg& msg, const char* const (&keys)[N],
                  std::vector<R> (*parse)(const std::array<std::string, N>&, size_t),
                  NoticeSlot<std::vector<R>>& slot);
    // A message of two texts: the values of the two keys replace the slot's pair.
    void KeepPair(CommandMsg& msg, const char* firstKey, const char* secondKey, NoticeSlot<StrPairRet>& slot);

    CRepeatedLogLine m_cutListLine;

    SessionNotices m_notices;
};
