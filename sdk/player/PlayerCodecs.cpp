#include "PlayerCodecs.h"

#include <cstring>
#include <new>

#include "Brannock.h"
#include "LogFile.h"
#include "UiSeam.h"

namespace {

const char kCaption[] = "VELK_VIEW_SDK";

// Key-frame rate, bitrate and QP of the recording encoder.
const CodecUnit::EncoderSettings kEncoderSettings = {20, 10000, 22};

const char* KindName(CodecUnit::Kind kind) { return kind == CodecUnit::kDecoder ? "decoder" : "encoder"; }

}  // namespace

CPlayerCodecs::CPlayerCodecs() : m_decoder(CodecUnit::kDecoder), m_encoder(CodecUnit::kEncoder) {}

CPlayerCodecs::~CPlayerCodecs() { CloseCodecs(); }

bool CPlayerCodecs::OpenUnit(CodecUnit& unit, int width, int height)
{
    unit.Reset();
    const CodecUnit::Kind kind = unit.UnitKind();
    // The encoder codes whole macroblock pairs of chroma: even sides of at least 16 pixels.
    bool encoder = kind == CodecUnit::kEncoder;
    int minSide = encoder ? 16 : 1;
    if (width < minSide || height < minSide || width > kMaxSide || height > kMaxSide ||
        (encoder && ((width | height) & 1))) {
        WriteLog("CPlayerCodecs: no %s unit for the size %dx%d", KindName(kind), width, height);
        return false;
    }
    CodecUnit::OpenResult opened;
    bool ready = false;
    {
        CodecLock lock;  // opened and set up in one group of codec calls
        opened = unit.Open();
        if (opened == CodecUnit::kOpened) ready = unit.SetUp(width, height, encoder ? &kEncoderSettings : nullptr);
    }
    if (opened != CodecUnit::kOpened)
        WriteLog("CPlayerCodecs: the codec library refused the %s unit (access text %s)", KindName(kind),
                 opened == CodecUnit::kRefused ? "not accepted" : "not set");
    else if (!ready)
        WriteLog("CPlayerCodecs: %s unit cannot be set up for %dx%d", KindName(kind), width, height);
    return ready;
}

bool CPlayerCodecs::OpenDecoder(int width, int height) { return OpenUnit(m_decoder, width, height); }

void CPlayerCodecs::CloseDecoder() { m_decoder.Reset(); }

bool CPlayerCodecs::OpenEncoder(int width, int height) { return OpenUnit(m_encoder, width, height); }

void CPlayerCodecs::CloseEncoder() { m_encoder.Reset(); }

bool CPlayerCodecs::OpenCodecs(int width, int height)
{
    m_display.SetSize(width, height);
    if (!m_display.Init(m_window)) {
        WriteLog("CPlayerCodecs::OpenCodecs display failed for %dx%d", width, height);
        SdkMessageBox(nullptr, "DirectDraw init failed!", kCaption, MB_OK);
        return false;
    }
    if (!OpenEncoder(width, height)) {
        SdkMessageBox(nullptr, "编码库初始化失败!", kCaption, MB_OK);
        return false;
    }
    if (!OpenDecoder(width, height)) {
        SdkMessageBox(nullptr, "解码库初始化失败!", kCaption, MB_OK);
        return false;
    }
    // The sizes are checked by the units above, so the product cannot overflow.
    try {
        m_picture.assign(size_t(width) * size_t(height) * 3, 0);
    } catch (const std::bad_alloc&) {
        m_picture.clear();
        m_picture.shrink_to_fit();
        WriteLog("CPlayerCodecs::OpenCodecs no memory for a %dx%d picture", width, height);
        SdkMessageBox(nullptr, "解码缓冲创建失败", kCaption, MB_OK);
        return false;
    }
    m_width = width;
    m_height = height;
    return true;
}

void CPlayerCodecs::CloseCodecs()
{
    m_picture.clear();
    m_picture.shrink_to_fit();
    m_width = 0;
    m_height = 0;
    m_display.Release();
    CloseDecoder();
    CloseEncoder();
}

bool CPlayerCodecs::DecodeFrame(const uint8_t* data, int length, bool flip, bool swapUV)
{
    if (!m_decoder.Held() || m_picture.empty() || data == nullptr || length <= 0) return false;
    return m_decoder.Decode(data, length, m_picture.data(), flip, swapUV);
}

int CPlayerCodecs::EncodePicture(uint8_t* output, int capacity, bool* keyFrame)
{
    if (keyFrame) *keyFrame = false;
    if (!m_encoder.Held() || m_picture.empty() || output == nullptr) return 0;
    if (capacity < BRANNOCK_MAX_ENCODED_BYTES) {
        WriteLog("CPlayerCodecs::EncodePicture output of %d bytes is too small", capacity);
        return 0;
    }
    int32_t key = 0;
    // The picture buffer is a bottom-up B, G, R DIB.
    int32_t n = m_encoder.Encode(m_picture.data(), output, &key, true, true);
    if (n < 0 || n > capacity) n = 0;
    if (keyFrame) *keyFrame = n > 0 && key != 0;
    return n;
}

namespace {

void PutU16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v)
{
    PutU16(p, v);
    PutU16(p + 2, v >> 16);
}

bool WriteAll(HANDLE file, const void* data, DWORD size)
{
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

}  // namespace

bool CPlayerCodecs::SaveBmp(const uint8_t* picture, int width, int height, int bitsPerPixel, const char* fileName)
{
    if (picture == nullptr || fileName == nullptr || fileName[0] == 0) {
        WriteLog("CPlayerCodecs::SaveBmp no picture or no file name");
        return false;
    }
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        (bitsPerPixel != 24 && bitsPerPixel != 32)) {
        WriteLog("CPlayerCodecs::SaveBmp bad picture %dx%d at %d bits", width, height, bitsPerPixel);
        return false;
    }
    const DWORD rowBytes = DWORD(width) * DWORD(bitsPerPixel / 8);
    const DWORD stride = (rowBytes + 3) & ~DWORD(3);  // BMP rows end on a four-byte boundary
    const DWORD imageBytes = stride * DWORD(height);

    uint8_t header[54];
    std::memset(header, 0, sizeof header);
    header[0] = 'B';
    header[1] = 'M';
    PutU32(header + 2, 54 + imageBytes);
    PutU32(header + 10, 54);
    PutU32(header + 14, 40);
    PutU32(header + 18, uint32_t(width));
    PutU32(header + 22, uint32_t(height));
    PutU16(header + 26, 1);
    PutU16(header + 28, uint32_t(bitsPerPixel));

    HANDLE file = CreateFileA(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        WriteLog("CPlayerCodecs::SaveBmp cannot create %s (error %lu)", fileName, GetLastError());
        return false;
    }
    bool ok = WriteAll(file, header, sizeof header);
    if (ok && stride == rowBytes) {
        ok = WriteAll(file, picture, imageBytes);
    } else if (ok) {
        std::vector<uint8_t> row(stride, 0);
        for (int y = 0; ok && y < height; ++y) {
            std::memcpy(row.data(), picture + size_t(y) * rowBytes, rowBytes);
            ok = WriteAll(file, row.data(), stride);
        }
    }
    DWORD error = ok ? 0 : GetLastError();
    if (!CloseHandle(file)) ok = false;
    if (!ok) {
        WriteLog("CPlayerCodecs::SaveBmp writing %s failed (error %lu); the file is removed", fileName, error);
        DeleteFileA(fileName);
    }
    return ok;
}
