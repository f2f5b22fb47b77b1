// The peers' own control message: its record, its XML document and the frame that carries it.
//
// On the control connections every frame's payload is one message printed as an XML document
// (GB2312 declaration, then <command> with <id>, <name>, <type> and <params>, each <param>
// holding <key> and <value>), the text as TinyXML's printer writes it at its default settings.
// The peers build and read that document here with TinyXML directly, never with the library's
// own writer or reader, and their reading is strict: a document of another shape is not taken
// as a message, so a writing fault of the library fails the exchange instead of passing both
// sides of it.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

namespace peers {

// Command names and peer roles as they travel.
constexpr const char CMD_GET_SVR_INFO[] = "1001";  // to a master server
constexpr const char CMD_LOGIN[] = "1001";         // to a control server
constexpr const char CMD_HEARTBEAT[] = "1029";
constexpr const char CMD_RELOGIN[] = "1030";
constexpr const char CMD_GET_NODE[] = "1002";
constexpr const char CMD_GET_CAMERA[] = "1003";
constexpr const char ROLE_MASTER[] = "View-Mater";
constexpr const char ROLE_CS[] = "View-CS";
constexpr const char ROLE_PLAYBACK[] = "Cap-CS";

namespace wire_detail {
// A record with the four members of a control message (the library's own record, in tests).
template <class M, class = void>
struct MessageShaped : std::false_type {};
template <class M>
struct MessageShaped<M, std::void_t<decltype(std::declval<M&>().id = int32_t()),
                                    decltype(std::declval<M&>().name = std::string()),
                                    decltype(std::declval<M&>().type = std::string()),
                                    decltype(std::declval<M&>().params = std::map<std::string, std::string>())>>
    : std::true_type {};
template <class M, class Self>
using IfOtherMessage = std::enable_if_t<!std::is_same<std::decay_t<M>, Self>::value && MessageShaped<M>::value, int>;
}  // namespace wire_detail

struct WireMsg {
    int32_t id = 0;
    std::string name;   // command number as decimal text
    std::string type;   // role of the sender's peer
    std::map<std::string, std::string> params;  // ordered by key, byte by byte

    WireMsg() = default;
    // Field by field from and to any record of the same four members, so that a test can hand
    // the peers a message built by the code under test and compare what they received with it.
    template <class M, wire_detail::IfOtherMessage<M, WireMsg> = 0>
    WireMsg(const M& m) : id(m.id), name(m.name), type(m.type), params(m.params)
    {
    }
    template <class M, wire_detail::IfOtherMessage<M, WireMsg> = 0>
    operator M() const
    {
        M m;
        m.id = id;
        m.name = name;
        m.type = type;
        m.params = params;
        return m;
    }

    // A missing key reads as the empty text, and as the number 0.
    std::string Param(const std::string& key) const;
    int32_t ParamInt(const std::string& key) const;
    void SetParam(const std::string& key, const std::string& value) { params[key] = value; }
};

// The peers' code names its record as the protocol does.
using CommandMsg = WireMsg;

// TinyXML's printed document of the message.
std::string CommandXml(const WireMsg& msg);
// Reads a document of exactly the protocol's shape: declaration version "1.0" encoding "GB2312",
// root "command" whose children are "id" (a decimal number), "name", "type" and "params" in this
// order and nothing else, each child of "params" a "param" of "key" then "value", no attributes.
// False for anything else (msg is then unspecified).
bool ReadCommandXml(const std::string& text, WireMsg* msg);
// The frame of the message's document.
std::string CommandFrame(const WireMsg& msg);

}  // namespace peers
