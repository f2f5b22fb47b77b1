// Helpers of the audio tests: tones, PCM files of the file-backed ALSA devices (see
// file_devices.asoundrc) and a frequency estimate to check audio content.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file_util.h"

namespace audiotest {

constexpr double kPi = 3.14159265358979323846;

// 16-bit samples of a sine tone at 8,000 Hz (or the given rate), starting at sample `first`.
inline std::vector<int16_t> Tone(double hz, size_t samples, double amplitude = 8000.0, size_t first = 0,
                                 double rate = 8000.0)
{
    std::vector<int16_t> out(samples);
    for (size_t i = 0; i < samples; ++i)
        out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * double(first + i) / rate)));
    return out;
}

inline std::string ToBytes(const std::vector<int16_t>& s)
{
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

inline std::vector<int16_t> ToSamples(const std::string& bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

inline std::vector<int16_t> ToSamples(const uint8_t* p, size_t bytes)
{
    return ToSamples(std::string(reinterpret_cast<const char*>(p), bytes));
}

inline double Rms(const int16_t* s, size_t n)
{
    if (n == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / n);
}

// The samples between the first and the last 20 ms chunk whose RMS exceeds threshold.
inline std::vector<int16_t> TrimSilence(const std::vector<int16_t>& s, double threshold = 200.0, size_t chunk = 160)
{
    size_t first = s.size(), last = 0;
    for (size_t i = 0; i + chunk <= s.size(); i += chunk) {
        if (Rms(&s[i], chunk) > threshold) {
            if (first == s.size()) first = i;
            last = i + chunk;
        }
    }
    if (first >= last) return {};
    return std::vector<int16_t>(s.begin() + first, s.begin() + last);
}

// Number of 20 ms chunks whose RMS exceeds threshold.
inline size_t LoudChunks(const std::vector<int16_t>& s, double threshold = 200.0, size_t chunk = 160)
{
    size_t n = 0;
    for (size_t i = 0; i + chunk <= s.size(); i += chunk)
        if (Rms(&s[i], chunk) > threshold) ++n;
    return n;
}

// Power of one frequency (Goertzel).
inline double PowerAt(const std::vector<int16_t>& s, double hz, double rate)
{
    const double w = 2 * kPi * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t v : s) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The strongest frequency between lo and hi Hz, searched in 2 Hz steps; 0 for no samples.
inline double DominantFrequency(const std::vector<int16_t>& s, double rate = 8000.0, double lo = 100, double hi = 3800)
{
    if (s.empty()) return 0;
    double best = 0, bestPower = -1;
    for (double f = lo; f <= hi; f += 2) {
        const double p = PowerAt(s, f, rate);
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

// Compares two byte strings without printing them: sizes, then the first differing offset.
#define ExpectSameBytes(actual, expected)                                                                 \
    do {                                                                                                  \
        const std::string a_ = (actual), e_ = (expected);                                                 \
        EXPECT_EQ(a_.size(), e_.size());                                                                  \
        size_t at_ = 0;                                                                                   \
        while (at_ < a_.size() && at_ < e_.size() && a_[at_] == e_[at_]) ++at_;                           \
        EXPECT_TRUE(at_ == a_.size() && at_ == e_.size()) << "bytes differ from offset " << at_;          \
    } while (0)

// Files of successive openings of the playback device at one format, in order.
inline std::vector<std::string> PlayFiles(const std::string& base = "play_8000_1_16.raw")
{
    std::vector<std::string> files;
    if (!FileExists(base)) return files;
    files.push_back(base);
    for (int i = 1; i < 10000; ++i) {
        char name[300];
        std::snprintf(name, sizeof name, "%s.%04d", base.c_str(), i);
        if (!FileExists(name)) break;
        files.push_back(name);
    }
    return files;
}

// Writes capture.raw, which the capture device reads: `seconds` of a tone.
inline bool PrepareCapture(double hz, double seconds, double amplitude = 8000.0)
{
    return WriteFileBytes("capture.raw", ToBytes(Tone(hz, size_t(seconds * 8000), amplitude)));
}

}  // namespace audiotest
