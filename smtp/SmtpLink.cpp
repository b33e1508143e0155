#include "smtp/SmtpLink.h"

int SmtpLink::sendCommand(std::string_view command) {
    std::string line;
    line.reserve(command.size() + 2);
    line.append(command);
    line.append("\r\n");
    return sendBytes(line);
}

int SmtpLink::sendBytes(std::string_view bytes) {
    if (lost()) return 0;
    if (connection_.send(bytes) == 1) return 1;
    lost_ = true;
    return 0;
}

std::string SmtpLink::readReplyLine() {
    if (lost()) return {};
    std::string line = connection_.readLine();
    while (!connection_.lastLineComplete()) {
        if (connection_.lastError() != 0 || connection_.endOfStream()) {
            // A reply cut off by the end of the stream or a time-out is no reply.
            lost_ = true;
            return {};
        }
        connection_.readLine(piece_);
        if (line.size() < MaxReplyLineBytes) line += piece_;
    }
    if (line.size() > MaxReplyLineBytes) line.resize(MaxReplyLineBytes);
    return line;
}
