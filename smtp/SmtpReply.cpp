#include "smtp/SmtpReply.h"

namespace {

bool isCode(std::string_view reply) {
    if (reply.size() < 3) return false;
    for (int i = 0; i < 3; ++i)
        if (reply[i] < '0' || reply[i] > '9') return false;
    return reply.size() == 3 || reply[3] == ' ' || reply[3] == '-';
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
    return code == "250" ? ReplyVerdict::Accepted : ReplyVerdict::Refused;
}
