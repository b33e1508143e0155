// The commands in flight on one server dialogue, for a server that takes commands before their
// answers (POP3 with PIPELINING, ARTICLE after ARTICLE on a news server). It knows no protocol: a
// command is its text, a tag the worker gives it (what kind of command, for which number), the
// bytes it takes on the way out, and the bytes its answer is reckoned to take on the way back.
//
// What it guarantees:
// - Answers are taken in the order the commands were queued: next() is the command whose answer
//   the dialogue delivers next, and readStatusLine takes that answer's status line.
// - Queued commands go out together, in one write of the dialogue, in the order queued; none goes
//   out before sendQueued. A batch the dialogue could not send stays unsent, and firstUnsent()
//   names its first command for the worker's log line.
// - The limits bound what is in flight (commands, their bytes, their answers' bytes) for every
//   worker that asks hasRoom before it queues. The window refuses nothing itself: a command that a
//   turn needs now goes in regardless, and counts like any other.
// - Keeping the limits far below a socket buffer is the worker's part: then every send finds room
//   whatever the server does while its answers wait to be read, and the exchange cannot deadlock.
//
// Usage, as a worker writes it:
//
//   CommandWindow window(dialogue, {.commands = 1024, .commandBytes = 12 * 1024,
//                                   .answerBytes = 4 * 1024 * 1024, .batchCommands = 64});
//   // Ahead of their turn, while there is room:
//   if (window.hasRoom(command.size() + 2, expectedAnswerBytes))
//       window.queue({Kind::Retr, messageNumber}, command, expectedAnswerBytes);
//   // Before reading an answer: out with what gathered, unless answers wait to be read anyway.
//   if (window.sendDue() && !window.sendQueued())
//       return connectionFailed(window.firstUnsent());
//   // Answers that come before the one wanted are read (or dropped) in their order:
//   while (!window.isNext({Kind::Retr, messageNumber})) readAnswerOf(window.next());
//   if (!window.readStatusLine(reply)) ...          // the dialogue's failure() says why
//   ... the rest of a multi-line answer straight from the dialogue ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class ServerDialogue;
struct ServerReply;

// What a worker calls a command in flight: the kind (its own enum) and a number (message, article).
struct CommandTag {
    template <typename Kind>
        requires std::is_enum_v<Kind>
    CommandTag(Kind kind, std::int64_t tagNumber) : kindCode(static_cast<int>(kind)), number(tagNumber) {}

    template <typename Kind>
    Kind kind() const { return static_cast<Kind>(kindCode); }
    bool operator==(const CommandTag&) const = default;

    int kindCode;
    std::int64_t number;
};

struct CommandWindowLimits {
    std::size_t commands;       // commands in flight (queued or sent, answer not taken)
    std::size_t commandBytes;   // their bytes with CR LF
    std::size_t answerBytes;    // the bytes their answers are reckoned at
    std::size_t batchCommands;  // commands gathered into one write at most before it is due
};

class CommandWindow {
public:
    CommandWindow(ServerDialogue& dialogue, CommandWindowLimits limits) : dialogue_(dialogue), limits_(limits) {}

    // Whether one more command fits: fewer commands in flight than allowed, and these bytes (of a
    // command, or of a pair queued together) within both byte limits.
    bool hasRoom(std::size_t commandBytes, std::size_t answerBytes) const;
    // Queues a command (without CR LF); it goes out with the next sendQueued. `text` is what the
    // command carries right after its line (the chunk of SMTP's BDAT), sent as it is.
    void queue(CommandTag tag, std::string command, std::size_t answerBytes, std::string_view text = {});
    // Whether the queued commands should go out before the next read: nothing sent awaits an
    // answer, no answer bytes wait to be read (the read would wait for the server), or a batch is
    // full. While answers wait, commands gather into fewer, larger writes.
    bool sendDue() const;
    // Sends every queued command in one write. False: the dialogue failed (failure() says why);
    // the commands stay unsent.
    bool sendQueued();
    const std::string& firstUnsent() const { return unsent_.front(); }
    // Takes back the queued commands that were not sent (the last ones queued).
    void dropUnsent();

    bool empty() const { return inFlight_.empty(); }
    std::size_t size() const { return inFlight_.size(); }
    std::size_t unsentCount() const { return unsent_.size(); }
    // The command whose answer comes next; the window must not be empty.
    const CommandTag& next() const { return inFlight_.front().tag; }
    bool isNext(CommandTag tag) const { return !inFlight_.empty() && inFlight_.front().tag == tag; }
    // The status line of the next answer, which leaves the window whether or not the line came (a
    // dialogue that failed is broken and says so). The rest of a multi-line answer is the
    // caller's to read from the dialogue.
    bool readStatusLine(std::string& reply);
    // The same for a reply in SMTP's style: continuation lines and the final line (ServerDialogue's
    // readReply).
    bool readReply(ServerReply& reply);

private:
    struct InFlight {
        CommandTag tag;
        std::size_t commandBytes;
        std::size_t answerBytes;
    };
    void answerTaken();

    ServerDialogue& dialogue_;
    CommandWindowLimits limits_;
    std::deque<InFlight> inFlight_;   // queued or sent, answer not taken, in sending order
    std::vector<std::string> unsent_;
    std::string unsentBytes_;   // the unsent commands as they go out, with CR LF and their texts
    std::size_t commandBytes_ = 0;
    std::size_t answerBytes_ = 0;
};
