// The two bases that remember fetched mail while it stays on the server: the mail dupebase
// "E-MAIL.IDX" (Message-IDs) and the UIDL base "E-MAIL.UID" (UIDL keys), both in the program
// directory. In memory each is one text of entries followed by CR LF. Loaded and saved by the main
// thread while no worker runs; each returns 1, or 0 when the file could not be opened (logged).
#pragma once

#include <cstddef>

struct AgentState;

// At most this many characters of a text are kept in its file; older entries fall off the front.
constexpr std::size_t MailBaseKeptCharacters = 64000;

int loadMailDupebase(AgentState& agent);
int loadUidlBase(AgentState& agent);
int saveUidlBase(AgentState& agent);
int saveMailDupebase(AgentState& agent);
