// The multi-line log text of one message or article: a head line, then its details as branches of
// a small tree, each on a line of its own behind three TABs and a code page 437 box character,
// "├" before every branch but the last and "└" before the last:
//
//     Filter: <id@example.net>
//     			├ from: Ann <ann@example.net>
//     			└ Subject: A great offer
//
// Lines are separated by CR LF; logLine adds the final one.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

struct LogBranch {
    std::string_view label;   // "from", "Subject", ...; shown followed by ": "
    std::string_view value;
};

std::string treeLogText(std::string head, std::initializer_list<LogBranch> branches);
