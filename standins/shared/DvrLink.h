// The link protocol between the network library and the DVR, one TCP connection per login.
//
// Message: u32 body length (at most kMaxBody), u16 type, u16 reserved (0), body; numbers are
// little-endian. Order of a login:
//   DVR -> client  kHello        nonce (16 bytes), u32 channel count, serial (32 bytes, zero-padded)
//   client -> DVR  kLogin        u16 user length, user bytes, digest (32 bytes):
//                                HMAC-SHA256 with the password as key over the nonce
//   DVR -> client  kLoginReply   u32 result (kResult*), u32 channel count
// then, in any order:
//   client -> DVR  kPlay         u32 play id (chosen by the client), u32 channel, u32 stream type
//   DVR -> client  kPlayReply    u32 play id, u32 result
//   DVR -> client  kMedia        u32 play id, then one stream block (DvrStream.h)
//   client -> DVR  kStop         u32 play id
//   either way     kKeepAlive    empty; the DVR answers each one with one of its own
// A DVR closes the connection after a refused login.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace dvrlink {

constexpr uint32_t kMaxBody = 8u * 1024u * 1024u;
constexpr size_t kHeaderSize = 8;
constexpr size_t kNonceSize = 16;
constexpr size_t kDigestSize = 32;
constexpr size_t kSerialSize = 32;
constexpr size_t kMaxUserName = 255;

enum Type : uint16_t {
    kHello = 1,
    kLogin = 2,
    kLoginReply = 3,
    kPlay = 4,
    kPlayReply = 5,
    kMedia = 6,
    kStop = 7,
    kKeepAlive = 8,
};

enum Result : uint32_t {
    kResultOk = 0,
    kResultBadAccount = 1,  // unknown user or wrong password
    kResultLocked = 2,      // refused for other reasons
    kResultNoChannel = 3,
};

inline void PutU16(std::string& s, uint16_t v)
{
    s += char(v & 0xFF);
    s += char(v >> 8);
}
inline void PutU32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}
inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

inline std::string Message(uint16_t type, const std::string& body)
{
    std::string m;
    m.reserve(kHeaderSize + body.size());
    PutU32(m, uint32_t(body.size()));
    PutU16(m, type);
    PutU16(m, 0);
    m += body;
    return m;
}

// ---- SHA-256 and HMAC-SHA256 (FIPS 180-4, RFC 2104) ----
class Sha256 {
public:
    Sha256() { Reset(); }
    void Reset()
    {
        static const uint32_t init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        std::memcpy(m_h, init, sizeof m_h);
        m_total = 0;
        m_used = 0;
    }
    void Update(const void* data, size_t length)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        m_total += length;
        while (length > 0) {
            size_t n = 64 - m_used;
            if (n > length) n = length;
            std::memcpy(m_block + m_used, p, n);
            m_used += n;
            p += n;
            length -= n;
            if (m_used == 64) {
                Compress(m_block);
                m_used = 0;
            }
        }
    }
    void Final(uint8_t out[32])
    {
        const uint64_t bits = m_total * 8;
        const uint8_t pad = 0x80;
        Update(&pad, 1);
        const uint8_t zero = 0;
        while (m_used != 56) Update(&zero, 1);
        uint8_t len[8];
        for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
        Update(len, 8);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j) out[i * 4 + j] = uint8_t(m_h[i] >> (24 - 8 * j));
    }

private:
    static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void Compress(const uint8_t* b)
    {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(b[i * 4]) << 24 | uint32_t(b[i * 4 + 1]) << 16 | uint32_t(b[i * 4 + 2]) << 8 | b[i * 4 + 3];
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = m_h[0], bb = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6], h = m_h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = bb;
            bb = a;
            a = t1 + t2;
        }
        m_h[0] += a;
        m_h[1] += bb;
        m_h[2] += c;
        m_h[3] += d;
        m_h[4] += e;
        m_h[5] += f;
        m_h[6] += g;
        m_h[7] += h;
    }
    uint32_t m_h[8];
    uint64_t m_total;
    uint8_t m_block[64];
    size_t m_used;
};

// HMAC-SHA256 (key, message) as 32 raw bytes.
inline std::string HmacSha256(const std::string& key, const std::string& message)
{
    uint8_t k[64] = {};
    if (key.size() > 64) {
        Sha256 s;
        s.Update(key.data(), key.size());
        s.Final(k);
    } else {
        std::memcpy(k, key.data(), key.size());
    }
    uint8_t ipad[64], opad[64];
    for (int i = 0; i < 64; ++i) {
        ipad[i] = uint8_t(k[i] ^ 0x36);
        opad[i] = uint8_t(k[i] ^ 0x5c);
    }
    uint8_t inner[32], outer[32];
    Sha256 si;
    si.Update(ipad, 64);
    si.Update(message.data(), message.size());
    si.Final(inner);
    Sha256 so;
    so.Update(opad, 64);
    so.Update(inner, 32);
    so.Final(outer);
    return std::string(reinterpret_cast<const char*>(outer), 32);
}

// The digest a client sends for this nonce and password.
inline std::string LoginDigest(const std::string& password, const std::string& nonce)
{
    return HmacSha256(password, nonce);
}

// Constant-time comparison of two digests.
inline bool DigestEquals(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

}  // namespace dvrlink
