/*
 * Builds the real program. It wires the console, the POP3, SMTP, news and posting workers, the
 * SMTP start gate, the bases and the filter into AgentParts and the agent's filter seams, then
 * hands the command line to runAgent.
 */
#include <memory>

#include "app/Agent.h"
#include "app/FilterWiring.h"
#include "app/SmtpStartGate.h"
#include "console/ConsoleThread.h"
#include "console/ScreenSave.h"
#include "core/AgentState.h"
#include "core/MailBases.h"
#include "core/NewsDupebase.h"
#include "core/RequestBase.h"
#include "filter/Filter.h"
#include "nntp/NewsWorker.h"
#include "nntp/PostingWorker.h"
#include "platform/Platform.h"
#include "pop3/Pop3Account.h"
#include "pop3/Pop3Worker.h"
#include "smtp/SmtpWorker.h"
#include "spool/IncomingJournal.h"

int main(int argc, char** argv) {
    platform::initProcess(argc, argv);
    // End requests are caught before the run begins, so that platform::endRequestName can report
    // them to the watch.
    platform::catchEndRequests();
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
    // Each journal is recovered only after the bases it belongs to have been loaded.
    parts.loadBases = [](AgentState& state) {
        loadMailDupebase(state);
        loadUidlBase(state);
        recoverMailJournal(state);
        loadNewsDupebase(state);
        recoverNewsJournal(state);
        openRequestBase(state);
    };
    parts.saveBases = [](AgentState& state) {
        int uidlBaseSaved = saveUidlBase(state);
        int dupebaseSaved = saveMailDupebase(state);
        // The journal's entries go only once both bases hold them on disk.
        if (uidlBaseSaved == 1 && dupebaseSaved == 1)
            compactMailJournal(state);
        // The news journal is removed only when the news dupebase was saved, which returns 1.
        if (saveNewsDupebase(state) == 1)
            removeNewsJournal(state);
        closeRequestBase(state);
    };
    parts.removePartialFiles = [](AgentState& state) {
        for (std::size_t index = 1; index <= pop3AccountCount(state.mail); ++index) {
            std::string directory = pop3Account(state.mail, index, state.hostKind).spoolDirectory;
            if (!directory.empty())
                removeUncommittedPartialFiles(state, directory, "M");
        }
    };
    parts.loadFilter = loadFilter;
    parts.endRequestName = platform::endRequestName;
    // The mail seams get the two steps of the built-in filter, and the news seam gets the news
    // rules.
    agent->mailFilterVerdict = mailFilterVerdict;
    agent->mailFilterEffects = mailFilterEffects;
    agent->news.newsFilter = applyNewsFilter;
    return runAgent(*agent, parts);
}
