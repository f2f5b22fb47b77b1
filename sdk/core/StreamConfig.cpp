#include "StreamConfig.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "LogFile.h"

const char* ValidOpenKey(const char* value)
{
    if (value == nullptr || std::strlen(value) != 5) return nullptr;
    for (const char* p = value; *p; ++p)
        if (*p < '0' || *p > '9') return nullptr;
    return value;
}

const char* StreamOpenKey()
{
    static const std::string key = [] {
        const char* raw = std::getenv(VELK_STREAM_OPEN_KEY_ENV);
        if (raw == nullptr) {
            WriteLog("%s is not set: stream connections send an empty open key", VELK_STREAM_OPEN_KEY_ENV);
            return std::string();
        }
        if (ValidOpenKey(raw) == nullptr) {
            // The value itself is a secret of the deployment: name only its length.
            WriteLog("%s is not five decimal digits (%u characters): ignored", VELK_STREAM_OPEN_KEY_ENV,
                     static_cast<unsigned>(std::strlen(raw)));
            return std::string();
        }
        return std::string(raw);
    }();
    return key.c_str();
}
