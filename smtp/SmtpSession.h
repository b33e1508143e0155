// The SMTP worker's session with one server, in the order it runs: connect and greeting, greet
// (HELO, or EHLO and the login), then for each spool file the envelope, DATA, the message and its
// reply, and finally QUIT. Each step reports its own failure (log line, information text, failed
// flag) and returns 0, so the steps above it stay short. Internal to smtp/: the connection steps
// are in SmtpSession.cpp, the spool files and their messages in SpoolSending.cpp, the commands in
// flight of a server with PIPELINING and CHUNKING in GroupSending.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AgentState.h"
#include "core/WorkerStatus.h"
#include "net/CommandWindow.h"
#include "net/ServerDialogue.h"
#include "smtp/BatchProgress.h"
#include "smtp/OutgoingSpool.h"
#include "smtp/SmtpReply.h"
#include "smtp/SmtpServerSettings.h"
#include "smtp/SmtpWorker.h"
#include "spool/SpoolLineReader.h"

class SmtpSession {
public:
    SmtpSession(AgentState& agent, const SmtpServerSettings& settings, const SmtpWorkerOptions& options)
        : agent_(agent), status_(smtpWorkerStatus(agent)), settings_(settings), options_(options),
          dialogue_(agent, status_), window_(dialogue_, WindowLimits) {
        // The worker counts the replies that go into the transfer total itself (greeting, envelope).
        dialogue_.setCountingBytes(false);
    }

    int connect();
    void sendSpool();
    void quit();

private:
    // What became of one message of a batch file.
    enum class Outcome {
        Sent,       // the server accepted it
        Refused,    // the server refused it; the connection is still usable
        Finished,   // no message left in the file ("QUIT" or its end)
        Lost,       // the connection failed (or the file did): nothing more goes over it
        Open,       // the envelope went through: the text follows
        InFlight,   // the file's last message went out whole; its replies are judged later
    };
    // One command of a batch envelope as it goes out, and the sender or recipient it names.
    struct EnvelopeCommand {
        SmtpStep step;
        std::string line;
        std::string named;
    };
    // The envelope of the next message of a batch file, through its "DATA".
    struct Envelope {
        std::vector<EnvelopeCommand> commands;
        std::string sender;
        int recipients = 0;
    };
    // What the replies of one message in flight said so far.
    struct Replies {
        std::string refusal;         // the first refusing reply, "" while there is none
        bool envelopeRefused = false;
        bool chunkRefused = false;   // a chunk before the last one: the transaction is still open
        bool textShown = false;      // the "DATA" of a text in chunks was logged
        bool lastChunkJudged = false;
        std::string accepted;        // the reply that accepted the text
        bool refused() const { return !refusal.empty(); }
    };
    // A batch file whose last message went out whole and waits for its replies while the next
    // file is opened and checked (PIPELINING with CHUNKING).
    struct FileInFlight {
        std::string name;
        std::string path;   // empty until the file's sending returned
        Envelope envelope;
        Replies replies;
        bool allAccepted;   // the file's messages before the last one
        int ordinal;        // of the message in flight within its file
        std::optional<BatchProgress> progress;   // set once the file's sending returned
    };
    // Chunks of a text sent with BDAT, and commands and chunks in flight at most. Small against a
    // socket buffer, so that no write waits on a server that waits for its replies to be read.
    static constexpr std::size_t ChunkBytes = 64 * 1024;
    static constexpr std::size_t ChunksInFlight = 4;
    static constexpr CommandWindowLimits WindowLimits{
        .commands = 256, .commandBytes = 32 * 1024, .answerBytes = SIZE_MAX, .batchCommands = 256};
    // Whether the reply carries the code (its first three characters).
    static bool replyIs(std::string_view reply, std::string_view code) { return reply.substr(0, 3) == code; }

    // The connection (SmtpSession.cpp).
    // HELO (no login wanted) or EHLO and the login, once per connection.
    int greet(const std::string& heloArgument);
    int helo(const std::string& heloArgument);
    int authenticate();
    // EHLO and its reply lines: the AUTH mechanisms and whether STARTTLS is offered. False when
    // the connection was lost; reply is the last line.
    bool extendedHello(const std::string& ehlo, bool& startTls, std::string& reply);
    int sendCommand(const std::string& command);
    // The last line of a reply; its lines, continuation lines ("250-") too, count into the
    // transfer total with countTotal, and those of code 250 are logged with logPositive. Empty
    // when the connection failed.
    std::string readReply(bool countTotal = false, bool logPositive = false);
    int connectionLost();
    int fileBrokeOff(SpoolLineReader& reader);
    Outcome lose() {
        connectionLost();
        return Outcome::Lost;
    }
    Outcome breakOff(SpoolLineReader& reader) {
        fileBrokeOff(reader);
        return Outcome::Lost;
    }

    // The spool files and their messages (SpoolSending.cpp).
    int sendSpoolFile(const std::string& name);
    // Deletes a file that went through (result 1), the deletion durable before anything more goes
    // out, or logs that it did not and keeps in it only the messages the server did not accept.
    int finishSpoolFile(const std::string& name, const std::string& path, int result, BatchProgress* progress);
    void settleFileInFlight();
    bool lastMessageOfFile(SpoolLineReader& reader);
    Outcome concludeChunked(const Envelope& envelope, Replies& replies, SpoolLineReader* reader, bool messageEnded);
    int sendBatchFile(SpoolLineReader& reader, BatchProgress& progress);
    Outcome sendBatchMessage(SpoolLineReader& reader);
    // The envelope up to and including "DATA"; Finished at "QUIT" or the end of the file.
    Outcome readEnvelope(SpoolLineReader& reader, Envelope& envelope);
    // The log line and status text of an envelope command, shown when it goes out or, in a group,
    // when its reply is judged.
    void announce(const EnvelopeCommand& command);
    // Today's lock-step envelope: each command and its reply. Open with chunked telling how the
    // text goes (BDAT, or after a 354 with its "." at the end).
    Outcome sendEnvelopeInStep(SpoolLineReader& reader, const Envelope& envelope, bool& chunked);
    // The envelope as one group (PIPELINING). With a single recipient DATA (or the text in chunks)
    // joins the group: a refusal then leaves the server no recipient to take the text for.
    Outcome sendEnvelopeGroup(SpoolLineReader& reader, const Envelope& envelope);
    // The reply to the next command in flight, judged in order. False when the connection failed
    // or the dialogue is out of step (reported).
    bool judgeNextReply(const Envelope& envelope, Replies& replies);
    Outcome outOfStep(const std::string& reply);
    Outcome sendDottedText(SpoolLineReader& reader);
    // The text in chunks (BDAT), chunksAhead of them unanswered at most; the envelope may wait in
    // the window to go out with the first chunk.
    Outcome sendChunkedText(SpoolLineReader& reader, const Envelope& envelope, Replies& replies, std::size_t chunksAhead);
    bool sendChunk(bool last);
    Outcome textAccepted(const std::string& reply);
    Outcome textRefused(const std::string& reply);
    Outcome batchRefused(const std::string& reply, const std::string& sender, SpoolLineReader* reader,
                         bool textRead = false);
    // RSET after a refused envelope, logged. 0 when the connection failed (not yet reported).
    int resetTransaction();
    void skipMessage(SpoolLineReader& reader);
    int sendSingleFile(SpoolLineReader& reader);
    int sendHeader(SpoolLineReader& reader, SpoolFormat format, bool& end, bool& messageEnded);
    int sendBodyLine(const std::string& line, bool end);
    // A line of a batch file's text: the file carries the dot-stuffing, which chunks leave out.
    std::string_view unstuffed(std::string_view line) const;
    int queueLine(std::string_view line);
    int flushOutput();

    AgentState& agent_;
    WorkerStatus status_;
    const SmtpServerSettings& settings_;
    const SmtpWorkerOptions& options_;
    ServerDialogue dialogue_;
    CommandWindow window_;
    bool pipelining_ = false;   // offered in the EHLO reply
    bool chunking_ = false;
    bool chunked_ = false;      // the text in hand goes in BDAT chunks
    std::optional<FileInFlight> fileInFlight_;
    std::optional<std::string> heldLine_;   // read from the file in hand, not yet used
    bool heldEnd_ = false;
    SpoolFormat format_ = SpoolFormat::Unknown;
    bool greetingPending_ = false;
    bool passwordCommandFailed_ = false;   // the server's files stop: see authenticate()
    std::string mechanisms_;
    std::string burstBuffer_;
    std::string lastSent_;
    ServerReply reply_;
};
