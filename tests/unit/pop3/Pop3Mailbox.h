// A POP3 mailbox played by the scripted server, and what a run of the worker against it leaves:
// the comparison of the POP3 pipelining tests (one command at a time against commands in flight)
// and of the filter's tests that run the worker.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/Text.h"
#include "net/LineConnection.h"
#include "tests/unit/pop3/Pop3TestSupport.h"

namespace pop3mailbox {

using Answer = ScriptStep::Answer;

struct StoredMessage {
    std::string uid;
    std::vector<std::string> lines;   // header lines, the empty line, body lines
};

inline StoredMessage storedMessage(int number, const std::string& subject, const std::string& messageId,
                            std::size_t bodyBytes = 100, std::vector<std::string> extraHeader = {}) {
    StoredMessage message{"uid-" + std::to_string(number),
                          {"From: Sender " + std::to_string(number) + " <s" + std::to_string(number) + "@example.net>",
                           "Subject: " + subject}};
    if (!messageId.empty())
        message.lines.push_back("Message-ID: " + messageId);
    message.lines.insert(message.lines.end(), extraHeader.begin(), extraHeader.end());
    message.lines.push_back("");
    message.lines.push_back(".a body line that starts with a dot");
    for (std::size_t written = 0; written < bodyBytes; written += 71)
        message.lines.push_back(std::string(70, static_cast<char>('a' + number % 26)));
    return message;
}

// A mailbox as a POP3 server keeps it, answering every command as such a server does (messages
// marked with DELE go at QUIT), with the faults a test asks for. Played through script::serve, so
// each answer is written in full before the next command is read.
struct Mailbox {
    std::vector<StoredMessage> messages;   // message n at index n - 1
    int closeAfterAnswer = 0;              // the connection ends right after this answer (1-based)
    int silentFromAnswer = 0;              // from this answer on nothing more is said
    int refusedRetr = 0;                   // RETR of this message is refused
    int killBeforeAnswer = 0;              // the agent's kill key, before this answer goes out
    AgentState* agent = nullptr;           // whose connection the kill key ends

    int answers = 0;
    std::set<int> marked;
    std::set<int> deleted;
    std::set<int> retrieved;               // a server marks them as seen

    std::size_t size(int number) const {
        std::size_t bytes = 0;
        for (const std::string& line : messages[static_cast<std::size_t>(number) - 1].lines)
            bytes += line.size() + 2;
        return bytes;
    }
    bool exists(int number) const {
        return number >= 1 && number <= static_cast<int>(messages.size()) && marked.count(number) == 0;
    }
    std::string text(int number, bool headerOnly) const {
        std::string bytes;
        for (const std::string& line : messages[static_cast<std::size_t>(number) - 1].lines) {
            bytes += (!line.empty() && line[0] == '.' ? "." : "") + line + "\r\n";
            if (headerOnly && line.empty())
                break;
        }
        return bytes + ".\r\n";
    }
    std::string reply(const std::string& line) {
        std::vector<std::string> words = blankFields(line);
        std::string verb = words.empty() ? "" : words[0];
        int number = words.size() > 1 ? std::atoi(words[1].c_str()) : 0;
        if (verb == "USER" || verb == "PASS")
            return "+OK\r\n";
        if (verb == "STAT") {
            std::size_t total = 0;
            for (int n = 1; n <= static_cast<int>(messages.size()); ++n)
                total += size(n);
            return "+OK " + std::to_string(messages.size()) + " " + std::to_string(total) + "\r\n";
        }
        if ((verb == "UIDL" || verb == "LIST") && words.size() == 1) {
            std::string bytes = "+OK\r\n";
            for (int n = 1; n <= static_cast<int>(messages.size()); ++n) {
                if (exists(n))
                    bytes += std::to_string(n) + " "
                             + (verb == "UIDL" ? messages[static_cast<std::size_t>(n) - 1].uid : std::to_string(size(n)))
                             + "\r\n";
            }
            return bytes + ".\r\n";
        }
        if (!exists(number))
            return "-ERR no such message\r\n";
        if (verb == "LIST")
            return "+OK " + std::to_string(number) + " " + std::to_string(size(number)) + "\r\n";
        if (verb == "TOP")
            return "+OK\r\n" + text(number, true);
        if (verb == "RETR" && number != refusedRetr)
            retrieved.insert(number);
        if (verb == "RETR")
            return number == refusedRetr ? "-ERR [SYS/TEMP] cannot read the message now\r\n"
                                         : "+OK " + std::to_string(size(number)) + " octets\r\n" + text(number, false);
        if (verb == "DELE") {
            marked.insert(number);
            return "+OK marked\r\n";
        }
        return "-ERR unknown command\r\n";
    }
    Answer answer(const std::string& line) {
        ++answers;
        if (silentFromAnswer > 0 && answers >= silentFromAnswer)
            return {"", Answer::Then::End};
        if (answers == killBeforeAnswer && agent != nullptr) {
            // The answer would find the connection gone; the server says nothing more.
            killConnection(*agent, agent->pop3Socket.load());
            return {"", Answer::Then::End};
        }
        if (line == "RSET") {
            marked.clear();
            return {"+OK\r\n"};
        }
        if (line == "QUIT") {
            deleted.insert(marked.begin(), marked.end());
            return {"+OK bye\r\n", Answer::Then::End};
        }
        std::string bytes = reply(line);
        return {bytes, answers == closeAfterAnswer ? Answer::Then::Close : Answer::Then::Continue};
    }
};

inline Script served(Mailbox& mailbox) {
    return {script::sendLine("+OK POP3 ready"), script::serve([&mailbox](const std::string& line) {
                return mailbox.answer(line);
            })};
}

// Everything a user or the host could tell apart after a run.
struct Outcome {
    std::map<std::string, std::string> spool;   // name -> content, the Received date masked
    std::vector<std::string> log;               // the texts of TAVO.LOG, host paths masked
    std::set<int> deleted;
    std::set<int> retrieved;
    std::string dupebase, uidlBase;
    bool operator==(const Outcome&) const = default;
};

inline void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "\n  spool:";
    for (const auto& [name, content] : outcome.spool)
        *out << " " << name << " (" << content.size() << " bytes)";
    *out << "\n  log:\n";
    for (const std::string& line : outcome.log)
        *out << "    " << line << "\n";
    *out << "  deleted:";
    for (int number : outcome.deleted)
        *out << " " << number;
    *out << "\n  retrieved:";
    for (int number : outcome.retrieved)
        *out << " " << number;
    *out << "\n  dupebase: " << outcome.dupebase << "\n  uidl base: " << outcome.uidlBase;
}

inline std::string maskedSpoolFile(std::string content) {
    // The second Received line is the date of the run.
    std::size_t tab = content.find("\n\t");
    if (tab != std::string::npos)
        content.replace(tab + 2, content.find('\n', tab + 1) - tab - 2, "DATE");
    return content;
}

inline std::vector<std::string> logTexts(const std::string& log, const std::string& hostPath) {
    std::vector<std::string> texts;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find("\r\n", start);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(start, end - start);
        std::size_t mark = line.find("#1: ");
        if (mark != std::string::npos) {
            line = line.substr(mark + 4);
            for (std::size_t at = line.find(hostPath); at != std::string::npos; at = line.find(hostPath))
                line.replace(at, hostPath.size(), "HOST/");
            texts.push_back(line);
        } else if (!line.empty() && line[0] == '\t') {
            texts.push_back(line);
        }
        start = end + 2;
    }
    return texts;
}

struct ModeRun {
    Outcome outcome;
    int mostLinesWaiting = 0;
    bool flushedBeforeQuit = false;
    int answers = 0;
};

inline ModeRun runMailbox(Mailbox mailbox, Capabilities capabilities, const std::function<void(AgentState&)>& configure,
                          const std::function<void(Pop3Run&)>& prepare = nullptr) {
    Pop3Run fixture;
    configure(fixture.agent);
    if (prepare != nullptr)
        prepare(fixture);
    mailbox.agent = &fixture.agent;
    ScriptedServerOptions options;
    options.capabilities = capabilities;
    ScriptedServer server(served(mailbox), options);
    ModeRun result;
    fixture.storage.beforeFlush = [&](const std::vector<std::string>&) {
        std::vector<std::string> sent = server.received();
        result.flushedBeforeQuit = std::find(sent.begin(), sent.end(), "QUIT") == sent.end();
    };
    fixture.run(server);
    for (const std::string& name : fixture.spoolNames())
        result.outcome.spool[name] = maskedSpoolFile(fixture.host.readFile("SPOOL/" + name));
    result.outcome.log = logTexts(fixture.log(), fixture.host.path());
    result.outcome.deleted = mailbox.deleted;
    result.outcome.retrieved = mailbox.retrieved;
    result.outcome.dupebase = fixture.agent.mailDupebase;
    result.outcome.uidlBase = fixture.agent.uidlBase;
    result.mostLinesWaiting = server.mostLinesWaiting();
    result.answers = mailbox.answers;
    return result;
}

}  // namespace pop3mailbox
