/*
 * Fills AgentParts with the console, screen saving, worker entry points, base loading and saving,
 * and filter loading. It stores the two filter callbacks in AgentState itself, then hands
 * everything to runAgent, whose result becomes the process exit code.
 */
#include <memory>

#include "console/ConsoleThread.h"
#include "console/ScreenSave.h"
#include "core/Agent.h"
#include "core/AgentState.h"
#include "filter/Filter.h"
#include "nntp/NewsDupebase.h"
#include "nntp/NewsFilterCall.h"
#include "nntp/NewsWorker.h"
#include "nntp/PostingWorker.h"
#include "nntp/RequestBase.h"
#include "pop3/MailBases.h"
#include "pop3/MailFilterCall.h"
#include "pop3/Pop3Worker.h"
#include "smtp/SmtpWorker.h"

int main(int argc, char** argv) {
    platform::initProcess(argc, argv);
    auto agent = std::make_unique<AgentState>();
    AgentParts parts;
    parts.consoleMain = consoleMain;
    parts.saveScreen = saveScreen;
    parts.restoreScreen = restoreScreen;
    parts.pop3WorkerMain = pop3WorkerMain;
    parts.smtpStartGate = smtpStartGate;
    parts.smtpWorkerMain = smtpWorkerMain;
    parts.newsWorkerMain = newsWorkerMain;
    parts.postingWorkerMain = postingWorkerMain;
    // The request base is opened after the three dupebases are loaded, and on saving it is closed
    // after they are written.
    parts.loadBases = [](AgentState& state) {
        loadMailDupebase(state);
        loadUidlBase(state);
        loadNewsDupebase(state);
        openRequestBase(state);
    };
    parts.saveBases = [](AgentState& state) {
        saveUidlBase(state);
        saveMailDupebase(state);
        saveNewsDupebase(state);
        closeRequestBase(state);
    };
    parts.loadFilter = loadFilter;
    // The filter callbacks live in AgentState rather than in AgentParts, so the workers reach them
    // through the state they already hold.
    agent->mailFilter = applyFilter;
    agent->news.newsFilter = applyNewsFilter;
    return runAgent(*agent, parts);
}
