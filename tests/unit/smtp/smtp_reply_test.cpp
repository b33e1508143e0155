// How a reply is judged for the command it stands for, where commands go out ahead of their
// replies: a shift of the replies shows as a code the command cannot get.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smtp/SmtpReply.h"

namespace {

TEST(SmtpReply, EachCommandKnowsTheCodesItCanGet) {
    using enum SmtpStep;
    using enum ReplyVerdict;
    struct Row {
        SmtpStep step;
        std::string reply;
        ReplyVerdict verdict;
    };
    const std::vector<Row> rows = {
        {Mail, "250 2.1.0 Ok", Accepted},
        {Mail, "550 5.7.1 refused", Refused},
        {Mail, "451 4.3.0 later", Refused},
        {Mail, "354 go ahead", OutOfStep},
        {Recipient, "250-first line", Accepted},
        {Recipient, "251 will forward", Refused},
        {Recipient, "550 5.1.1 unknown", Refused},
        {Other, "250", Accepted},
        {Data, "354 go ahead", Accepted},
        {Data, "554 5.5.1 no valid recipients", Refused},
        {Data, "250 2.1.5 Ok", OutOfStep},
        {Chunk, "250 2.0.0 chunk", Accepted},
        {LastChunk, "250 2.0.0 queued", Accepted},
        {LastChunk, "552 5.3.4 too big", Refused},
        {LastChunk, "354 go ahead", OutOfStep},
        {Mail, "250 2.0.0 Ok", OutOfStep},
        {Recipient, "250 2.0.0 Ok: queued", OutOfStep},
        {LastChunk, "250 2.1.5 Ok", OutOfStep},
        {Reset, "250 2.1.0 Ok", OutOfStep},
        {Reset, "250 2.0.0 Ok", Accepted},
        {Other, "250 2.1.0 Ok", Accepted},
        {Mail, "250 Ok 2.0.0", Accepted},
        {Mail, "", OutOfStep},
        {Mail, "hello", OutOfStep},
        {Mail, "25", OutOfStep},
        {Mail, "2500", OutOfStep},
    };
    for (const Row& row : rows)
        EXPECT_EQ(judgeReply(row.step, row.reply), row.verdict) << row.reply;
}

}  // namespace
