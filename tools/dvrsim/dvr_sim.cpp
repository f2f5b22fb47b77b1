// The simulated DVR as a program, for pointing the DVR plug-in (through a host such as
// ostrel_host) at something that answers: it listens on 127.0.0.1 at the given port, accepts one
// account and streams the test card, coded with the codec library, on each of its channels.
//
//   dvr_sim <port> [channels] [seconds]
//
// Port 0 takes any free port; the "listening on" line names the one taken.
// The account comes from the environment: DVR_SIM_USER and DVR_SIM_PASSWORD (both required);
// BRANNOCK_ACCESS_TEXT must hold the codec library's access text. Without seconds it runs until
// a line is read from standard input.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clip_encoder.h"
#include "dvr_peer.h"

namespace {

bool ParseNumber(const char* text, long lo, long hi, long* out)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

std::string Env(const char* name)
{
    char buf[1100];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

}  // namespace

int main(int argc, char** argv)
{
    long port = 0, channels = 4, seconds = -1;
    if (argc < 2 || argc > 4 || !ParseNumber(argv[1], 0, 65535, &port) ||
        (argc >= 3 && !ParseNumber(argv[2], 1, 64, &channels)) ||
        (argc == 4 && !ParseNumber(argv[3], 1, 86400, &seconds))) {
        std::fprintf(stderr, "usage: dvr_sim <port 0-65535> [channels 1-64] [seconds]\n");
        return 1;
    }
    const std::string user = Env("DVR_SIM_USER"), password = Env("DVR_SIM_PASSWORD");
    if (user.empty() || password.empty()) {
        std::fprintf(stderr, "dvr_sim: set DVR_SIM_USER and DVR_SIM_PASSWORD to the account to accept\n");
        return 1;
    }
    std::vector<std::string> clip;
    for (const peers::ClipFrame& f : peers::EncodeCardClip(Env(BRANNOCK_ACCESS_VARIABLE), 352, 288, 100, 25))
        clip.push_back(f.data);
    if (clip.empty()) {
        std::fprintf(stderr, "dvr_sim: the clip could not be coded (is BRANNOCK_ACCESS_TEXT set?)\n");
        return 2;
    }
    DvrPeer dvr;
    dvr.SetAccount(user, password);
    dvr.SetChannels(uint32_t(channels));
    dvr.SetClip(clip, 25, 40);
    if (!dvr.Start(uint16_t(port))) {
        std::fprintf(stderr, "dvr_sim: cannot listen on 127.0.0.1:%ld\n", port);
        return 3;
    }
    std::printf("dvr_sim: listening on 127.0.0.1:%u with %ld channels\n", unsigned(dvr.Port()), channels);
    std::fflush(stdout);
    if (seconds > 0) {
        Sleep(DWORD(seconds) * 1000);
    } else {
        char line[16];
        std::fgets(line, sizeof line, stdin);
    }
    std::printf("dvr_sim: %u logins, %u plays, %u blocks sent\n", unsigned(dvr.Logins().size()),
                unsigned(dvr.Plays().size()), unsigned(dvr.BlocksSent()));
    dvr.Stop();
    return 0;
}
