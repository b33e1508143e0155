// The built-in filter plugged into the workers' filter seams (AgentState::mailFilter and
// NewsShared::newsFilter). The workers know only the seams, so a program without the filter, or a
// test with a filter of its own, needs no change to them.
#pragma once

#include "core/NewsFilterCall.h"
#include "pop3/MailFilterCall.h"

struct AgentState;

// The filter's decision applied to one message: Fetch and Skip set the disposition, HeaderOnly
// skips the message and writes its header notice, Kill deletes it unread, NewRecipient changes the
// envelope; counting and logging as the filter reports them. Returns 0 (disposition untouched)
// when the evaluation failed.
int applyFilter(AgentState& agent, MailFilterCall& call);

// The news seam: the news rules of the loaded filter file decide; a result
// text other than the three action words matches no action here, as does "DELE" (news is never
// deleted on a server).
int applyNewsFilter(AgentState& agent, NewsFilterCall& call);
