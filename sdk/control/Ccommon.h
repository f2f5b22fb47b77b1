// What the login sends besides the user name: the password digest and the adapter address.
#pragma once
#include <cstddef>
#include <string>

// MD5 through advapi32's MD5Init, MD5Update and MD5Final, looked up by name on each use.
class Ccommon {
public:
    // library: the system library that offers the three functions (tests name another one).
    explicit Ccommon(const char* library = "advapi32.dll");
    virtual ~Ccommon();

    // MD5 (RFC 1321) of the text's bytes up to its terminating zero, as 32 upper-case hex
    // digits. False, and out emptied, when advapi32 does not offer the three functions.
    bool MD5Hex(const char* text, std::string* out);
    // Two hex digits from "0123456789ABCDEF" per byte, high half first.
    static std::string BinToHex(const unsigned char* bytes, size_t count);

private:
    const char* m_library;
    void* m_init = nullptr;
    void* m_update = nullptr;
    void* m_final = nullptr;
};

// The first network adapter's address through NetBIOS, "%02X-%02X-%02X-%02X-%02X-%02X" into out
// (at least 18 bytes). Returns 0, or the NetBIOS return code of the step that failed (out is
// then left as it was).
int GetMacAddress(char* out);
