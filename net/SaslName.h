// A user name inside a SASL message of the GS2 family (SCRAM, OAUTHBEARER), where "," ends a field
// and "=" starts an escape: both are written as "=2C" and "=3D".
#pragma once

#include <string>
#include <string_view>

inline std::string saslName(std::string_view user) {
    std::string escaped;
    for (char c : user) {
        if (c == '=') escaped += "=3D";
        else if (c == ',') escaped += "=2C";
        else escaped += c;
    }
    return escaped;
}
