// Handlers of the node and camera list answers and of the messages that the control server sends
// on its own. They run on the control connection's receive thread, one message at a time.
#include "SessionSlots.h"

#include <oleauto.h>

#include <exception>

#include "LogFile.h"

const char* const kResultMessages[kResultMessageCount] = {
    CMD_RESULT_1005, CMD_RESULT_1006, CMD_RESULT_1007, CMD_RESULT_1008, CMD_RESULT_1009,
    CMD_RESULT_1010, CMD_RESULT_1012, CMD_RESULT_1015, CMD_RESULT_1016, CMD_RESULT_1020,
    CMD_RESULT_1022, CMD_RESULT_1023, CMD_RESULT_1024, CMD_RESULT_1025, CMD_RESULT_1026};

namespace {

// The list texts of a message under the given keys; a missing key reads as the empty text.
template <size_t N>
std::array<std::string, N> ListTexts(CommandMsg& msg, const char* const (&keys)[N])
{
    std::array<std::string, N> texts;
    for (size_t i = 0; i < N; ++i) texts[i] = msg.Param(keys[i]);
    return texts;
}

typedef void (CSessionSlots::*SlotHandler)(CommandMsg&);
struct SlotEntry {
    const char* name;
    SlotHandler handler;
};

const SlotEntry kSlotHandlers[] = {
    {CMD_GET_NODE, &CSessionSlots::OnNodeListRet},     {CMD_GET_CAMERA, &CSessionSlots::OnCameraListRet},
    {CMD_NODE_RESULT, &CSessionSlots::OnRet1004}, {CMD_RESULT_1005, &CSessionSlots::OnRet1005},
    {CMD_RESULT_1006, &CSessionSlots::OnRet1006}, {CMD_RESULT_1007, &CSessionSlots::OnRet1007},
    {CMD_RESULT_1008, &CSessionSlots::OnRet1008}, {CMD_RESULT_1009, &CSessionSlots::OnRet1009},
    {CMD_RESULT_1010, &CSessionSlots::OnRet1010}, {CMD_NODE_DETAIL, &CSessionSlots::OnRet1011},
    {CMD_RESULT_1012, &CSessionSlots::OnRet1012}, {CMD_MODEL_LIST, &CSessionSlots::OnRet1013},
    {CMD_MODEL_VALUE, &CSessionSlots::OnRet1014}, {CMD_RESULT_1015, &CSessionSlots::OnRet1015},
    {CMD_RESULT_1016, &CSessionSlots::OnRet1016}, {CMD_CAMERA_LIST2, &CSessionSlots::OnRet1017},
    {CMD_NODE_NAME_LIST, &CSessionSlots::OnRet1018}, {CMD_MODEL_LIST2, &CSessionSlots::OnRet1019},
    {CMD_RESULT_1020, &CSessionSlots::OnRet1020}, {CMD_ROLE, &CSessionSlots::OnRet1021},
    {CMD_RESULT_1022, &CSessionSlots::OnRet1022}, {CMD_RESULT_1023, &CSessionSlots::OnRet1023},
    {CMD_RESULT_1024, &CSessionSlots::OnRet1024}, {CMD_RESULT_1025, &CSessionSlots::OnRet1025},
    {CMD_RESULT_1026, &CSessionSlots::OnRet1026}, {CMD_SUB_USER, &CSessionSlots::OnRet1027},
    {CMD_SUB_USER_LIST, &CSessionSlots::OnRet1028},
};

// The OLE automation date of a "1027" date text; 0 when it is empty or not a valid date.
double DateOf(const std::string& text)
{
    if (text.empty()) return 0;
    SYSTEMTIME time;
    if (!StrToSystemTime(text, &time)) return 0;
    double date = 0;
    if (!SystemTimeToVariantTime(&time, &date)) return 0;
    return date;
}

}  // namespace

const NoticeSlot<ResultRet>* SessionNotices::ResultSlot(const std::string& name) const
{
    for (size_t i = 0; i < kResultMessageCount; ++i)
        if (name == kResultMessages[i]) return &results[i];
    return nullptr;
}

bool StrToSystemTime(const std::string& text, SYSTEMTIME* time)
{
    const std::array<int32_t, 7> fields = SplitDateFields(text);
    ZeroMemory(time, sizeof *time);
    for (int32_t f : fields)
        if (f < 0 || f > 0xFFFF) return false;  // a member of SYSTEMTIME would wrap round
    time->wYear = static_cast<WORD>(fields[0]);
    time->wMonth = static_cast<WORD>(fields[1]);
    time->wDay = static_cast<WORD>(fields[2]);
    time->wHour = static_cast<WORD>(fields[3]);
    time->wMinute = static_cast<WORD>(fields[4]);
    time->wSecond = static_cast<WORD>(fields[5]);
    time->wMilliseconds = static_cast<WORD>(fields[6]);
    return true;
}

CSessionSlots::CSessionSlots(TickClock clock)
    : m_unansweredLine("answers to no waiting request", clock),
      m_cutListLine("lists cut at their bound", clock)
{
}

template <class R, size_t N>
void CSessionSlots::KeepList(CommandMsg& msg, const char* const (&keys)[N],
                             std::vector<R> (*parse)(const std::array<std::string, N>&, size_t),
                             NoticeSlot<std::vector<R>>& slot)
{
    std::vector<R> list = parse(ListTexts(msg, keys), kMaxKeptRecords);
    if (list.size() >= kMaxKeptRecords)
        m_cutListLine.Write("ProcCSMessage: message %d \"%s\" keeps its first %u records only",
                            static_cast<int>(msg.id), msg.name.c_str(), static_cast<unsigned>(kMaxKeptRecords));
    slot.Store(std::move(list));
}

void CSessionSlots::KeepPair(CommandMsg& msg, const char* firstKey, const char* secondKey,
                             NoticeSlot<StrPairRet>& slot)
{
    StrPairRet value;
    value.first = msg.Param(firstKey);
    value.second = msg.Param(secondKey);
    slot.Store(value);
}

bool CSessionSlots::ProcSlotMessage(CommandMsg& msg)
{
    for (const SlotEntry& entry : kSlotHandlers) {
        if (msg.name == entry.name) {
            try {
                (this->*entry.handler)(msg);
            } catch (const std::exception& e) {
                // Only a list too large for the memory left can get here.
                WriteLog("ProcCSMessage: message %d \"%s\" could not be kept (%s), dropped",
                         static_cast<int>(msg.id), msg.name.c_str(), e.what());
            }
            return true;
        }
    }
    return false;
}

// ------------------------------------------------------------------ node and camera lists

// A list answer is parsed only when a query waits for it: an unsolicited one is dropped before
// it costs a record.
void CSessionSlots::OnNodeListRet(CommandMsg& msg)
{
    if (m_nodeList.Expects(msg.id, msg.name)) {
        std::vector<SDK_NodeInfo> list = ParseNodeList(ListTexts(msg, kNodeListKeys));
        if (m_nodeList.OfferList(msg.id, msg.name, std::move(list))) return;
    }
    m_unansweredLine.Write("OnNodeListRet: message %d \"%s\" answers no waiting request, dropped",
                           static_cast<int>(msg.id), msg.name.c_str());
}

void CSessionSlots::OnCameraListRet(CommandMsg& msg)
{
    if (m_cameraList.Expects(msg.id, msg.name)) {
        std::vector<SXTInfo> list = ParseCameraList(ListTexts(msg, kCameraListKeys));
        if (m_cameraList.OfferList(msg.id, msg.name, std::move(list))) return;
    }
    m_unansweredLine.Write("OnCameraListRet: message %d \"%s\" answers no waiting request, dropped",
                           static_cast<int>(msg.id), msg.name.c_str());
}

void CSessionSlots::ClearNodeList() { m_nodeList.Clear(); }
void CSessionSlots::ClearCameraList() { m_cameraList.Clear(); }

bool CSessionSlots::CopyNodeList(std::vector<SDK_NodeInfo>& out) const
{
    return m_nodeList.CopyIfVersion(m_nodeReported.load(), out);
}

bool CSessionSlots::CopyCameraList(std::vector<SXTInfo>& out) const
{
    return m_cameraList.CopyIfVersion(m_cameraReported.load(), out);
}

// ------------------------------------------------------------------ server-initiated messages

void CSessionSlots::StoreResult(size_t index, CommandMsg& msg)
{
    ResultRet value;
    value.result = msg.ParamInt("result");
    m_notices.results[index].Store(value);
}

void CSessionSlots::OnRet1004(CommandMsg& msg)
{
    NodeResultRet value;
    value.result = msg.ParamInt("result");
    value.nodeid = msg.Param("nodeid");
    m_notices.nodeResult.Store(value);
}

void CSessionSlots::OnRet1005(CommandMsg& msg) { StoreResult(0, msg); }
void CSessionSlots::OnRet1006(CommandMsg& msg) { StoreResult(1, msg); }
void CSessionSlots::OnRet1007(CommandMsg& msg) { StoreResult(2, msg); }
void CSessionSlots::OnRet1008(CommandMsg& msg) { StoreResult(3, msg); }
void CSessionSlots::OnRet1009(CommandMsg& msg) { StoreResult(4, msg); }
void CSessionSlots::OnRet1010(CommandMsg& msg) { StoreResult(5, msg); }
void CSessionSlots::OnRet1012(CommandMsg& msg) { StoreResult(6, msg); }
void CSessionSlots::OnRet1015(CommandMsg& msg) { StoreResult(7, msg); }
void CSessionSlots::OnRet1016(CommandMsg& msg) { StoreResult(8, msg); }
void CSessionSlots::OnRet1020(CommandMsg& msg) { StoreResult(9, msg); }
void CSessionSlots::OnRet1022(CommandMsg& msg) { StoreResult(10, msg); }
void CSessionSlots::OnRet1023(CommandMsg& msg) { StoreResult(11, msg); }
void CSessionSlots::OnRet1024(CommandMsg& msg) { StoreResult(12, msg); }
void CSessionSlots::OnRet1025(CommandMsg& msg) { StoreResult(13, msg); }
void CSessionSlots::OnRet1026(CommandMsg& msg) { StoreResult(14, msg); }

void CSessionSlots::OnRet1011(CommandMsg& msg)
{
    KeepList(msg, kNodeDetailListKeys, &ParseNodeDetailList, m_notices.nodeDetails);
}

void CSessionSlots::OnRet1013(CommandMsg& msg)
{
    KeepList(msg, kModelListKeys, &ParseModelList, m_notices.models);
}

void CSessionSlots::OnRet1014(CommandMsg& msg)
{
    KeepPair(msg, "modelname", "modelvalue", m_notices.modelValue);
}

void CSessionSlots::OnRet1017(CommandMsg& msg)
{
    KeepList(msg, kCameraListKeys, &ParseCameraList, m_notices.cameras2);
}

void CSessionSlots::OnRet1018(CommandMsg& msg)
{
    KeepList(msg, kNodeNameListKeys, &ParseNodeNameList, m_notices.nodeNames);
}

void CSessionSlots::OnRet1019(CommandMsg& msg)
{
    KeepList(msg, kModelListKeys, &ParseModelList, m_notices.models2);
}

void CSessionSlots::OnRet1021(CommandMsg& msg)
{
    KeepPair(msg, "rolename", "rolevalue", m_notices.role);
}

void CSessionSlots::OnRet1027(CommandMsg& msg)
{
    SubUserRet value;
    value.subuser = msg.Param("subuser");
    value.subusername = msg.Param("subusername");
    value.subuserkey = msg.Param("subuserkey");
    value.subuservalue = msg.Param("subuservalue");
    value.roleid = msg.Param("roleid");
    value.date = DateOf(msg.Param("date"));
    m_notices.subUser.Store(value);
}

void CSessionSlots::OnRet1028(CommandMsg& msg)
{
    KeepList(msg, kSubUserListKeys, &ParseSubUserList, m_notices.subUsers);
}
