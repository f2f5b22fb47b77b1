// What a playback manager needs of the session it was made for: the control server that the
// control-server player asks for recordings, and the session's audio engine, which the players
// use while they play (live audio is switched off meanwhile). The session implements it; the
// playback manager keeps a pointer that it does not own. The session outlives the manager's use
// of it: VELK_VIEW_DisConnect shuts the current playback down before the session goes.
#pragma once
#include <string>

class CAIOMgr;

class PlaybackSessionLink {
public:
    // The control server of the session's login: dotted address and port.
    virtual std::string ControlAddress() const = 0;
    virtual int ControlPort() const = 0;
    // The session's audio engine; null when it has none.
    virtual CAIOMgr* AIOMgr() const = 0;

protected:
    ~PlaybackSessionLink() = default;
};
