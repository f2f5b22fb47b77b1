// Synthetic 24-bit pictures for the codec tests: a moving sequence, a four-colour test card,
// noise; comparison by PSNR and by the colour of a region.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

struct Rgb {
    int r, g, b;
};

using Picture = std::vector<uint8_t>;  // width * height * 3 bytes

// Pixel (x, y) of a picture whose rows run bottom-up (DIB) or top-down, B, G, R or R, G, B.
inline uint8_t* PixelAt(Picture& p, int width, int height, int x, int y, bool bottomUp = true)
{
    int row = bottomUp ? height - 1 - y : y;
    return &p[(size_t(row) * width + x) * 3];
}

inline Rgb ReadPixel(const Picture& p, int width, int height, int x, int y, bool bottomUp = true, bool bgr = true)
{
    const uint8_t* q = PixelAt(const_cast<Picture&>(p), width, height, x, y, bottomUp);
    return bgr ? Rgb{q[2], q[1], q[0]} : Rgb{q[0], q[1], q[2]};
}

inline void WritePixel(Picture& p, int width, int height, int x, int y, Rgb c, bool bottomUp = true, bool bgr = true)
{
    uint8_t* q = PixelAt(p, width, height, x, y, bottomUp);
    q[0] = uint8_t(bgr ? c.b : c.r);
    q[1] = uint8_t(c.g);
    q[2] = uint8_t(bgr ? c.r : c.b);
}

// Frame t of a smooth moving scene: a diagonal gradient that drifts, a red square moving right
// and a blue disc moving down. y = 0 is the top line of the scene.
inline Rgb SceneColour(int width, int height, int t, int x, int y)
{
    int sq = std::max(8, width / 8);
    int sx = (t * 4) % std::max(1, width - sq), sy = height / 4;
    if (x >= sx && x < sx + sq && y >= sy && y < sy + sq) return {220, 30, 30};
    int r = std::max(6, height / 10);
    int cx = width * 2 / 3, cy = (height / 6 + t * 3) % std::max(1, height - r);
    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) return {30, 40, 210};
    return {(x * 200 / width + t) % 256, 40 + y * 160 / height, 100 + ((x + y + 2 * t) % 64)};
}

inline Picture ScenePicture(int width, int height, int t, bool bottomUp = true, bool bgr = true)
{
    Picture p(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) WritePixel(p, width, height, x, y, SceneColour(width, height, t, x, y), bottomUp, bgr);
    return p;
}

// Test card as the viewer sees it: red top left, green top right, blue bottom left, white
// bottom right.
inline Rgb CardColour(int width, int height, int x, int y)
{
    bool top = y < height / 2, left = x < width / 2;
    if (top) return left ? Rgb{230, 20, 20} : Rgb{20, 230, 20};
    return left ? Rgb{20, 20, 230} : Rgb{235, 235, 235};
}

inline Picture CardPicture(int width, int height, bool bottomUp = true, bool bgr = true)
{
    Picture p(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) WritePixel(p, width, height, x, y, CardColour(width, height, x, y), bottomUp, bgr);
    return p;
}

inline Picture NoisePicture(int width, int height, unsigned seed)
{
    Picture p(size_t(width) * height * 3);
    uint32_t s = seed * 2654435761u + 1;
    for (auto& b : p) {
        s = s * 1664525u + 1013904223u;
        b = uint8_t(s >> 24);
    }
    return p;
}

inline double Psnr(const Picture& a, const Picture& b)
{
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Mean colour of the square of side 2 * radius around (x, y) (y = 0 at the top).
inline Rgb MeanColour(const Picture& p, int width, int height, int x, int y, int radius, bool bottomUp = true)
{
    long r = 0, g = 0, b = 0, n = 0;
    for (int yy = y - radius; yy < y + radius; ++yy)
        for (int xx = x - radius; xx < x + radius; ++xx) {
            if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
            Rgb c = ReadPixel(p, width, height, xx, yy, bottomUp);
            r += c.r;
            g += c.g;
            b += c.b;
            ++n;
        }
    if (n == 0) return {0, 0, 0};
    return {int(r / n), int(g / n), int(b / n)};
}

inline bool Near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

inline std::string Describe(Rgb c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// NAL unit types of an Annex B access unit, in order.
inline std::vector<int> NalTypes(const uint8_t* data, size_t size)
{
    std::vector<int> types;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            types.push_back(data[i + 3] & 0x1f);
            i += 3;
        }
    }
    return types;
}
