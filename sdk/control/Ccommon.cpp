#include "Ccommon.h"

#include <windows.h>
#include <nb30.h>

#include <cstdio>
#include <cstring>

#include "SecureWipe.h"

namespace {

// advapi32's MD5 context.
struct Md5Context {
    ULONG i[2];
    ULONG buf[4];
    unsigned char in[64];
    unsigned char digest[16];
};
typedef void(WINAPI* Md5InitFn)(Md5Context*);
typedef void(WINAPI* Md5UpdateFn)(Md5Context*, const unsigned char*, unsigned int);
typedef void(WINAPI* Md5FinalFn)(Md5Context*);

}  // namespace

Ccommon::Ccommon(const char* library) : m_library(library) {}

Ccommon::~Ccommon() = default;

std::string Ccommon::BinToHex(const unsigned char* bytes, size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

bool Ccommon::MD5Hex(const char* text, std::string* out)
{
    out->clear();
    HMODULE advapi = GetModuleHandleA(m_library);
    if (advapi == nullptr) advapi = LoadLibraryA(m_library);  // stays loaded with the process
    if (advapi == nullptr) return false;
    m_init = reinterpret_cast<void*>(GetProcAddress(advapi, "MD5Init"));
    m_update = reinterpret_cast<void*>(GetProcAddress(advapi, "MD5Update"));
    m_final = reinterpret_cast<void*>(GetProcAddress(advapi, "MD5Final"));
    if (!m_init || !m_update || !m_final) return false;

    Md5Context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    reinterpret_cast<Md5InitFn>(m_init)(&ctx);
    if (text) {
        reinterpret_cast<Md5UpdateFn>(m_update)(&ctx, reinterpret_cast<const unsigned char*>(text),
                                                 static_cast<unsigned int>(std::strlen(text)));
    }
    reinterpret_cast<Md5FinalFn>(m_final)(&ctx);
    *out = BinToHex(ctx.digest, sizeof ctx.digest);
    SecureWipe(&ctx, sizeof ctx);
    return true;
}

int GetMacAddress(char* out)
{
    NCB ncb;
    // A whole LANA_ENUM (a count and MAX_LANA + 1 adapter numbers): NetBIOS refuses the
    // enumeration into anything shorter with NRC_BUFLEN.
    LANA_ENUM lanas;
    std::memset(&lanas, 0, sizeof lanas);
    std::memset(&ncb, 0, sizeof ncb);
    ncb.ncb_command = NCBENUM;
    ncb.ncb_buffer = reinterpret_cast<UCHAR*>(&lanas);
    ncb.ncb_length = sizeof lanas;
    UCHAR rc = Netbios(&ncb);
    if (rc != NRC_GOODRET) return rc;

    const unsigned count = lanas.length < sizeof lanas.lana ? lanas.length : sizeof lanas.lana;
    for (unsigned i = 0; i < count; ++i) {
        ncb.ncb_command = NCBRESET;
        ncb.ncb_lana_num = lanas.lana[i];
        rc = Netbios(&ncb);
        if (rc == NRC_GOODRET) break;
    }
    if (count > 0 && rc != NRC_GOODRET) return rc;

    unsigned char status[600];
    std::memset(status, 0, sizeof status);
    std::memset(&ncb, 0, sizeof ncb);
    ncb.ncb_command = NCBASTAT;
    ncb.ncb_lana_num = lanas.lana[0];
    std::memset(ncb.ncb_callname, ' ', NCBNAMSZ);
    ncb.ncb_callname[0] = '*';
    ncb.ncb_buffer = status;
    ncb.ncb_length = sizeof status;
    rc = Netbios(&ncb);
    if (rc != NRC_GOODRET) return rc;

    const ADAPTER_STATUS* adapter = reinterpret_cast<const ADAPTER_STATUS*>(status);
    const unsigned char* a = adapter->adapter_address;
    std::snprintf(out, 18, "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return 0;
}
