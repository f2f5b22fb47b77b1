// Pieces shared by the plug-ins' settings files: 64-byte text fields read and written as child
// elements, the settings path in the ANSI code page, and a save that never loses the old file.
#pragma once

#include <windows.h>

#include <functional>

#include "tinyxml.h"

// UTF-16 path -> ANSI path in out (size bytes with the terminator). Refused when it does not fit
// or has characters without an exact form in the ANSI code page (a replaced character would
// name another file).
bool SettingsPathToAnsi(const wchar_t* path, char* out, int size);

// The first steps of a settings load: the UTF-16 path in the ANSI code page into pathField (kept
// as it was, and logged with who, when the path has no such form that fits), then the file read
// into doc. The file's "config" element; null for a null path, a path refused so, an unreadable
// or malformed file, or a file without that element.
const TiXmlElement* OpenSettingsFile(const wchar_t* path, char (&pathField)[MAX_PATH], TiXmlDocument& doc,
                                     const wchar_t* who);

// Reads a text setting into a 64-byte field. The field takes up to 63 bytes, so every value the
// record can hold reads back; a longer text, an absent element or one without text is missing
// and leaves the field as it was.
bool ReadSettingField(const TiXmlElement* root, const char* name, char (&field)[64]);

// Appends a text setting; the copy keeps the text within its field even if it lost its zero.
void AddSettingField(TiXmlNode* root, const char* name, const char (&field)[64]);

// Writes a settings file at path: its "config" element is what fill puts into root, and the file
// is written through SaveSettingsReplacing. False (and nothing written) for a null or empty path
// (logged with who), when fill returns false, or when the write fails.
bool SaveSettingsFile(const char* path, const wchar_t* who, const std::function<bool(TiXmlElement& root)>& fill);

// Writes doc to a temporary file beside path and puts it in place of path, so that a failure
// on the way leaves the previous file as it was. who names the caller in the log lines.
bool SaveSettingsReplacing(const TiXmlDocument& doc, const char* path, const wchar_t* who);
