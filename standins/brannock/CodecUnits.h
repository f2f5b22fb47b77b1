// Decoder and encoder units behind the Brannock exports, and the table that hands out their
// handles. Every unit serialises its own calls; the table serialises handle look-ups.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace brannock {

constexpr int kMinDecodeSide = 1;
constexpr int kMaxDecodeSide = 4096;
constexpr int kMinEncodeSide = 16;
constexpr int kMaxEncodeSide = 4096;
// Longest access unit that Decode accepts.
constexpr int kMaxAccessUnitBytes = 16 * 1024 * 1024;

class CodecUnit {
public:
    explicit CodecUnit(int kind) : m_kind(kind) {}
    virtual ~CodecUnit() = default;
    CodecUnit(const CodecUnit&) = delete;
    CodecUnit& operator=(const CodecUnit&) = delete;

    int Kind() const { return m_kind; }

    bool SetWidth(int width);
    bool SetHeight(int height);
    void SetFlip(bool flip);
    void SetSwapUV(bool swap);
    // Sets the unit up for the stored size (what was set up before is released first).
    bool Init();
    void Release();

protected:
    virtual bool SideInRange(int side) const = 0;
    virtual bool SetUp() = 0;       // called locked, after TearDown
    virtual void TearDown() = 0;    // called locked; leaves the unit not ready

    std::mutex m_mutex;
    int m_width = 0;
    int m_height = 0;
    bool m_flip;
    bool m_swapUV;

private:
    int m_kind;
};

struct DecoderState;

class DecoderUnit : public CodecUnit {
public:
    DecoderUnit();
    ~DecoderUnit() override;

    // Decodes one access unit; true when a picture of width * height * 3 bytes was written.
    bool Decode(const uint8_t* data, int length, uint8_t* picture);

protected:
    bool SideInRange(int side) const override { return side >= kMinDecodeSide && side <= kMaxDecodeSide; }
    bool SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<DecoderState> m_state;
};

struct EncoderState;

class EncoderUnit : public CodecUnit {
public:
    // maxOutput: the longest access unit that Encode writes.
    explicit EncoderUnit(int maxOutput);
    ~EncoderUnit() override;

    bool SetKeyFrameRate(int pictures);
    bool SetBitrate(int kbitPerSecond);
    bool SetQP(int qp);

    // Encodes one picture; the length written to output (at most maxOutput), or 0.
    int Encode(const uint8_t* picture, uint8_t* output, int32_t* keyFrame);

    // The frame rate the rate control assumes; Encode gets no time stamps.
    static constexpr int kFramesPerSecond = 25;
    static constexpr int kDefaultKeyFrameRate = 25;
    static constexpr int kDefaultBitrate = 10000;
    static constexpr int kMaxBitrate = 25000;
    // Rate buffer ceiling in kbit: keeps a single picture well below the output limit.
    static constexpr int kMaxRateBufferKbit = 1000;

protected:
    bool SideInRange(int side) const override { return side >= kMinEncodeSide && side <= kMaxEncodeSide; }
    bool SetUp() override;
    void TearDown() override;

private:
    int m_maxOutput;
    int m_keyFrameRate = 0;
    int m_bitrate = 0;
    int m_qp = 0;
    std::unique_ptr<EncoderState> m_state;
};

// Handles are 1 + the unit's index; units live until the process ends (the interface has no
// close), a released one holding only its settings.
class UnitTable {
public:
    int32_t Add(std::unique_ptr<CodecUnit> unit);
    // The unit of that handle and kind, or null.
    CodecUnit* Find(int32_t handle, int kind);
    // Units of that kind in the table.
    size_t Count(int kind);

    static constexpr size_t kMaxUnits = size_t(1) << 22;

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<CodecUnit>> m_units;
};

}  // namespace brannock
