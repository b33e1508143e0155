// A server's reply line judged for each command it may answer: every line gets a verdict, and a
// line that is no reply code is never taken for an acceptance.
#include "fuzz/FuzzInput.h"
#include "smtp/SmtpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view reply = fuzz::text(data, size);
    const bool isCode = reply.size() >= 3 && reply[0] >= '0' && reply[0] <= '9' && reply[1] >= '0' && reply[1] <= '9'
                        && reply[2] >= '0' && reply[2] <= '9';
    for (SmtpStep step : {SmtpStep::Mail, SmtpStep::Recipient, SmtpStep::Other, SmtpStep::Data, SmtpStep::Chunk,
                          SmtpStep::LastChunk, SmtpStep::Reset}) {
        ReplyVerdict verdict = judgeReply(step, reply);
        fuzz::require(isCode || verdict == ReplyVerdict::OutOfStep, "a line without a code is out of step");
        if (verdict == ReplyVerdict::Accepted)
            fuzz::require(reply.substr(0, 3) == (step == SmtpStep::Data ? "354" : "250"), "accepted by its code");
    }
    return 0;
}
