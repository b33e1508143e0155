/*
 * Draws the status screen into a ScreenImage from one StatusValues snapshot, with rows taken from
 * the StatusLayout. composeStatusScreen builds a Painter over the image, layout and colours. It
 * then draws the frame and title, the online time, one block per layout block, the two flag rows
 * and, last, the screen-reader line. statusTitle and blindSupportText build two of the texts the
 * caller puts into StatusValues beforehand.
 */
#include "console/StatusScreen.h"

#include <algorithm>

#include "core/AgentState.h"
#include "core/Text.h"

namespace {

// The two marks light up in colours of their own, whatever the colour file says: blue on light
// red for a message the filter killed, blue on yellow for new mail.
constexpr std::uint8_t killMarkAttribute = 0xC1;
constexpr std::uint8_t mailMarkAttribute = 0xE1;

// Labels are 12 characters wide ("Pop3-Server:"), so from column 8 they end at 19 and the values
// start after one blank, at 21.
constexpr int labelColumn = 8;
constexpr int valueColumn = 21;

// Cut to width and padded with blanks to it; nothing for a width below 1.
std::string fitted(const std::string& text, int width) {
    if (width <= 0) return {};
    // Width 5 cuts "abcdefgh" to "abcde" and pads "ab" with three blanks, so each field fills
    // exactly its width whatever the value's length.
    std::string shown = text.substr(0, std::min(text.size(), static_cast<std::size_t>(width)));
    shown.append(static_cast<std::size_t>(width) - shown.size(), ' ');
    return shown;
}

std::string lastCharacters(const std::string& text, std::size_t count) {
    return text.size() <= count ? text : text.substr(text.size() - count);
}

class Painter {
public:
    Painter(ScreenImage& image, const StatusLayout& layout, const ScreenColours& colours)
        : image_(image), layout_(layout), colours_(colours), width_(layout.columns) {}

    void frame(const std::string& title) {
        image_.drawFrame(layout_.top, 6, layout_.frameHeight(), layout_.frameWidth(), colours_.frame);
        image_.putText(layout_.top + 1, labelColumn, title, colours_.frame);
        separator(layout_.separatorRow(0));
    }

    void onlineTime(const std::string& time) { image_.putText(layout_.top + 1, width_ - 14, time, colours_.value); }

    void block(int number, const std::string& serverLabel, const WorkerBlock& values) {
        const int row = layout_.blockRow(number);
        image_.putText(row, labelColumn, serverLabel, colours_.frame);
        image_.putText(row + 1, labelColumn, "Sent/Rcvd  :", colours_.frame);
        image_.putText(row + 2, labelColumn, "Information:", colours_.frame);
        // A TLS connection is marked in the last columns of its server's field: nothing else moves.
        if (values.secure) {
            // On 80 columns the plain field is 40 wide (21 to 60); here the name gets 35 and a
            // blank, and "TLS " fills 57 to 60, so the field still ends at 60, before the flags at
            // 62.
            image_.putText(row, valueColumn, fitted(values.serverName, width_ - 45) + " ", colours_.value);
            image_.putText(row, valueColumn + width_ - 44, "TLS ", colours_.frame);
        } else {
            image_.putText(row, valueColumn, fitted(values.serverName, width_ - 40), colours_.value);
        }
        image_.putText(row + 1, valueColumn, fitted(values.transferText, width_ - 40), colours_.value);
        image_.putText(row + 2, valueColumn, fitted(values.infoText, width_ - 27), colours_.value);
        // The mark column width-8 is ten characters into a label written at width-18, the blank
        // between its brackets, so the x lands inside "[ ]".
        flag(row, width_ - 18, "Connect: [ ]", width_ - 8, values.connected);
        flag(row + 1, width_ - 18, "Errors : [ ]", width_ - 8, values.failed);
        separator(layout_.separatorRow(number));
    }

    void flagRows(const StatusValues& values) {
        const int first = layout_.firstFlagRow();
        const int second = layout_.secondFlagRow();
        image_.putText(first, labelColumn, "Smtp after Pop: [ ]  Batched Smtp: [ ]", colours_.frame);
        // Columns 25 and 44 are the insides of the two "[ ]" in the 38-character label written
        // from column 8; the second row's label keeps the same positions.
        mark(first, 25, values.smtpAfterPop);
        mark(first, 44, values.batchedSmtp);
        image_.putText(first, 48, "Threads:", colours_.frame);
        image_.putText(first, 56, num(values.threadCount), colours_.value);
        image_.putText(first, width_ - 20, "[Kill]", values.mailKilled ? killMarkAttribute : colours_.frame);
        image_.putText(first, width_ - 12, "[Mail]", values.newMail ? mailMarkAttribute : colours_.frame);
        // The 28 blanks carry the 38-character label to column 73; the 27-column rate text written
        // from width-33 ends at width-7, which is also 73 on 80 columns.
        image_.putText(second, labelColumn, "Keep on Server: [ ]  Mail Filter : [ ]" + blanks(28), colours_.frame);
        mark(second, 25, values.keepOnServer);
        mark(second, 44, values.mailFilter);
        image_.putText(second, width_ - 33, values.rateText, colours_.value);
    }

    void blindSupport(const std::string& line) {
        if (!line.empty()) image_.putText(1, 1, line, colours_.frame);
    }

private:
    void separator(int row) {
        // The bar is width-12 fill characters between two end pieces, frameWidth in all from
        // column 6, so it meets both frame sides; a console under 12 columns gets no bar.
        if (width_ - 12 < 0) return;
        image_.putText(row, 6, "\xC3" + std::string(static_cast<std::size_t>(width_ - 12), '\xC4') + "\xB4",
                       colours_.frame);
    }

    void flag(int row, int column, const char* label, int markColumn, bool set) {
        image_.putText(row, column, label, colours_.frame);
        mark(row, markColumn, set);
    }

    void mark(int row, int column, bool set) { image_.putText(row, column, set ? "x" : " ", colours_.value); }

    ScreenImage& image_;
    const StatusLayout& layout_;
    const ScreenColours& colours_;
    int width_;
};

}  // namespace

std::string statusTitle(const AgentState& agent) {
    const std::string title = "Brightwell/Agent - TAVO " + agent.version;
    // Every host kind but Brightwell2, HostKind::None included, gets the Lanthorn note.
    return agent.hostKind == HostKind::Brightwell2 ? title + blanks(21) : title + "     (Lanthorn Support)";
}

std::string blindSupportText(TransferDisplay pop3Shown, const std::string& pop3TransferText,
                             const std::string& pop3InfoText, const std::string& firstNewsTransferText,
                             const std::string& rateText, int columns) {
    // While a message is read, the screen shows its byte counts; the information text then says
    // which message it is.
    const std::string& pop3Text = pop3Shown == TransferDisplay::ReceivedBytes ? pop3InfoText : pop3TransferText;
    // At most 35, 20 and 19 characters of the three texts plus two separators make at most 80
    // columns; the 80 blanks then give any console of up to 80 columns a full-width line.
    std::string line = pop3Text.substr(0, 35) + " / " + firstNewsTransferText.substr(0, 20) + " / " +
                       lastCharacters(rateText, 19) + blanks(80);
    return line.substr(0, static_cast<std::size_t>(std::max(columns, 0)));
}

void composeStatusScreen(ScreenImage& image, const StatusLayout& layout, const ScreenColours& colours,
                         const StatusValues& values) {
    Painter painter(image, layout, colours);
    painter.frame(values.title);
    painter.onlineTime(values.onlineTime);
    for (int number = 1; number <= layout.blocks; ++number) {
        const std::size_t index = static_cast<std::size_t>(number - 1);
        // Layout blocks beyond the values given are drawn with empty names and texts and no marks.
        const WorkerBlock shown = index < values.blocks.size() ? values.blocks[index] : WorkerBlock {};
        std::string label = "News-Server:";
        if (number == 1) label = "Pop3-Server:";
        if (number == 2) label = values.postingPhase ? "Post-Server:" : "Smtp-Server:";
        painter.block(number, label, shown);
    }
    painter.flagRows(values);
    painter.blindSupport(values.blindSupportLine);
}
