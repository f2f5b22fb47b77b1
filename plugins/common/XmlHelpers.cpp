#include "XmlHelpers.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "CommonLog.h"

namespace {

// source (code page from) -> UTF-16 -> buffer (code page to).
int ConvertText(UINT from, UINT to, const char* source, char* buffer, int size)
{
    if (!source || !buffer || size <= 0) return 0;
    int wideCount = MultiByteToWideChar(from, 0, source, -1, NULL, 0);
    if (wideCount <= 0) return 0;
    wchar_t* wide = static_cast<wchar_t*>(std::calloc(static_cast<size_t>(wideCount) + 1,
                                                      sizeof(wchar_t)));
    if (!wide) return 0;
    int result = 0;
    if (MultiByteToWideChar(from, 0, source, -1, wide, wideCount) > 0) {
        int need = WideCharToMultiByte(to, 0, wide, -1, NULL, 0, NULL, NULL);
        if (need > 0 && size > need) {
            result = WideCharToMultiByte(to, 0, wide, -1, buffer, size, NULL, NULL);
            if (result > 0) buffer[result] = '\0';
            else result = 0;
        }
    }
    std::free(wide);
    return result;
}

}  // namespace

const char* XmlGetChildText(const TiXmlElement* element, const char* name)
{
    if (!element || !name) return NULL;
    const TiXmlElement* child = element->FirstChildElement(name);
    if (!child) return NULL;
    const TiXmlNode* node = child->FirstChild();
    if (!node) return NULL;
    return node->Value();
}

void XmlAddChildText(TiXmlNode* parent, const char* name, const char* utf8Text)
{
    if (!parent || !name || !utf8Text) return;
    TiXmlElement element(name);
    TiXmlText text(utf8Text);
    element.InsertEndChild(text);
    parent->InsertEndChild(element);
}

const char* XmlGetChildString(const TiXmlElement* element, const char* name, char* buffer,
                              int size)
{
    const char* text = XmlGetChildText(element, name);
    if (!text) return NULL;
    if (Utf8ToAnsi(text, buffer, size) == 0) {
        CommonLog(L"XmlGetChildString: a setting does not fit its %d-byte field\n", size);
        return NULL;
    }
    return text;
}

const char* XmlGetChildInt(const TiXmlElement* element, const char* name, int* out)
{
    const char* text = XmlGetChildText(element, name);
    if (!text) return NULL;
    if (out) *out = std::atoi(text);
    return text;
}

void XmlAddChildString(TiXmlNode* parent, const char* name, const char* ansiText)
{
    if (!parent || !name || !ansiText) return;
    char utf8[1024];
    if (AnsiToUtf8(ansiText, utf8, sizeof utf8) == 0) {
        CommonLog(L"XmlAddChildString: a setting is too long to be written\n");
        return;
    }
    XmlAddChildText(parent, name, utf8);
}

void XmlAddChildInt(TiXmlNode* parent, const char* name, int value)
{
    if (!parent || !name) return;
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    XmlAddChildText(parent, name, text);
}

int Utf8ToAnsi(const char* source, char* buffer, int size)
{
    return ConvertText(CP_UTF8, CP_ACP, source, buffer, size);
}

int AnsiToUtf8(const char* source, char* buffer, int size)
{
    return ConvertText(CP_ACP, CP_UTF8, source, buffer, size);
}
