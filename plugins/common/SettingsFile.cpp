#include "SettingsFile.h"

#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

const TiXmlElement* OpenSettingsFile(const wchar_t* path, char (&pathField)[MAX_PATH], TiXmlDocument& doc,
                                     const wchar_t* who)
{
    if (!path) return nullptr;
    char ansiPath[sizeof pathField];
    if (!SettingsPathToAnsi(path, ansiPath, sizeof ansiPath)) {
        CommonLog(L"%ls: the settings path has no ANSI form of at most %d bytes\n", who,
                  static_cast<int>(sizeof pathField) - 1);
        return nullptr;
    }
    std::memcpy(pathField, ansiPath, sizeof pathField);
    if (!doc.LoadFile(pathField, TIXML_ENCODING_UTF8)) return nullptr;
    return doc.FirstChildElement("config");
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

namespace {

// The path in UTF-16, made absolute, in the form that lifts the 260-character limit when the
// path or the temporary file beside it would reach it. Empty when it cannot be converted.
std::wstring FullWidePath(const char* path)
{
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, NULL, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, &wide[0], n) != n) return std::wstring();
    wide.resize(static_cast<size_t>(n - 1));
    const DWORD need = GetFullPathNameW(wide.c_str(), 0, NULL, NULL);
    if (need == 0) return std::wstring();
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), need, &full[0], NULL);
    if (got == 0 || got >= need) return std::wstring();
    full.resize(got);
    // Room for ".tmp" and the terminator within MAX_PATH: the plain form works.
    if (full.size() + 5 <= MAX_PATH || full.compare(0, 4, L"\\\\?\\") == 0) return full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The discretionary access list of a file, as a self-relative security descriptor; empty when
// the file system keeps none.
std::vector<BYTE> ReadDacl(const std::wstring& path)
{
    DWORD need = 0;
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, NULL, 0, &need);
    if (need == 0) return std::vector<BYTE>();
    std::vector<BYTE> sd(need);
    if (!GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd.data(), need, &need))
        return std::vector<BYTE>();
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = NULL;
    if (!GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted) || !present) return std::vector<BYTE>();
    return sd;
}

}  // namespace

bool SaveSettingsFile(const char* path, const wchar_t* who, const std::function<bool(TiXmlElement& root)>& fill)
{
    if (!path || !path[0]) {
        CommonLog(L"%ls: no settings path; nothing written\n", who);
        return false;
    }
    TiXmlDocument doc(path);
    doc.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement root("config");
    if (!fill(root)) return false;
    doc.InsertEndChild(root);
    return SaveSettingsReplacing(doc, path, who);
}

bool SaveSettingsReplacing(const TiXmlDocument& doc, const char* path, const wchar_t* who)
{
    const std::wstring target = FullWidePath(path);
    if (target.empty()) {
        CommonLog(L"%ls: the settings path cannot be used (error %lu)\n", who, GetLastError());
        return false;
    }
    const std::wstring temp = target + L".tmp";
    FILE* file = _wfopen(temp.c_str(), L"w");  // text mode, as TinyXML saves its files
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
        DeleteFileW(temp.c_str());
        CommonLog(L"%ls: writing the settings failed; the file is unchanged\n", who);
        return false;
    }
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A first save: the new file takes the folder's defaults.
        if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            DWORD error = GetLastError();
            DeleteFileW(temp.c_str());
            CommonLog(L"%ls: cannot put the settings file in place (error %lu)\n", who, error);
            return false;
        }
        return true;
    }
    // The file keeps what the user gave it: its attributes (hidden, for one) and its access
    // rights, which guard the password it holds. ReplaceFile keeps both; they are put back
    // afterwards as well, for a file system where it keeps less.
    const std::vector<BYTE> dacl = ReadDacl(target);
    if (!ReplaceFileW(target.c_str(), temp.c_str(), NULL, REPLACEFILE_IGNORE_MERGE_ERRORS, NULL, NULL)) {
        DWORD error = GetLastError();
        DeleteFileW(temp.c_str());
        CommonLog(L"%ls: cannot replace the settings file (error %lu)\n", who, error);
        return false;
    }
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD now = GetFileAttributesW(target.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & kept) != (attributes & kept) &&
        !SetFileAttributesW(target.c_str(), (now & ~kept) | (attributes & kept)))
        CommonLog(L"%ls: the settings file's attributes could not be kept (error %lu)\n", who, GetLastError());
    if (!dacl.empty() && ReadDacl(target) != dacl &&
        !SetFileSecurityW(target.c_str(), DACL_SECURITY_INFORMATION, const_cast<BYTE*>(dacl.data())))
        CommonLog(L"%ls: the settings file's access rights could not be kept (error %lu)\n", who, GetLastError());
    return true;
}
