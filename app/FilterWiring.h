// The built-in filter plugged into the workers' filter seams (AgentState::mailFilterVerdict and
// mailFilterEffects, NewsShared::newsFilter). The workers know only the seams, so a program without
// the filter, or a test with a filter of its own, needs no change to them.
#pragma once

#include "core/NewsFilterCall.h"
#include "pop3/MailFilterCall.h"

struct AgentState;

// The mail seam's two steps. The verdict of the loaded rules on one message, with no effect (a
// failed evaluation comes back as the verdict's failure text); and, at the message's turn, what
// the verdict costs: a failure's log line, or for HeaderOnly the header notice, and the counting,
// logging and sound of Skip, HeaderOnly and Kill.
void mailFilterVerdict(AgentState& agent, const MailFilterCall& call, MailFilterVerdict& verdict);
void mailFilterEffects(AgentState& agent, const MailFilterTurn& turn);

// The news seam: the news rules of the loaded filter file decide; a result
// text other than the three action words matches no action here, as does "DELE" (news is never
// deleted on a server).
int applyNewsFilter(AgentState& agent, NewsFilterCall& call);
