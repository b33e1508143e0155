// The message after a positive RETR, straight from the dialogue to the spool writer, which counts
// the bytes itself: the dialogue does not count them meanwhile.
#pragma once

#include "net/ServerDialogue.h"
#include "spool/IncomingSpool.h"

class RetrievedMessage : public MessageSource {
public:
    explicit RetrievedMessage(ServerDialogue& dialogue) : dialogue_(dialogue) { dialogue_.setCountingBytes(false); }
    ~RetrievedMessage() override { dialogue_.setCountingBytes(true); }
    RetrievedMessage(const RetrievedMessage&) = delete;
    RetrievedMessage& operator=(const RetrievedMessage&) = delete;
    bool nextPiece(AnswerPiece& piece) override { return dialogue_.nextPiece(piece); }
    bool complete() const override { return dialogue_.answerComplete(); }

private:
    ServerDialogue& dialogue_;
};
