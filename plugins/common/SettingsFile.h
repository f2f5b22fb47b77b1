// Pieces shared by the plug-ins' settings files: 64-byte text fields read and written as child
// elements, the settings path in the ANSI code page, and a save that never loses the old file.
#pragma once

#include <windows.h>

#include "tinyxml.h"

// UTF-16 path -> ANSI path in out (size bytes with the terminator). Refused when it does not fit
// or has characters without an exact form in the ANSI code page (a replaced character would
// name another file).
bool SettingsPathToAnsi(const wchar_t* path, char* out, int size);

// Reads a text setting into a 64-byte field. The field takes up to 63 bytes, so every value the
// record can hold reads back; a longer text, an absent element or one without text is missing
// and leaves the field as it was.
bool ReadSettingField(const TiXmlElement* root, const char* name, char (&field)[64]);

// Appends a text setting; the copy keeps the text within its field even if it lost its zero.
void AddSettingField(TiXmlNode* root, const char* name, const char (&field)[64]);

// Writes doc to a temporary file beside path and puts it in place of path, so that a failure
// on the way leaves the previous file as it was. who names the caller in the log lines.
bool SaveSettingsReplacing(const TiXmlDocument& doc, const char* path, const wchar_t* who);
