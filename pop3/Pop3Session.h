// One POP3 account's session: the dialogue with its server, top to bottom (pop3/Pop3Worker.cpp),
// and the answers of the commands in flight read in their order, the deletions settled before
// QUIT (pop3/Pop3SessionInFlight.cpp).
// Each step reports its own failure (log line, information text, the failed flags) and returns 0.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/WorkerStatus.h"
#include "net/CommandWindow.h"
#include "net/ServerDialogue.h"
#include "pop3/MailFilterCall.h"
#include "pop3/ReadAhead.h"
#include "spool/IncomingJournal.h"
#include "spool/IncomingSpool.h"

struct AgentState;
struct Pop3Account;
struct MessageDecision;
class KeyIndex;

enum class AccountOutcome {
    Served,        // the account's session ran (however it went); the next account follows
    WorkerEnds,    // the unique-id list was refused: no QUIT, no further account
};

// The mail bases a session reads and extends.
struct SessionBases {
    KeyIndex& dupebase;
    KeyIndex& uidlBase;
    KeyIndex& fetchRequests;
    KeyIndex& deleteRequests;
    // Messages already in the spool whose deletion a killed run left open (UIDL keys).
    std::set<std::string>& pendingDeletions;
};

class Pop3Session {
public:
    Pop3Session(AgentState& agent, const Pop3Account& account, SessionBases bases, SpoolNumbers& spoolNumbers);

    AccountOutcome run();

private:
    // The dialogue, in its order.
    int connect();
    // After a greeting that welcomes: TLS where wanted, then the login.
    int greeting(const std::string& greetingLine);
    int login(const std::string& timeStamp);
    // AUTH with a SASL mechanism in place of USER/PASS or APOP.
    int saslLogin(SaslMechanism mechanism);
    // The password or token: the configured one, or the first line of the password command.
    int loginSecret(std::string& secret);
    int stat(int& count);
    // CAPA: whether the server lists STLS and PIPELINING. A server that does not know CAPA lists
    // neither.
    int askCapabilities(bool& startTls, bool& pipelining, std::string* saslMechanisms = nullptr);
    int upgradeToTls();
    int capabilities();
    int uidl(int& first);
    int scanMessage(int messageNumber);
    int messageSize(int messageNumber, std::uint32_t& size);
    // The filter: its call and its verdict (pure, also when a header arrives ahead), and the
    // verdict's effects at the message's turn.
    MailFilterCall filterCallOf(int messageNumber, const HeaderScan& scan, std::uint32_t size) const;
    MailFilterVerdict judge(const MailFilterCall& call);
    void filterEffects(const HeaderScan& scan, const MailFilterCall& call, const MailFilterVerdict& verdict);
    int fetchMessage(int messageNumber, const HeaderScan& scan, const MessageDecision& decision);
    int retrieve(int messageNumber, const std::string& envelope, bool requested, bool keep);
    int deleteMessage(int messageNumber, bool keep, const std::string& messageId, bool requested);
    // A message a killed run spooled but could not delete: deleted now, not fetched again.
    int deletePending(int messageNumber);
    int flushSpoolFiles();
    // After QUIT was answered: the pending deletions of this server that are carried out.
    void forgetDeletedPending();
    int quit();

    // The dialogue broke off during `step` (a command, without its secret): one clear log line,
    // the failure shown, both flags set. Returns 0 for the caller to pass on; the dialogue's
    // broken() keeps anything more from going out.
    int connectionFailed(const std::string& step);
    // A refusal: shows the text and sets both flags. Returns 0.
    int refused(const std::string& infoText);
    std::string uidlKey(int messageNumber) const;
    SpoolTarget spoolTarget(const std::string& envelope, bool requested);

    // The answers of the commands in flight, in the order the commands went out: awaitTurn reads
    // (readAnswerAhead) every answer before the one wanted, keeping headers and dropping what no
    // decision wants; with PIPELINING the read-ahead fills the window meanwhile.
    int awaitTurn(CommandTag tag);
    // The header of the message whose turn it is, read now or earlier.
    int header(int messageNumber, TopAnswer& top);
    // awaitTurn, then the status line of that answer (the rest of a multi-line answer is the
    // caller's to read).
    int statusLineOf(CommandTag tag, const std::string& commandText, std::string& reply);
    int sendQueued();
    int readAnswerAhead();
    int readTop(int messageNumber);
    void judgeOnArrival(int messageNumber, TopAnswer& top);
    int readList();
    int drainInFlight();
    // Reads what was sent for the message and not wanted by its decision; forgets the message.
    int settleMessage(int messageNumber);
    // Before QUIT: every answer read, and only the deletions the decisions wanted marked.
    int settleDeletions();

    AgentState& agent_;
    WorkerStatus status_;
    const Pop3Account& account_;
    ServerDialogue dialogue_;
    CommandWindow window_;
    SessionBases bases_;
    SpoolNumbers& spoolNumbers_;
    std::vector<std::string> serverUids_;       // unique id of message n at index n
    std::vector<PartialSpoolFile> uncommittedFiles_;   // spool files of this session not yet committed
    std::vector<JournalEntry> journalEntries_;         // base entries of those files
    ReadAhead readAhead_;

    bool pipelining_ = false;
    bool serverListed_ = false;                 // the unique-id list was read whole
    std::set<int> deletionsWanted_;             // the DELEs the decisions asked for
    std::set<int> deletionsMarked_;             // the DELEs the server accepted
};
