/*
 * Converts a WireMsg to the command XML and back, and wraps the XML in a wire frame for sending.
 * CommandXml builds a TinyXML tree and prints it; ReadCommandXml is deliberately strict and
 * accepts one fixed layout, so a deviation in element order, attributes or key order makes it
 * return false. Text bytes are not converted: the declaration says GB2312, so callers supply
 * strings in that encoding.
 */
#include "wire_command.h"

#include <cstdlib>
#include <tinyxml.h>

#include "wire_frame.h"

namespace peers {

std::string WireMsg::Param(const std::string& key) const
{
    // A missing key and an empty value look the same to the caller.
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

int32_t WireMsg::ParamInt(const std::string& key) const
{
    const std::string text = Param(key);
    // Missing or non-numeric text gives 0, and "12ab" gives 12. Values outside the range are
    // clamped: "3000000000" becomes 2147483647.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

namespace {

void AddText(TiXmlElement* parent, const char* name, const std::string& text)
{
    TiXmlElement* e = new TiXmlElement(name);
    // LinkEndChild takes ownership of the node, so nothing here is deleted by hand.
    e->LinkEndChild(new TiXmlText(text.c_str()));
    parent->LinkEndChild(e);
}

// The text of an element: its only child, a text node, or nothing at all.
bool OnlyText(const TiXmlElement* e, std::string* out)
{
    // This check also covers attributes on id, name, type, key and value, so ReadCommandXml tests
    // only the other elements itself.
    if (e->FirstAttribute() != nullptr) return false;
    const TiXmlNode* child = e->FirstChild();
    if (child == nullptr) {
        out->clear();
        return true;
    }
    if (child->NextSibling() != nullptr || child->ToText() == nullptr || child->ToText()->CDATA()) return false;
    *out = child->Value();
    return true;
}

// The next element child after `after` (or the first), false when a node of another kind
// (a comment, a text between elements) stands in the way.
const TiXmlElement* NextElement(const TiXmlNode* parent, const TiXmlNode* after)
{
    const TiXmlNode* n = after ? after->NextSibling() : parent->FirstChild();
    // Null means either the end of the children or a node of another kind; callers reject both
    // where an element is required.
    if (n == nullptr) return nullptr;
    return n->ToElement();
}

bool Named(const TiXmlElement* e, const char* name) { return e != nullptr && e->ValueStr() == name; }

bool DecimalText(const std::string& text, int32_t* value)
{
    // Reading text[0] is valid for an empty string and yields a zero character; the next line then
    // rejects both "" and "-".
    size_t i = text[0] == '-' ? 1 : 0;
    if (i >= text.size()) return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    // At most 10 digits reach strtoll, so it cannot overflow. "-2147483648" has 10 digits and
    // passes, while "2147483648" fails the range check below.
    if (text.size() - i > 10) return false;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX || v < INT32_MIN) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

}  // namespace

std::string CommandXml(const WireMsg& msg)
{
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "GB2312", ""));
    TiXmlElement* root = new TiXmlElement("command");
    doc.LinkEndChild(root);
    AddText(root, "id", std::to_string(msg.id));
    AddText(root, "name", msg.name);
    AddText(root, "type", msg.type);
    TiXmlElement* params = new TiXmlElement("params");
    root->LinkEndChild(params);
    // Entries are written in the order params yields them, with no sorting here, and
    // ReadCommandXml needs strictly ascending keys.
    for (const auto& kv : msg.params) {
        TiXmlElement* param = new TiXmlElement("param");
        AddText(param, "key", kv.first);
        AddText(param, "value", kv.second);
        params->LinkEndChild(param);
    }
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

// On false, msg may already be partly overwritten, so its contents count only after true.
bool ReadCommandXml(const std::string& text, WireMsg* msg)
{
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    if (doc.Error()) return false;
    const TiXmlNode* first = doc.FirstChild();
    const TiXmlDeclaration* decl = first ? first->ToDeclaration() : nullptr;
    if (decl == nullptr || std::string(decl->Version()) != "1.0" || std::string(decl->Encoding()) != "GB2312" ||
        std::string(decl->Standalone()) != "")
        return false;
    const TiXmlElement* root = NextElement(&doc, first);
    if (!Named(root, "command") || root->FirstAttribute() != nullptr || root->NextSibling() != nullptr) return false;
    const TiXmlElement* id = NextElement(root, nullptr);
    // A wrong name makes this and each later pointer null, so the single test of params below also
    // proves that id, name and type came in that order.
    const TiXmlElement* name = Named(id, "id") ? NextElement(root, id) : nullptr;
    const TiXmlElement* type = Named(name, "name") ? NextElement(root, name) : nullptr;
    const TiXmlElement* params = Named(type, "type") ? NextElement(root, type) : nullptr;
    if (!Named(params, "params") || params->NextSibling() != nullptr || params->FirstAttribute() != nullptr)
        return false;
    std::string idText;
    if (!OnlyText(id, &idText) || !DecimalText(idText, &msg->id)) return false;
    if (!OnlyText(name, &msg->name) || !OnlyText(type, &msg->type)) return false;
    msg->params.clear();
    for (const TiXmlNode* n = params->FirstChild(); n != nullptr; n = n->NextSibling()) {
        const TiXmlElement* param = n->ToElement();
        if (!Named(param, "param") || param->FirstAttribute() != nullptr) return false;
        const TiXmlElement* key = NextElement(param, nullptr);
        const TiXmlElement* value = Named(key, "key") ? NextElement(param, key) : nullptr;
        if (!Named(value, "value") || value->NextSibling() != nullptr) return false;
        std::string k, v;
        if (!OnlyText(key, &k) || !OnlyText(value, &v)) return false;
        // Entries come in ascending order of their keys, each key once.
        if (!msg->params.empty() && !(msg->params.rbegin()->first < k)) return false;
        // k is greater than the last key, so the end is the right hint and saves a search.
        msg->params.emplace_hint(msg->params.end(), k, v);
    }
    return true;
}

std::string CommandFrame(const WireMsg& msg) { return wire::Frame(CommandXml(msg)); }

}  // namespace peers
