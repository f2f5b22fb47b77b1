// One control message of the platform and its XML document.
//
// On the control connections every frame (MsgFrame.h) carries one message as an XML text in
// GB2312: a declaration, then
//   <command><id>..</id><name>..</name><type>..</type><params><param><key>..</key>
//   <value>..</value></param>...</params></command>
// printed by TinyXML's printer with its default settings. Texts travel as their bytes in the
// ANSI code page, unconverted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Command names.
constexpr const char CMD_GET_SVR_INFO[] = "1001";  // to a master server: where is my control server
constexpr const char CMD_LOGIN[] = "1001";         // to the control server
constexpr const char CMD_HEARTBEAT[] = "1029";
constexpr const char CMD_RELOGIN[] = "1030";
constexpr const char CMD_GET_NODE[] = "1002";      // child nodes of a node
constexpr const char CMD_GET_CAMERA[] = "1003";    // cameras of a node
// Roles of the peer, the message's "type".
constexpr const char ROLE_MASTER[] = "View-Mater";
constexpr const char ROLE_CS[] = "View-CS";
constexpr const char ROLE_PLAYBACK[] = "Cap-CS";

// A decimal number as the C library's atoi reads it: leading white space skipped, an optional
// sign, then digits up to the first other character; no digits give 0. Values beyond the
// 32-bit range are clamped to it instead of being undefined.
int32_t DecimalValue(const char* text);
inline int32_t DecimalValue(const std::string& text) { return DecimalValue(text.c_str()); }

class CommandMsg {
public:
    CommandMsg();
    ~CommandMsg();
    CommandMsg(const CommandMsg&) = default;
    CommandMsg& operator=(const CommandMsg&) = default;
    CommandMsg(CommandMsg&&) = default;
    CommandMsg& operator=(CommandMsg&&) = default;

    int32_t id;          // request number; a reply carries the id and name of its request
    std::string name;    // command number as decimal text
    std::string type;    // role of the peer
    std::map<std::string, std::string> params;  // ordered by key, byte by byte

    // A key that the message lacks reads as the empty text (it is added with an empty value).
    const std::string& Param(const std::string& key) { return params[key]; }
    // The parameter as a decimal number (DecimalValue); 0 when it is missing or has no digits.
    int32_t ParamInt(const std::string& key) { return DecimalValue(params[key]); }
    void SetParam(const std::string& key, const std::string& value) { params[key] = value; }

    // Overwrites every text of the message before it is freed (used for messages that carry a
    // password) and leaves an empty message.
    void Wipe();

    // Builders of the control session's requests; each takes a fresh id (NextSequence).
    static CommandMsg BuildHeartbeat();                                   // "1029", "View-CS"
    static CommandMsg BuildGetSvrInfo(const std::string& userId);         // "1001", "View-Mater"
    // "1001", "View-CS": devkey, devtype "5", oem "49", password (the digest), user, version "2.1.1".
    static CommandMsg BuildLogin(const std::string& user, const std::string& passwordDigest,
                                 const std::string& devkey);
    // "1030", "View-CS": devkey, devtype "5", key (the password as entered), oem "49", user.
    static CommandMsg BuildReLogin(const std::string& user, const std::string& password,
                                   const std::string& devkey);
    // "1002" / "1003", "View-CS": userid and nodeid as given (NodeLists.cpp).
    static CommandMsg BuildGetNode(const std::string& userId, const std::string& nodeId);
    static CommandMsg BuildGetCamera(const std::string& userId, const std::string& nodeId);
};

// Builds the document of a message and returns TinyXML's printed text of it in out.
void CommandMsgToXml(const CommandMsg& msg, std::string& out);

// Writes the frame of the text (type 0, payload = the text's bytes, then a zero byte) into the
// buffer and returns the frame size, text length + 6. Returns 0 and writes nothing when there
// is no buffer or when the frame would not fit its capacity.
int PackCommandFrame(const std::string& text, uint8_t* buffer, size_t capacity);

// Parses a zero-terminated document into msg, which the caller created empty. Returns 1 when
// the text parsed as XML and has a root element, 0 otherwise. A document that does not parse
// is copied to the diagnostic file (see below) and one line "Error in <name>: <reason>" goes
// to the log. A document whose elements nest deeper than kMaxCommandXmlDepth is refused the
// same way before it reaches the parser (the parser recurses once per level).
int XmlToCommandMsg(const char* text, CommandMsg* msg);

// Deepest element nesting accepted from a peer (measured by XmlElementDepthBound,
// XmlDepthScan.h). The protocol's documents nest four deep.
constexpr size_t kMaxCommandXmlDepth = 64;

// The file that receives a copy of the last document that failed to parse: "C:\error.xml".
// Null turns the copy off (the fuzz targets do); the text must stay valid while it is set.
void SetCommandXmlErrorCopyPath(const char* path);
const char* CommandXmlErrorCopyPath();
