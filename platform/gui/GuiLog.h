// GuiLog: where the GUI kit reports failures (an undecodable picture, an X
// error). The kit sits below the project's debug log, so the module hands it
// a sink; without one, lines go to standard error.
#pragma once

#include <functional>
#include <string>

namespace gui
{

using LogSink = std::function<void (const std::string& line)>;

void setLogSink (LogSink sink); // [any] an empty sink restores standard error
void logFailure (const std::string& line); // [any]

} // namespace gui
