// Built-in values of the platform plug-in's settings, kept in this one place.
#pragma once

// Address of the platform's server that a new source starts with. The deployment chooses it:
// configure the build with -DOSTREL_VELK_DEFAULT_SERVER=<address> to set its own.
#ifndef OSTREL_VELK_DEFAULT_SERVER
#define OSTREL_VELK_DEFAULT_SERVER "127.0.0.1"
#endif

// Port of the platform's server that a new source starts with.
const int kVelkDefaultServerPort = 8006;

// The built-in account word, used as both the default user name and the default password.
const char kVelkDefaultAccount[] = "kelp";
