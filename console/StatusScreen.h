// The status screen as a picture: composed from the values of one moment into a screen image,
// with no console involved, so that every row and column can be checked in a test.
#pragma once

#include <string>
#include <vector>

#include "console/ScreenColours.h"
#include "console/ScreenImage.h"
#include "console/StatusLayout.h"
#include "console/WorkerBlock.h"
#include "core/TransferDisplay.h"

struct AgentState;

// What one pass shows.
struct StatusValues {
    std::string title;
    std::string onlineTime = "00:00:00";
    // POP3, SMTP or posting, then the news slots shown (slot 3 first).
    std::vector<WorkerBlock> blocks;
    bool postingPhase = false;
    bool smtpAfterPop = false;
    bool batchedSmtp = false;
    bool keepOnServer = false;
    bool mailFilter = false;
    bool mailKilled = false;    // "[Kill]" lit
    bool newMail = false;       // "[Mail]" lit
    int threadCount = 0;
    std::string rateText;       // 27 columns
    std::string blindSupportLine;  // empty when the host's blind support is off
};

// The title row's text: the version, and on a Lanthorn host the note of its support.
std::string statusTitle(const AgentState& agent);

// The line for screen readers at the top left: the POP3 progress, the first news slot's progress
// and the rate, blank-padded and cut to the console width.
std::string blindSupportText(TransferDisplay pop3Shown, const std::string& pop3TransferText,
                             const std::string& pop3InfoText, const std::string& firstNewsTransferText,
                             const std::string& rateText, int columns);

// Draws the whole status screen into image (blank before), laid out for layout.
void composeStatusScreen(ScreenImage& image, const StatusLayout& layout, const ScreenColours& colours,
                         const StatusValues& values);
