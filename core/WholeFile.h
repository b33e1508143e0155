// A file of the host's that the agent rewrites whole (the bases, the subscribed-groups and
// group-list files): a crash in the middle of the rewrite must leave the old content or the new
// one, never a truncated file. The new content is written under a partial name of the agent's own
// (the extension's first character turned into "~", a name the host never reads), made durable,
// and only then renamed over the file.
#pragma once

#include <string>
#include <string_view>

struct AgentState;

// "E-MAIL.IDX" -> "E-MAIL.~DX", "MAIN.RC" -> "MAIN.~C"; a name without extension gets ".~".
std::string partialPathOf(std::string_view hostPath);

// Replaces the file's content with content. Should the host hold the file open so that it cannot
// be replaced (Windows), it is written over in place as before. False (after the shared opening
// logged "Error (...) Opening ...") when neither worked.
bool writeWholeFile(AgentState& agent, std::string_view hostPath, std::string_view content, int slot);
