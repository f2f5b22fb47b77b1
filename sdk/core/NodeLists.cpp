#include "NodeLists.h"

#include <cstdlib>
#include <cstring>

#include "CommandMsg.h"
#include "Sequence.h"

const char* const kNodeListKeys[kNodeListCount] = {
    "nodeidlist", "nodenamelist", "parentidlist", "activelist",
    "subcameracountlist", "subnodecountlist", "maxcameracountlist"};

const char* const kCameraListKeys[kCameraListCount] = {
    "cameraidlist", "cameranamelist", "parentnodeidlist", "serveriplist",
    "serverportlist", "validdatelist", "attermlist", "activelist",
    "acquisitiontypelist", "ptzflaglist", "audioswitchlist", "liveflaglist"};

const char* const kNodeDetailListKeys[kNodeDetailListCount] = {
    "nodenamelist", "nodeidlist", "teamvieweridlist", "qqnumlist", "telephonenumlist",
    "longlist", "latlist", "heightlist", "maxcameracountlist"};

const char* const kModelListKeys[kModelListCount] = {"modelnamelist", "modelidlist"};
const char* const kNodeNameListKeys[kNodeNameListCount] = {"nodenamelist", "nodeidlist"};
const char* const kSubUserListKeys[kSubUserListCount] = {
    "subuseridlist", "subuserlist", "subuserkeylist", "subusernamelist"};

// ------------------------------------------------------------------ requests

namespace {

CommandMsg BuildListRequest(const char* name, const std::string& userId, const std::string& nodeId)
{
    CommandMsg m;
    m.id = NextSequence();
    m.name = name;
    m.type = ROLE_CS;
    m.params["userid"] = userId;
    m.params["nodeid"] = nodeId;
    return m;
}

}  // namespace

CommandMsg CommandMsg::BuildGetNode(const std::string& userId, const std::string& nodeId)
{
    return BuildListRequest(CMD_GET_NODE, userId, nodeId);
}

CommandMsg CommandMsg::BuildGetCamera(const std::string& userId, const std::string& nodeId)
{
    return BuildListRequest(CMD_GET_CAMERA, userId, nodeId);
}

// ------------------------------------------------------------------ items and numbers

CommaList::CommaList(std::string_view text, size_t maxItems)
{
    size_t start = 0;
    while (m_items.size() < maxItems) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            m_items.push_back(text.substr(start));
            break;
        }
        m_items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

std::string_view CommaList::Item(size_t i) const
{
    return i < m_items.size() ? m_items[i] : std::string_view();
}

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsGbLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Length of a text held in a fixed field: up to its zero, never past the field.
size_t FieldLength(const char* field, size_t width)
{
    const void* zero = std::memchr(field, 0, width);
    return zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : width;
}

template <size_t N>
void CopyField(const char (&from)[N], char (&to)[N])
{
    FitTextField(to, N, std::string_view(from, FieldLength(from, N)));
}

// Runs the common loop: item i of the driving list, trimmed; a blank one ends the list.
template <class Record, class Fill>
std::vector<Record> ParseDriven(std::string_view driving, size_t maxRecords, Fill fill)
{
    std::vector<Record> out;
    CommaList items(driving, maxRecords);
    for (size_t i = 0; i < items.Count() && i < maxRecords; ++i) {
        std::string_view key = TrimSpace(items.Item(i));
        if (key.empty()) break;
        Record r{};
        fill(r, key, i);
        out.push_back(r);
    }
    return out;
}

}  // namespace

std::string_view TrimSpace(std::string_view text)
{
    size_t b = 0;
    size_t e = text.size();
    while (b < e && IsSpace(text[b])) ++b;
    while (e > b && IsSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

int32_t DecimalNumber(std::string_view text)
{
    // Items are not terminated in place; a copy is (and short items fit the string itself).
    std::string copy(text);
    return DecimalValue(copy.c_str());
}

double DecimalFraction(std::string_view text)
{
    // strtod needs a terminated text; items are short, a copy is cheap.
    std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

void FitTextField(char* field, size_t width, std::string_view text)
{
    if (width == 0) return;
    std::memset(field, 0, width);
    if (text.empty()) return;
    size_t limit = width - 1;
    size_t length = FieldLength(text.data(), text.size());  // an embedded zero ends the text
    if (length > limit) {
        // Step over whole characters so that the cut falls between two of them.
        size_t pos = 0;
        while (pos < limit) {
            size_t step = IsGbLeadByte(static_cast<unsigned char>(text[pos])) ? 2 : 1;
            if (pos + step > limit) break;
            pos += step;
        }
        length = pos;
    }
    if (length > 0) std::memcpy(field, text.data(), length);
}

// ------------------------------------------------------------------ parsers

std::vector<SDK_NodeInfo> ParseNodeList(const NodeListTexts& lists, size_t maxRecords)
{
    CommaList name(lists[1], maxRecords), parent(lists[2], maxRecords), active(lists[3], maxRecords),
        cameras(lists[4], maxRecords), nodes(lists[5], maxRecords), maxCameras(lists[6], maxRecords);
    return ParseDriven<SDK_NodeInfo>(lists[0], maxRecords, [&](SDK_NodeInfo& r, std::string_view key, size_t i) {
        FitTextField(r.nodeid, key);
        FitTextField(r.nodename, name.Item(i));
        FitTextField(r.parentid, parent.Item(i));
        r.active = DecimalNumber(active.Item(i));
        r.subcameracount = DecimalNumber(cameras.Item(i));
        r.subnodecount = DecimalNumber(nodes.Item(i));
        r.maxcameracount = DecimalNumber(maxCameras.Item(i));
    });
}

std::vector<SXTInfo> ParseCameraList(const CameraListTexts& lists, size_t maxRecords)
{
    CommaList name(lists[1], maxRecords), parent(lists[2], maxRecords), ip(lists[3], maxRecords),
        port(lists[4], maxRecords), valid(lists[5], maxRecords), term(lists[6], maxRecords),
        active(lists[7], maxRecords), acquisition(lists[8], maxRecords), ptz(lists[9], maxRecords),
        audio(lists[10], maxRecords), live(lists[11], maxRecords);
    return ParseDriven<SXTInfo>(lists[0], maxRecords, [&](SXTInfo& r, std::string_view key, size_t i) {
        FitTextField(r.cameraid, key);
        FitTextField(r.cameraname, name.Item(i));
        FitTextField(r.parentnodeid, parent.Item(i));
        FitTextField(r.serverip, ip.Item(i));
        r.serverport = DecimalNumber(port.Item(i));
        FitTextField(r.validdate, valid.Item(i));
        r.atterm = DecimalNumber(term.Item(i)) != 0 ? 1 : 0;
        r.active = DecimalNumber(active.Item(i));
        r.acquisitiontype = DecimalNumber(acquisition.Item(i));
        r.ptzflag = DecimalNumber(ptz.Item(i));
        r.audioswitch = DecimalNumber(audio.Item(i));
        r.liveflag = DecimalNumber(live.Item(i));
    });
}

std::vector<NodeDetailInfo> ParseNodeDetailList(const NodeDetailListTexts& lists, size_t maxRecords)
{
    CommaList name(lists[0], maxRecords), teamviewer(lists[2], maxRecords), qq(lists[3], maxRecords),
        phone(lists[4], maxRecords), lon(lists[5], maxRecords), lat(lists[6], maxRecords),
        height(lists[7], maxRecords), maxCameras(lists[8], maxRecords);
    return ParseDriven<NodeDetailInfo>(lists[1], maxRecords, [&](NodeDetailInfo& r, std::string_view key, size_t i) {
        r.nodeid = std::string(key);
        r.nodename = std::string(name.Item(i));
        r.teamviewerid = std::string(teamviewer.Item(i));
        r.qqnum = std::string(qq.Item(i));
        r.telephonenum = std::string(phone.Item(i));
        r.longitude = DecimalFraction(lon.Item(i));
        r.latitude = DecimalFraction(lat.Item(i));
        r.height = DecimalFraction(height.Item(i));
        r.maxcameracount = DecimalNumber(maxCameras.Item(i));
    });
}

std::vector<ModelInfo> ParseModelList(const ModelListTexts& lists, size_t maxRecords)
{
    CommaList name(lists[0], maxRecords);
    return ParseDriven<ModelInfo>(lists[1], maxRecords, [&](ModelInfo& r, std::string_view key, size_t i) {
        r.modelid = DecimalNumber(key);
        r.modelname = std::string(name.Item(i));
    });
}

std::vector<NodeNameInfo> ParseNodeNameList(const NodeNameListTexts& lists, size_t maxRecords)
{
    CommaList name(lists[0], maxRecords);
    return ParseDriven<NodeNameInfo>(lists[1], maxRecords, [&](NodeNameInfo& r, std::string_view key, size_t i) {
        r.nodeid = std::string(key);
        r.nodename = std::string(name.Item(i));
    });
}

std::vector<SubUserInfo> ParseSubUserList(const SubUserListTexts& lists, size_t maxRecords)
{
    CommaList user(lists[1], maxRecords), key(lists[2], maxRecords), name(lists[3], maxRecords);
    return ParseDriven<SubUserInfo>(lists[0], maxRecords, [&](SubUserInfo& r, std::string_view id, size_t i) {
        r.subuserid = std::string(id);
        r.subuser = std::string(user.Item(i));
        r.subuserkey = std::string(key.Item(i));
        r.subusername = std::string(name.Item(i));
    });
}

// ------------------------------------------------------------------ copy-out and dates

void CopyNodeOut(const SDK_NodeInfo& from, SDK_NodeInfo& to)
{
    CopyField(from.nodeid, to.nodeid);
    CopyField(from.nodename, to.nodename);
    CopyField(from.parentid, to.parentid);
    to.active = from.active;
    to.subcameracount = from.subcameracount;
    to.subnodecount = from.subnodecount;
    to.maxcameracount = from.maxcameracount;
}

void CopyCameraOut(const SXTInfo& from, SDK_CameraInfo& to)
{
    CopyField(from.cameraid, to.cameraid);
    CopyField(from.cameraname, to.cameraname);
    CopyField(from.parentnodeid, to.parentnodeid);
    CopyField(from.serverip, to.serverip);
    to.serverport = from.serverport;
    to.atterm = from.atterm;
    to.active = from.active;
    to.acquisitiontype = from.acquisitiontype;
    to.ptzflag = from.ptzflag;
    to.audioswitch = from.audioswitch;
}

std::array<int32_t, 7> SplitDateFields(std::string_view text)
{
    std::array<int32_t, 7> fields{};
    size_t start = 0;
    for (size_t k = 0; k < fields.size() && start <= text.size(); ++k) {
        size_t hyphen = text.find('-', start);
        size_t end = hyphen == std::string_view::npos ? text.size() : hyphen;
        fields[k] = DecimalNumber(text.substr(start, end - start));
        if (hyphen == std::string_view::npos) break;
        start = hyphen + 1;
    }
    return fields;
}
