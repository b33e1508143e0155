/*
 * Joins a head line and its branches into one tree text, each branch on its own CR LF line.
 */
#include "core/TreeLogText.h"

std::string treeLogText(std::string head, std::initializer_list<LogBranch> branches) {
    std::string text = std::move(head);
    std::size_t following = branches.size();
    for (const LogBranch& branch : branches) {
        // With three branches, following goes 2, 1, 0: only the last branch takes the other box
        // character.
        --following;
        text += following > 0 ? "\r\n\t\t\t\xC3 " : "\r\n\t\t\t\xC0 ";
        text += branch.label;
        text += ": ";
        text += branch.value;
    }
    return text;
}
