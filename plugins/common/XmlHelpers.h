// Settings-file helpers: child elements that hold one text node, read and written over TinyXML,
// and text conversion between the ANSI code page (texts kept in memory) and UTF-8 (the file).
#pragma once

#include <tinyxml.h>

extern "C" {
// UTF-8 text of the first child element called name, or null (no such element, or it holds no
// node).
const char* XmlGetChildText(const TiXmlElement* element, const char* name);
// Appends an element called name holding utf8Text; nothing when an argument is null.
void XmlAddChildText(TiXmlNode* parent, const char* name, const char* utf8Text);
// Converts the child's text to ANSI into buffer; returns the UTF-8 text, or null when it is
// missing or does not fit (a buffer of size bytes takes at most size - 2 bytes of text).
const char* XmlGetChildString(const TiXmlElement* element, const char* name, char* buffer,
                              int size);
// Stores atoi of the child's text in out and returns the text; null (out untouched) when missing.
const char* XmlGetChildInt(const TiXmlElement* element, const char* name, int* out);
// Appends ansiText converted to UTF-8 (at most 1,022 bytes); nothing when it does not fit.
void XmlAddChildString(TiXmlNode* parent, const char* name, const char* ansiText);
// Appends value in decimal.
void XmlAddChildInt(TiXmlNode* parent, const char* name, int value);

// Both return the bytes written including the terminating zero, or 0 when the text does not fit
// (size must be greater than the bytes needed) or an argument is bad; buffer is then not written.
int Utf8ToAnsi(const char* source, char* buffer, int size);
int AnsiToUtf8(const char* source, char* buffer, int size);
}
