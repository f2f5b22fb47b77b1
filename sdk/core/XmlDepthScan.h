// How deep the elements of an XML text nest, measured before TinyXML parses it. TinyXML parses
// an element by recursion (element, its content, the next element...), and so does it free and
// print one: a peer's document that nests too deeply must be refused before it reaches the
// parser. Platform-neutral; the scan itself does not recurse.
#pragma once
#include <cstddef>

// An upper bound of the element nesting that TinyXML reaches when it parses text[0..length)
// (the text ends at its first zero byte or at length; a null text gives 0). It follows
// TinyXML's own reading of markup, comments, CDATA, declarations, attribute values and
// entities, in UTF-8 and in legacy mode, so that no text can make the parser go deeper than
// the bound says. For a well-formed document in plain ASCII it is the depth of its deepest
// element; bytes that UTF-8 reads as the lead of a sequence may make it larger.
size_t XmlElementDepthBound(const char* text, size_t length);
