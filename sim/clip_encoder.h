// A real H.264 clip for the simulated media server, coded with the codec library's encoder
// units (Brannock). Header only: the programs that include it link Brannock themselves, so the
// peers library needs no codec.
//
// The pictures are a test card: red top left, green top right, blue bottom left, white bottom
// right, with a grey bar that moves along the middle so that consecutive pictures differ.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Brannock.h"
#include "codec_lock.h"
#include "live_platform.h"

namespace peers {

struct CardColour {
    uint8_t r, g, b;
};
constexpr CardColour kCardTopLeft{230, 20, 20}, kCardTopRight{20, 230, 20}, kCardBottomLeft{20, 20, 230},
    kCardBottomRight{235, 235, 235};

// The card as a bottom-up B, G, R picture (the encoder's default input), picture number i.
inline std::vector<uint8_t> CardPicture(int width, int height, int i)
{
    std::vector<uint8_t> pic(size_t(width) * height * 3);
    const int barX = width * 3 / 8 + (i * 4) % (width / 4);
    for (int y = 0; y < height; ++y) {          // y counts from the top of the picture
        uint8_t* row = &pic[size_t(height - 1 - y) * width * 3];
        for (int x = 0; x < width; ++x) {
            CardColour c = y < height / 2 ? (x < width / 2 ? kCardTopLeft : kCardTopRight)
                                          : (x < width / 2 ? kCardBottomLeft : kCardBottomRight);
            if (y >= height / 2 - 3 && y < height / 2 + 3 && x >= barX && x < barX + 10) c = CardColour{128, 128, 128};
            row[x * 3] = c.b;
            row[x * 3 + 1] = c.g;
            row[x * 3 + 2] = c.r;
        }
    }
    return pic;
}

// count pictures of the card coded at width x height, a key frame every keyInterval pictures.
// accessText must be the deployment's codec access text (the encoder refuses a unit
// otherwise); the clip is empty then.
inline std::vector<ClipFrame> EncodeCardClip(const std::string& accessText, int width, int height, int count,
                                             int keyInterval = 25)
{
    std::vector<ClipFrame> clip;
    const CodecLockHolder codecLock;
    const int32_t unit = X264UnitOpen(BRANNOCK_KIND_ENCODER, accessText.c_str(), int32_t(accessText.size()));
    if (unit == 0) return clip;
    SetUnitWidth(BRANNOCK_KIND_ENCODER, unit, width);
    SetUnitHeight(BRANNOCK_KIND_ENCODER, unit, height);
    SetUnitKeyFrameRate(unit, keyInterval);
    SetUnitBitrate(unit, 2000);
    SetUnitQPConstant(unit, 24);
    if (!InitUnit(BRANNOCK_KIND_ENCODER, unit)) return clip;
    std::vector<uint8_t> out(BRANNOCK_MAX_ENCODED_BYTES);
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> pic = CardPicture(width, height, i);
        int32_t key = 0;
        const int32_t n = Encode(unit, pic.data(), out.data(), &key, 0, 0, 0);
        if (n <= 0) continue;
        ClipFrame f;
        f.data.assign(reinterpret_cast<const char*>(out.data()), size_t(n));
        f.key = key != 0;
        clip.push_back(std::move(f));
    }
    ReleaseUnit(BRANNOCK_KIND_ENCODER, unit);
    return clip;
}

// The video-info word of a stream: size code in bits 7 to 10, frame rate in bits 11 to 15.
inline uint32_t VideoInfoWord(uint32_t sizeCode, uint32_t rate) { return (sizeCode & 0xF) << 7 | (rate & 0x1F) << 11; }

}  // namespace peers
