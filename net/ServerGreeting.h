// How every session begins: connect (with TLS as set) and read the server's greeting. A worker
// describes its protocol's greeting in a GreetingStyle; the steps and every text of a failure are
// here, once.
//
// In order, as the log and the worker's status show it:
//   - the transfer text is cleared, the information text says "Connecting ...";
//   - "Not enough handles free" (an error) when the agent may open no more connections: nothing
//     else is said, and the worker gives up;
//   - the connection, with the TLS handshake where the settings ask for TLS from the first byte;
//   - "IP: <local address>";
//   - the greeting, every line of it logged: as information where it welcomes (it carries the
//     greeting's code, or the single line is accepted), as a warning where not.
// Unless the greeting was accepted, the connection is closed, both failed flags are set, and:
//   - no greeting (no connection, a lost one, an empty line): information "Host not found", log
//     "<protocol> Server <host> not found";
//   - TLS refused: only the dialogue's own line and status text;
//   - a refused greeting: its line is the information text where the style shows refusals.
#pragma once

#include <string>
#include <string_view>

#include "core/TlsSettings.h"
#include "net/ServerDialogue.h"

struct AgentState;

struct GreetingStyle {
    std::string_view protocol;   // "POP3", "SMTP", "NNTP"
    int wellKnownTlsPort = 0;    // where "auto" speaks TLS from the first byte: 995, 465, 563
    // SMTP's greeting runs over lines of its code and "-" ("220-") up to its final line; empty:
    // the greeting is one line.
    std::string_view code;
    bool (*accepted)(std::string_view greeting) = nullptr;   // judges the (final) line
    bool refusalShown = false;   // a refused greeting becomes the information text
};

struct ServerAddress {
    const std::string& host;
    int port = 0;
    int timeoutSeconds = 0;
    const TlsSettings& tls;
    // A TLS setting that was not understood, logged as a warning just before connecting.
    std::string_view tlsComplaint;
};

// True when the greeting was accepted and the connection is open for the session. `greeting`
// holds the lines that came, either way.
bool openAndGreet(AgentState& agent, ServerDialogue& dialogue, const GreetingStyle& style,
                  const ServerAddress& server, ServerReply& greeting);
