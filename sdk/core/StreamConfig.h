// Deployment settings of the stream connections.
#pragma once

// Name of the environment variable that holds the open key, the text of five decimal digits
// that the media and recording servers expect in every client's hello.
#define VELK_STREAM_OPEN_KEY_ENV "VELK_STREAM_OPEN_KEY"

// The open key for live views and players. Read once, on first use, from the environment
// variable above. A value that is not exactly five decimal digits is refused (logged once);
// without a usable value the key is the empty text, which the servers will refuse.
const char* StreamOpenKey();

// The rule applied to the variable: the value itself when it is five decimal digits,
// otherwise null.
const char* ValidOpenKey(const char* value);
