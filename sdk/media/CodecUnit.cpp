#include "CodecUnit.h"

#include "Brannock.h"
#include "CodecAccess.h"
#include "Fennick.h"

static_assert(CodecUnit::kEncoder == BRANNOCK_KIND_ENCODER && CodecUnit::kDecoder == BRANNOCK_KIND_DECODER,
              "the unit kinds are the codec library's");

CodecLock::CodecLock() { KJ_Lock(); }

CodecLock::~CodecLock() { KJ_Unlock(); }

CodecUnit::CodecUnit(Kind kind) : m_kind(kind)
{
    KJ_InitLock();
}

CodecUnit::~CodecUnit()
{
    Release();
}

CodecUnit::OpenResult CodecUnit::Open()
{
    if (m_unit != 0) return kOpened;
    CodecAccess access = GetCodecAccess();
    const bool accessSet = access.length > 0;
    {
        CodecLock lock;
        m_unit = X264UnitOpen(m_kind, access.text, access.length);
    }
    WipeCodecAccess(access);
    if (m_unit != 0) return kOpened;
    return accessSet ? kRefused : kNoAccessText;
}

bool CodecUnit::SetUp(int32_t width, int32_t height, const EncoderSettings* settings)
{
    if (m_unit == 0) return false;
    CodecLock lock;
    SetUnitWidth(m_kind, m_unit, width);
    SetUnitHeight(m_kind, m_unit, height);
    if (settings != nullptr && m_kind == kEncoder) {
        SetUnitKeyFrameRate(m_unit, settings->keyFrameRate);
        SetUnitBitrate(m_unit, settings->bitrate);
        SetUnitQPConstant(m_unit, settings->qp);
    }
    return InitUnit(m_kind, m_unit) != 0;
}

bool CodecUnit::Decode(const uint8_t* data, int32_t length, uint8_t* picture, bool flip, bool swapUV)
{
    if (m_unit == 0 || m_kind != kDecoder) return false;
    CodecLock lock;
    SetBFlip(m_kind, m_unit, flip ? 1 : 0);
    SetUnitFilpUV(m_kind, m_unit, swapUV ? 1 : 0);
    return ::Decode(m_unit, data, length, picture) != 0;
}

int32_t CodecUnit::Encode(const uint8_t* picture, uint8_t* output, int32_t* keyFrame, bool bottomUp, bool bgr)
{
    if (keyFrame != nullptr) *keyFrame = 0;
    if (m_unit == 0 || m_kind != kEncoder) return 0;
    CodecLock lock;
    SetBFlip(m_kind, m_unit, bottomUp ? 1 : 0);
    SetUnitFilpUV(m_kind, m_unit, bgr ? 1 : 0);
    return ::Encode(m_unit, picture, output, keyFrame, 0, 0, 0);
}

void CodecUnit::Release()
{
    if (m_unit == 0) return;
    CodecLock lock;
    ReleaseUnit(m_kind, m_unit);
}

void CodecUnit::Reset()
{
    Release();
    m_unit = 0;
}
