#include "CodecAccess.h"

#include <windows.h>

#include "SecureWipe.h"

CodecAccess GetCodecAccess()
{
    CodecAccess access;
    DWORD n = GetEnvironmentVariableA(VELK_CODEC_ACCESS_ENV, access.text, sizeof access.text);
    if (n == 0 || n >= sizeof access.text) n = 0;
    access.text[n] = 0;
    access.length = int(n);
    return access;
}

void WipeCodecAccess(CodecAccess& access)
{
    SecureWipe(access.text, sizeof access.text);
    access.length = 0;
}
