// Reading back the news spool files the agent writes: a sequence of "#! rnews <length>" records.
#pragma once

#include <string>
#include <vector>

struct RnewsRecords {
    std::vector<std::string> articles;
    bool wellFormed = true;   // false when a record line is missing or a length runs past the end
};

RnewsRecords parseRnewsRecords(const std::string& fileText);
