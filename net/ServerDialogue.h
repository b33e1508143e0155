// The dialogue of one worker with one server, for every protocol (POP3, SMTP, NNTP): open and
// publish the socket for the kill keys, send commands, read status lines, stream multi-line
// answers, close. The protocol stays in the worker: it builds its commands, judges the replies
// and maps a failure to its own texts and log lines. One dialogue belongs to one worker thread.
//
// What it guarantees:
// - Memory stays bounded whatever the server sends. A line longer than the connection's buffer
//   (LinePieceBytes) reaches the reader as consecutive pieces of that line; it is joined only by
//   nextLine, and only up to the cap the caller passes.
// - Every line received counts its length + 2 into the agent's totalBytes (switch it off with
//   setCountingBytes where a protocol counts only some replies).
// - Commands may be sent ahead of their answers (pipelining): answers are read in the order the
//   commands went out; commandsInFlight() says how many are still unanswered.
// - Every failure has a name (DialogueFailure) and a text that is never empty.
// - A failure of the connection itself (it could not be made, was lost, timed out, killed, or TLS
//   was refused) sticks until the next open: broken() says so, and every later send and read fails
//   at once with that failure, so nothing more goes out on a connection the worker gave up.
//   Refused is the judgement of one reply and does not stick.
//
// Usage, as a worker writes it:
//
//   ServerDialogue dialogue(agent, slotWorkerStatus(agent, slot));
//   ServerReply greeting;                     // connect and greeting: net/ServerGreeting.h
//   if (!openAndGreet(agent, dialogue, style, {.host = server, ...}, greeting))
//       return 0;                             // reported already
//   std::string reply;
//   if (!dialogue.ask("MAIL FROM:<" + sender + ">", reply, startsWith2)) {
//       if (dialogue.failure() == DialogueFailure::Refused) ...   // reply holds the server's line
//       else ...                                                  // lost, timed out or killed
//   }
//
//   // A multi-line answer, streamed: pieces go on until the "." line (which is not delivered).
//   if (!dialogue.ask("ARTICLE " + id, reply, startsWith2)) ...
//   AnswerPiece piece;
//   while (dialogue.nextPiece(piece))
//       file.write(piece.bytes), piece.endsLine ? file.write("\n") : void();
//   if (!dialogue.answerComplete()) ...                             // broke off: failure() says why
//
//   // Where a parser needs whole lines (a header scan, an overview line): joined up to a cap,
//   // the rest of a longer line dropped.
//   std::string line;
//   while (dialogue.nextLine(line, HeaderLineCap)) scan(line);
//
//   // A reply in SMTP's style ("250-" lines ended by a "250 " line), read whole.
//   ServerReply ehloReply;
//   if (!dialogue.send("EHLO me") || !dialogue.readReply(ehloReply, "250")) ...
//   for (const std::string& line : ehloReply.lines) ...; ehloReply.last() ...
//
//   // Pipelining: several ARTICLE commands out, then their answers in order. The workers keep
//   // their commands in flight in a CommandWindow (net/CommandWindow.h), which sends and reads
//   // through these two calls.
//   for (const std::string& id : batch) dialogue.send("ARTICLE " + id);
//   for (...) { dialogue.readStatusLine(reply); ... read the answer to its end ... }
//
//   dialogue.close();   // also done by the destructor; the socket is unpublished first
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "net/LineConnection.h"
#include "core/TlsSettings.h"
#include "core/WorkerStatus.h"

struct AgentState;

enum class DialogueFailure {
    None,
    ConnectFailed,    // the server could not be reached (name, refused connection, no handles)
    ConnectionLost,   // the server closed the connection, or a socket error
    TimedOut,         // nothing came within the time-out
    Killed,           // the user killed the connection from the console
    Refused,          // the server answered, but not as the command needed (ask)
    TlsRefused,       // TLS was to be used and could not be: the certificate, the handshake, or
                      // a server that does not offer the upgrade "starttls" asks for
};

// "Connection failed", "Connection lost", "Connection timed out", "Connection killed by User",
// "Refused by server", "TLS refused"; "" only for None.
const char* dialogueFailureText(DialogueFailure failure);

// A piece of one line of a multi-line answer, without its CR bytes and LF. `bytes` stays valid
// until the next call on the dialogue.
struct AnswerPiece {
    std::string_view bytes;
    bool startsLine = true;   // the first piece of its line
    bool endsLine = true;     // the line ended at an LF after this piece
};

// One reply in SMTP's style: continuation lines ("NNN-") and the final line, each cut at
// LinePieceBytes. A reply that broke off holds the lines that came before the failure.
struct ServerReply {
    std::vector<std::string> lines;
    // The final line (the last that came, when the reply broke off); "" when no line came.
    const std::string& last() const;
};

class ServerDialogue {
public:
    ServerDialogue(AgentState& agent, WorkerStatus status);
    ~ServerDialogue();
    ServerDialogue(const ServerDialogue&) = delete;
    ServerDialogue& operator=(const ServerDialogue&) = delete;

    // How the next open uses TLS; wellKnownTlsPort is the protocol's implicit-TLS port (995, 465,
    // 563), where "auto" speaks TLS from the first byte. Without a call: no TLS at all.
    void setTls(const TlsSettings& settings, int wellKnownTlsPort);
    // Connects and publishes the socket in the status view, with the TLS handshake when the
    // settings ask for TLS from the first byte. False: ConnectFailed, or TlsRefused (reported).
    bool open(const std::string& host, int port, int timeoutMs);
    // After the greeting and capabilities of a connection in the clear: whether the worker is to
    // ask for the upgrade (STLS, STARTTLS), given whether the server offered it.
    bool upgradeWanted(bool offered) const { return !secure() && ::upgradeWanted(tls_, offered); }
    // The upgrade, once upgradeWanted: command (STLS, STARTTLS) and its go-ahead, then the
    // handshake. A server that did not offer it ("starttls" asks regardless) or refuses it ends the
    // connection like a failed handshake: TlsRefused, reported; only "auto" goes on in the clear
    // after a refusal (true, not secure). A lost connection fails as in ask.
    // The worker asks the capabilities again afterwards, as they may differ over TLS.
    bool upgrade(std::string_view command, bool offered, bool (*accepted)(std::string_view line));
    // The handshake on the open connection. False: TlsRefused (reported), or Killed.
    bool startTls();
    bool secure() const { return connection_.secure(); }
    // Unpublishes the socket, then closes it. Harmless when not open.
    void close();
    bool isOpen() const { return connection_.isOpen(); }

    // Sends command + CR LF; one more command in flight.
    bool send(std::string_view command);
    // Sends several commands in one write (each + CR LF): a pipelined batch.
    bool send(const std::vector<std::string>& commands);
    // Sends bytes that hold `commands` commands, each with its CR LF and the text it carries (a
    // chunk after SMTP's BDAT), in one write: that many more in flight.
    bool sendCommands(std::string_view bytes, int commands);
    // Sends bytes as they are (lines the caller ended with CR LF): the text a command announced,
    // such as a message after DATA or an article after POST. No command more in flight.
    bool sendText(std::string_view bytes);
    // The next status line (one command fewer in flight), cut at LinePieceBytes (the rest of a
    // longer line is read and dropped). False when no whole line came: failure() says why.
    bool readStatusLine(std::string& line);
    // A reply of continuation lines ended by its final line, for one command (one fewer in
    // flight). A line continues the reply when it is a code and "-" ("250-"); with code given,
    // only when it is that code and "-" ("220-"), so a line of another code ends it. False when
    // the reply broke off: failure() says why, reply.lines holds what came before.
    bool readReply(ServerReply& reply, std::string_view code = {});
    // send + readStatusLine + the caller's judgement: false with Refused when the line came but
    // accepted(line) is false; `reply` holds the line (empty when none came).
    bool ask(std::string_view command, std::string& reply, bool (*accepted)(std::string_view line));

    // Multi-line answer, after its positive status line: the next piece, or false at the "."
    // line (answerComplete() true) or when the answer broke off (failure() says why). A new
    // answer starts after the "." line.
    bool nextPiece(AnswerPiece& piece);
    // The next whole line of the answer joined up to cap bytes; a longer line is cut there and the
    // rest dropped (lineWasCut() true). False as nextPiece.
    bool nextLine(std::string& line, std::size_t cap);
    bool answerComplete() const { return answerComplete_; }
    bool lineWasCut() const { return lineWasCut_; }
    // Reads and drops the rest of the answer. True when its "." line came.
    bool skipAnswer();

    DialogueFailure failure() const { return failure_; }
    // The connection failed (see above) or was never opened or is closed: nothing more goes out.
    bool broken() const { return broken_ || !connection_.isOpen(); }
    const char* failureText() const { return dialogueFailureText(failure_); }
    int commandsInFlight() const { return commandsInFlight_; }
    // Whether answer bytes have arrived and wait to be read: a writer of pipelined commands may
    // gather more of them before it sends (fewer, larger writes) as long as reading need not wait.
    bool answerBytesWaiting() const { return connection_.hasBufferedBytes(); }

    // Counting of received lines into totalBytes (on by default).
    void setCountingBytes(bool on) { countingBytes_ = on; }
    std::string localAddress() const { return connection_.localAddress(); }
    const WorkerStatus& status() const { return status_; }
    LineConnection& connection() { return connection_; }

private:
    // One piece from the connection; false (failure named) when the stream broke off.
    bool readPiece(AnswerPiece& piece);
    // One whole line, cut at LinePieceBytes; false (failure named) when none came.
    bool readWholeLine(std::string& line);
    bool fail(DialogueFailure failure);
    // A failure of the connection: it sticks until the next open.
    bool breakOff(DialogueFailure failure);
    // The start of every send and read: false while broken (the failure stays as it was).
    bool beginStep();
    // The one log line and status text of a TLS failure; the connection is closed.
    bool failTls(const std::string& logText, const char* statusText);
    // After a failure in the middle of the stream: names it by what the connection saw.
    bool failFromConnection();

    AgentState& agent_;
    WorkerStatus status_;
    LineConnection connection_;
    std::string host_;
    TlsSettings tls_{TlsMode::Off, {}};
    int wellKnownTlsPort_ = 0;
    std::string piece_;
    bool inLine_ = false;          // the last piece did not end its line
    bool answerComplete_ = false;
    bool lineWasCut_ = false;
    bool countingBytes_ = true;
    int commandsInFlight_ = 0;
    DialogueFailure failure_ = DialogueFailure::None;
    bool broken_ = false;
};
