// Secrets (passwords, tokens) in memory: they are overwritten before their memory is given back,
// so that nothing of them outlives the login that needed them.
#pragma once

#include <string>

// Overwrites the bytes (writes the compiler may not drop), then empties the text.
void wipeSecret(std::string& secret);
