// Comma-list parsers over arbitrary list texts. The input is cut at 0x01 bytes into up to twelve
// list texts (missing ones are empty); every parser runs over them, and the records must keep
// their invariants: no more records than driving items, every fixed text terminated inside its
// field and zero after its text, no half GB2312 character at a cut, atterm 0 or 1, and the
// copy-out writing neither the alignment gaps nor past the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NodeLists.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

template <size_t N>
void CheckField(const char (&f)[N], std::string_view source)
{
    const void* zero = std::memchr(f, 0, N);
    Check(zero != nullptr);
    size_t n = static_cast<const char*>(zero) - f;
    for (size_t i = n; i < N; ++i) Check(f[i] == 0);
    // The stored text is a prefix of the source, and it is the whole source when it fits.
    size_t srcLen = source.size();
    const void* srcZero = srcLen ? std::memchr(source.data(), 0, srcLen) : nullptr;
    if (srcZero) srcLen = static_cast<const char*>(srcZero) - source.data();
    Check(n <= srcLen && (n == 0 || std::memcmp(f, source.data(), n) == 0));
    if (srcLen <= N - 1) Check(n == srcLen);
    else Check(n >= N - 2);  // cut at most one byte early, to keep a character whole
}

template <size_t K>
std::array<std::string, K> Take(const std::vector<std::string>& parts)
{
    std::array<std::string, K> out;
    for (size_t i = 0; i < K && i < parts.size(); ++i) out[i] = parts[i];
    return out;
}

size_t DrivingItems(const std::string& list)
{
    CommaList items(list);
    size_t n = 0;
    while (n < items.Count() && !TrimSpace(items.Item(n)).empty()) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x01 && parts.size() < kCameraListCount) parts.emplace_back();
        else parts.back().push_back(static_cast<char>(data[i]));
    }

    NodeListTexts nodeLists = Take<kNodeListCount>(parts);
    std::vector<SDK_NodeInfo> nodes = ParseNodeList(nodeLists);
    Check(nodes.size() == DrivingItems(nodeLists[0]));
    CommaList nodeIds(nodeLists[0]), nodeNames(nodeLists[1]);
    for (size_t i = 0; i < nodes.size(); ++i) {
        CheckField(nodes[i].nodeid, TrimSpace(nodeIds.Item(i)));
        CheckField(nodes[i].nodename, nodeNames.Item(i));
        unsigned char raw[sizeof(SDK_NodeInfo) + 8];
        std::memset(raw, 0xA5, sizeof raw);
        CopyNodeOut(nodes[i], *reinterpret_cast<SDK_NodeInfo*>(raw));
        Check(raw[150] == 0xA5 && raw[151] == 0xA5);
        for (size_t k = sizeof(SDK_NodeInfo); k < sizeof raw; ++k) Check(raw[k] == 0xA5);
        Check(std::memcmp(raw, nodes[i].nodeid, 50) == 0 && std::memcmp(raw + 50, nodes[i].nodename, 50) == 0);
    }

    CameraListTexts cameraLists = Take<kCameraListCount>(parts);
    std::vector<SXTInfo> cameras = ParseCameraList(cameraLists);
    Check(cameras.size() == DrivingItems(cameraLists[0]));
    CommaList ips(cameraLists[3]);
    for (size_t i = 0; i < cameras.size(); ++i) {
        CheckField(cameras[i].serverip, ips.Item(i));
        Check(cameras[i].atterm <= 1);
        unsigned char raw[sizeof(SDK_CameraInfo) + 8];
        std::memset(raw, 0xA5, sizeof raw);
        CopyCameraOut(cameras[i], *reinterpret_cast<SDK_CameraInfo*>(raw));
        Check(raw[170] == 0xA5 && raw[171] == 0xA5 && raw[177] == 0xA5 && raw[178] == 0xA5 && raw[179] == 0xA5);
        for (size_t k = sizeof(SDK_CameraInfo); k < sizeof raw; ++k) Check(raw[k] == 0xA5);
        Check(std::memcmp(raw + 150, cameras[i].serverip, 20) == 0);
    }

    // A bounded parse gives the first records of the whole one, field for field.
    const size_t bound = size % 5;
    std::vector<SXTInfo> firstCameras = ParseCameraList(cameraLists, bound);
    Check(firstCameras.size() == (cameras.size() < bound ? cameras.size() : bound));
    for (size_t i = 0; i < firstCameras.size(); ++i)
        Check(std::memcmp(firstCameras[i].cameraid, cameras[i].cameraid, 50) == 0 &&
              std::memcmp(firstCameras[i].cameraname, cameras[i].cameraname, 50) == 0 &&
              std::memcmp(firstCameras[i].serverip, cameras[i].serverip, 20) == 0 &&
              firstCameras[i].serverport == cameras[i].serverport && firstCameras[i].liveflag == cameras[i].liveflag);

    NodeDetailListTexts detailLists = Take<kNodeDetailListCount>(parts);
    Check(ParseNodeDetailList(detailLists).size() == DrivingItems(detailLists[1]));
    ModelListTexts modelLists = Take<kModelListCount>(parts);
    Check(ParseModelList(modelLists).size() == DrivingItems(modelLists[1]));
    NodeNameListTexts nameLists = Take<kNodeNameListCount>(parts);
    Check(ParseNodeNameList(nameLists).size() == DrivingItems(nameLists[1]));
    SubUserListTexts userLists = Take<kSubUserListCount>(parts);
    Check(ParseSubUserList(userLists).size() == DrivingItems(userLists[0]));

    (void)SplitDateFields(parts[0]);
    (void)DecimalNumber(parts[0]);
    return 0;
}
