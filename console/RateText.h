// The transfer rate of a run: shown on the status screen while it runs and in its last log line.
#pragma once

#include <cstdint>
#include <string>

// The transfer rate shown at the end of a run, right-aligned in 27 columns; 27 blanks when too
// little was transferred, empty when the run was too short to measure.
std::string cpsText(std::uint32_t totalBytes, double startTime, double now);
