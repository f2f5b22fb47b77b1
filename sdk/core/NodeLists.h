// Records of the node and camera tree and of the control server's list messages, and the
// parsers that build them from the parallel comma-separated lists of a control message.
//
// A list message carries each field of its records as one text "a,b,c": item i of every list
// belongs to record i. One list drives the parse: its items are trimmed of white space and the
// first blank one ends the list. Items of the other lists are taken untrimmed; a list with fewer
// items gives empty texts and zeros. Fixed text fields hold at most their width less one byte,
// zero-terminated and zero-filled to the end.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VELK_VIEW_Types.h"

// The session's record of one camera (reply "1003" and message "1017").
struct SXTInfo {
    char    cameraid[50];
    char    cameraname[50];
    char    parentnodeid[50];
    char    serverip[20];
    int32_t serverport;
    char    validdate[50];
    uint8_t atterm;           // 0 or 1
    int32_t active;
    int32_t acquisitiontype;
    int32_t ptzflag;
    int32_t audioswitch;
    int32_t liveflag;
};

// Records of the server-initiated list messages; their texts are kept whole.
struct NodeDetailInfo {       // message "1011"
    std::string nodename;
    std::string nodeid;
    std::string teamviewerid;
    std::string qqnum;
    std::string telephonenum;
    double longitude = 0;
    double latitude = 0;
    double height = 0;
    int32_t maxcameracount = 0;
};

struct ModelInfo {            // messages "1013" and "1019"
    std::string modelname;
    int32_t modelid = 0;
};

struct NodeNameInfo {         // message "1018"
    std::string nodename;
    std::string nodeid;
};

struct SubUserInfo {          // message "1028"
    std::string subuserid;
    std::string subuser;
    std::string subuserkey;
    std::string subusername;
};

// Parameter keys of each list message, in the order in which the parsers take their texts.
constexpr size_t kNodeListCount = 7;
constexpr size_t kCameraListCount = 12;
constexpr size_t kNodeDetailListCount = 9;
constexpr size_t kModelListCount = 2;
constexpr size_t kNodeNameListCount = 2;
constexpr size_t kSubUserListCount = 4;
extern const char* const kNodeListKeys[kNodeListCount];             // "nodeidlist" ... "maxcameracountlist"
extern const char* const kCameraListKeys[kCameraListCount];         // "cameraidlist" ... "liveflaglist"
extern const char* const kNodeDetailListKeys[kNodeDetailListCount]; // "nodenamelist", "nodeidlist", ...
extern const char* const kModelListKeys[kModelListCount];           // "modelnamelist", "modelidlist"
extern const char* const kNodeNameListKeys[kNodeNameListCount];     // "nodenamelist", "nodeidlist"
extern const char* const kSubUserListKeys[kSubUserListCount];       // "subuseridlist" ... "subusernamelist"

using NodeListTexts = std::array<std::string, kNodeListCount>;
using CameraListTexts = std::array<std::string, kCameraListCount>;
using NodeDetailListTexts = std::array<std::string, kNodeDetailListCount>;
using ModelListTexts = std::array<std::string, kModelListCount>;
using NodeNameListTexts = std::array<std::string, kNodeNameListCount>;
using SubUserListTexts = std::array<std::string, kSubUserListCount>;

// The parsers stop after maxRecords records; the rest of the lists is not even split.
constexpr size_t kUnlimitedRecords = static_cast<size_t>(-1);
std::vector<SDK_NodeInfo> ParseNodeList(const NodeListTexts& lists, size_t maxRecords = kUnlimitedRecords);
std::vector<SXTInfo> ParseCameraList(const CameraListTexts& lists, size_t maxRecords = kUnlimitedRecords);
std::vector<NodeDetailInfo> ParseNodeDetailList(const NodeDetailListTexts& lists,
                                                size_t maxRecords = kUnlimitedRecords);
std::vector<ModelInfo> ParseModelList(const ModelListTexts& lists, size_t maxRecords = kUnlimitedRecords);
std::vector<NodeNameInfo> ParseNodeNameList(const NodeNameListTexts& lists, size_t maxRecords = kUnlimitedRecords);
std::vector<SubUserInfo> ParseSubUserList(const SubUserListTexts& lists, size_t maxRecords = kUnlimitedRecords);

// One comma-separated list, split once. Item i is the text between the i-th and (i+1)-th
// comma; an item past the end is empty. Only the first maxItems items are split off; the
// later ones read as empty. The text must outlive the object.
class CommaList {
public:
    explicit CommaList(std::string_view text, size_t maxItems = kUnlimitedRecords);
    std::string_view Item(size_t i) const;
    size_t Count() const { return m_items.size(); }

private:
    std::vector<std::string_view> m_items;
};

// Space, tab, carriage return, line feed, vertical tab and form feed cut at both ends.
std::string_view TrimSpace(std::string_view text);
// As the C library's atoi reads it: white space skipped, optional sign, digits up to the first
// other character; no digits give 0. Values beyond the 32-bit range stop at its ends
// (DecimalValue of CommandMsg.h on the item).
int32_t DecimalNumber(std::string_view text);
// As the C library's atof reads it; no number gives 0.
double DecimalFraction(std::string_view text);

// Puts text into a fixed field of `width` bytes: the field is zero-filled and receives at most
// width - 1 bytes of the text. A cut never leaves half of a two-byte GB2312 character at the end.
void FitTextField(char* field, size_t width, std::string_view text);
template <size_t N>
void FitTextField(char (&field)[N], std::string_view text)
{
    FitTextField(field, N, text);
}

// Copies a record of the session's lists into a caller's record: each text field is zero-filled
// over its whole width and receives the source text up to its terminating zero (at most the
// width less one byte); numbers and the flag byte are copied; the alignment gaps are not written.
void CopyNodeOut(const SDK_NodeInfo& from, SDK_NodeInfo& to);
void CopyCameraOut(const SXTInfo& from, SDK_CameraInfo& to);

// The fields of a date text "year-month-day-hour-minute-second-millisecond": field k is the
// decimal number between the k-th and (k+1)-th hyphen, 0 when missing.
std::array<int32_t, 7> SplitDateFields(std::string_view text);
