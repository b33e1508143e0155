#include "smtp/SmtpReply.h"

namespace {

bool isCode(std::string_view reply) {
    if (reply.size() < 3) return false;
    for (int i = 0; i < 3; ++i)
        if (reply[i] < '0' || reply[i] > '9') return false;
    return reply.size() == 3 || reply[3] == ' ' || reply[3] == '-';
}

// The subject digit of an enhanced status code after the reply code ("250 2.1.5 Ok" gives '1'),
// or 0 when the reply carries none.
char enhancedSubject(std::string_view reply) {
    if (reply.size() < 9 || reply[4] != reply[0] || reply[5] != '.') return 0;
    std::size_t dot = reply.find('.', 6);
    if (dot == std::string_view::npos || dot == 6 || dot > 9) return 0;
    for (std::size_t i = 6; i < dot; ++i)
        if (reply[i] < '0' || reply[i] > '9') return 0;
    return dot == 7 ? reply[6] : '9';   // subjects above 9 are none of the address ones
}

}  // namespace

ReplyVerdict judgeReply(SmtpStep step, std::string_view reply) {
    if (!isCode(reply)) return ReplyVerdict::OutOfStep;
    std::string_view code = reply.substr(0, 3);
    if (step == SmtpStep::Data) {
        if (code == "354") return ReplyVerdict::Accepted;
        return reply[0] == '2' ? ReplyVerdict::OutOfStep : ReplyVerdict::Refused;
    }
    if (code == "354") return ReplyVerdict::OutOfStep;
    if (code != "250") return ReplyVerdict::Refused;
    // A server with enhanced status codes names the subject: addressing (X.1.Y) for MAIL and
    // RCPT, never for a reset or a text. A 250 of the other kind answers another command.
    char subject = enhancedSubject(reply);
    if (subject != 0 && step != SmtpStep::Other) {
        bool addressing = step == SmtpStep::Mail || step == SmtpStep::Recipient;
        if ((subject == '1') != addressing) return ReplyVerdict::OutOfStep;
    }
    return ReplyVerdict::Accepted;
}
