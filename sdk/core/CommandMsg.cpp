#include "CommandMsg.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <tinyxml.h>

#include "LogFile.h"
#include "MsgFrame.h"
#include "SecureWipe.h"
#include "Sequence.h"
#include "XmlDepthScan.h"

namespace {

std::atomic<const char*> g_errorCopyPath{"C:\\error.xml"};

// The text of an element: that of its first child when it is a text node, else empty.
const char* ElementText(const TiXmlElement* e)
{
    const char* t = e ? e->GetText() : nullptr;
    return t ? t : "";
}

}  // namespace

int32_t DecimalValue(const char* text)
{
    if (text == nullptr) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

CommandMsg::CommandMsg() : id(0) {}

CommandMsg::~CommandMsg() = default;

void CommandMsg::Wipe()
{
    SecureWipe(name);
    SecureWipe(type);
    for (auto& entry : params) SecureWipe(entry.second);
    params.clear();
    id = 0;
}

CommandMsg CommandMsg::BuildHeartbeat()
{
    CommandMsg m;
    m.id = NextSequence();
    m.name = CMD_HEARTBEAT;
    m.type = ROLE_CS;
    return m;
}

CommandMsg CommandMsg::BuildGetSvrInfo(const std::string& userId)
{
    CommandMsg m;
    m.id = NextSequence();
    m.name = CMD_GET_SVR_INFO;
    m.type = ROLE_MASTER;
    m.params["userid"] = userId;
    return m;
}

CommandMsg CommandMsg::BuildLogin(const std::string& user, const std::string& passwordDigest,
                                  const std::string& devkey)
{
    CommandMsg m;
    m.id = NextSequence();
    m.name = CMD_LOGIN;
    m.type = ROLE_CS;
    m.params["devkey"] = devkey;
    m.params["devtype"] = "5";
    m.params["oem"] = "49";
    m.params["password"] = passwordDigest;
    m.params["user"] = user;
    m.params["version"] = "2.1.1";
    return m;
}

CommandMsg CommandMsg::BuildReLogin(const std::string& user, const std::string& password,
                                    const std::string& devkey)
{
    CommandMsg m;
    m.id = NextSequence();
    m.name = CMD_RELOGIN;
    m.type = ROLE_CS;
    m.params["devkey"] = devkey;
    m.params["devtype"] = "5";
    m.params["key"] = password;
    m.params["oem"] = "49";
    m.params["user"] = user;
    return m;
}

void CommandMsgToXml(const CommandMsg& msg, std::string& out)
{
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "GB2312", ""));
    TiXmlElement* root = new TiXmlElement("command");
    doc.LinkEndChild(root);

    auto addText = [](TiXmlElement* parent, const char* tag, const std::string& text) {
        TiXmlElement* e = new TiXmlElement(tag);
        e->LinkEndChild(new TiXmlText(text.c_str()));
        parent->LinkEndChild(e);
    };
    char idText[16];
    std::snprintf(idText, sizeof idText, "%d", static_cast<int>(msg.id));
    addText(root, "id", idText);
    addText(root, "name", msg.name);
    addText(root, "type", msg.type);
    TiXmlElement* params = new TiXmlElement("params");
    root->LinkEndChild(params);
    for (const auto& entry : msg.params) {
        TiXmlElement* param = new TiXmlElement("param");
        params->LinkEndChild(param);
        addText(param, "key", entry.first);
        addText(param, "value", entry.second);
    }

    TiXmlPrinter printer;
    doc.Accept(&printer);
    out = printer.Str();
}

int PackCommandFrame(const std::string& text, uint8_t* buffer, size_t capacity)
{
    if (buffer == nullptr) return 0;
    const size_t n = text.size();
    if (capacity < msgframe::kOverhead || n > capacity - msgframe::kOverhead || n > 0x7FFFFFF0u) return 0;
    msgframe::WriteU32(buffer, static_cast<uint32_t>(n + msgframe::kMinLength));
    buffer[4] = 0;
    if (n) std::memcpy(buffer + msgframe::kHeaderSize, text.data(), n);
    buffer[msgframe::kHeaderSize + n] = 0;
    return static_cast<int>(n + msgframe::kOverhead);
}

void SetCommandXmlErrorCopyPath(const char* path) { g_errorCopyPath.store(path); }

const char* CommandXmlErrorCopyPath() { return g_errorCopyPath.load(); }

int XmlToCommandMsg(const char* text, CommandMsg* msg)
{
    if (msg == nullptr) return 0;
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);

    if (XmlElementDepthBound(text, length) > kMaxCommandXmlDepth) {
        // Refused like any document that does not parse: the copy, then the line. The parser
        // never saw it, so the copy is the text as it came.
        if (const char* copy = g_errorCopyPath.load()) {
            if (FILE* f = std::fopen(copy, "wb")) {
                std::fwrite(text, 1, length, f);
                std::fclose(f);
            }
        }
        WriteLog("Error in %s: %s\n", "", "elements nested too deeply");
        return 0;
    }

    // In UTF-8 mode TinyXML steps over a multi-byte sequence as a whole, also when the text
    // ends inside it, and then reads up to three bytes behind the terminating zero. Such a
    // text is parsed from a copy with zeros behind it.
    std::string padded;
    const char* source = text;
    for (size_t i = length >= 3 ? length - 3 : 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0xC2) {
            padded.assign(text, length);
            padded.append(8, '\0');
            source = padded.c_str();
            break;
        }
    }

    TiXmlDocument doc;
    doc.Parse(source, nullptr, TIXML_DEFAULT_ENCODING);
    if (doc.Error()) {
        const char* copy = g_errorCopyPath.load();
        if (copy) doc.SaveFile(copy);  // a failure to write the copy is of no consequence
        WriteLog("Error in %s: %s\n", doc.Value(), doc.ErrorDesc());
        return 0;
    }

    const TiXmlElement* root = doc.FirstChildElement();
    if (root == nullptr) return 0;
    const TiXmlElement* idElem = root->FirstChildElement("id");
    if (idElem == nullptr) return 1;

    msg->id = DecimalValue(ElementText(idElem));
    if (const TiXmlElement* nameElem = idElem->NextSiblingElement("name")) {
        msg->name = ElementText(nameElem);
        if (const TiXmlElement* typeElem = nameElem->NextSiblingElement("type")) msg->type = ElementText(typeElem);
    }
    if (const TiXmlElement* params = idElem->NextSiblingElement("params")) {
        for (const TiXmlElement* entry = params->FirstChildElement(); entry; entry = entry->NextSiblingElement()) {
            const TiXmlElement* key = entry->FirstChildElement("key");
            if (key == nullptr) continue;
            const TiXmlElement* value = key->NextSiblingElement("value");
            if (value == nullptr) continue;
            const char* v = ElementText(value);
            if (std::strcmp(v, "(null)") == 0) v = "";
            msg->params[ElementText(key)] = v;
        }
    }
    return 1;
}
