#include "pop3/Pop3Protocol.h"

#include "core/Text.h"

// Builds the outgoing text of a command; TOP always asks for 0 body lines.
std::string pop3CommandText(Pop3Command command, int messageNumber) {
    switch (command) {
    case Pop3Command::Uidl: return "UIDL";
    case Pop3Command::List: return messageNumber == 0 ? std::string("LIST") : "LIST" + num(messageNumber);
    case Pop3Command::Top: return "TOP" + num(messageNumber) + " 0";
    case Pop3Command::Retr: return "RETR" + num(messageNumber);
    case Pop3Command::Dele: return "DELE" + num(messageNumber);
    }
    // A value outside the enumerators gives an empty string.
    return {};
}
