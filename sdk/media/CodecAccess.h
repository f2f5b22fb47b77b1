// The access text that opens codec units, supplied by the deployment.
#pragma once

// Name of the environment variable that holds the codec units' access text.
#define VELK_CODEC_ACCESS_ENV "VELK_CODEC_ACCESS_TEXT"

// The access text, read from the environment variable above at each call (the deployment may
// set it after load). Empty when the variable is unset; units then cannot be opened. The text is
// never logged.
struct CodecAccess {
    char text[1025];
    int length;
};
CodecAccess GetCodecAccess();
// Overwrites the text in memory once it has been used.
void WipeCodecAccess(CodecAccess& access);
