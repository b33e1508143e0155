#include "console/ScreenSave.h"

#include "core/AgentState.h"

void saveScreen(AgentState& agent) {
    if (agent.shell25) agent.screenLines = 25;
    if (static_cast<int>(agent.savedScreens.size()) >= MaxSavedScreens) return;
    SavedScreen saved;
    saved.cursorKnown = platform::consoleCursor(saved.cursorRow, saved.cursorColumn, saved.cursorSize,
                                                saved.cursorVisible);
    const platform::ConsoleSize size = platform::consoleSize();
    saved.columns = size.columns;
    // A host that does not name its screen lines is taken to use the whole console.
    saved.rows = agent.screenLines > 0 ? agent.screenLines : size.rows;
    // Only the outermost save needs the terminal's alternate screen; it holds all the others.
    const bool outermost = agent.savedScreens.empty();
    if (outermost && platform::holdScreen()) {
        saved.held = true;
    } else if (!platform::readScreenImage(saved.columns, saved.rows, saved.cells)) {
        // Writing back what was never read would paint over the user's screen.
        saved.cells.clear();
    }
    agent.savedScreens.push_back(std::move(saved));
}

void restoreScreen(AgentState& agent) {
    if (agent.savedScreens.empty()) return;
    if (agent.shell25) agent.screenLines = 25;
    SavedScreen saved = std::move(agent.savedScreens.back());
    agent.savedScreens.pop_back();
    if (saved.held) {
        platform::releaseScreen();
        return;
    }
    if (!saved.cells.empty()) platform::writeScreenImage(saved.cells, saved.columns, saved.rows);
    if (saved.cursorKnown)
        platform::setConsoleCursor(saved.cursorRow, saved.cursorColumn, saved.cursorSize, saved.cursorVisible);
}
