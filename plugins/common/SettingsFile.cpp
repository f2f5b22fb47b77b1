#include "SettingsFile.h"

#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "CommonLog.h"
#include "XmlHelpers.h"

bool SettingsPathToAnsi(const wchar_t* path, char* out, int size)
{
    BOOL usedDefault = FALSE;
    int need = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, NULL, 0, NULL,
                                   &usedDefault);
    if (need <= 0 || need > size || usedDefault) return false;
    return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, out, size, NULL, NULL) ==
           need;
}

bool ReadSettingField(const TiXmlElement* root, const char* name, char (&field)[64])
{
    char text[sizeof field + 1];  // the conversion wants one byte more than it writes
    if (!XmlGetChildString(root, name, text, sizeof text)) return false;
    std::memcpy(field, text, std::strlen(text) + 1);
    return true;
}

void AddSettingField(TiXmlNode* root, const char* name, const char (&field)[64])
{
    char text[sizeof field];
    std::memcpy(text, field, sizeof text);
    text[sizeof text - 1] = '\0';
    XmlAddChildString(root, name, text);
}

bool SaveSettingsReplacing(const TiXmlDocument& doc, const char* path, const wchar_t* who)
{
    const std::string temp = std::string(path) + ".tmp";
    FILE* file = std::fopen(temp.c_str(), "w");  // text mode, as TinyXML saves its files
    if (!file) {
        CommonLog(L"%ls: cannot create the temporary settings file (errno %d)\n",
                  who, errno);
        return false;
    }
    bool ok = doc.SaveFile(file);
    ok = std::fflush(file) == 0 && ok;
    ok = _commit(_fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        DeleteFileA(temp.c_str());
        CommonLog(L"%ls: writing the settings failed; the file is unchanged\n", who);
        return false;
    }
    if (!MoveFileExA(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        DeleteFileA(temp.c_str());
        CommonLog(L"%ls: cannot replace the settings file (error %lu)\n", who, error);
        return false;
    }
    return true;
}
