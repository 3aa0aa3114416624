// ResponseWords: what the LCD and the host's log say of a response file the
// panel loaded, kept or refused, worded from the import's result as data
// (never from its command-line lines): where it went or that it is only
// tried, its layout, length and gain, and a refusal's reason without the
// path the first line names already.
// Pure functions: any thread.
#pragma once

#include "display/PanelNotice.h"
#include "plugin/ResponseFiles.h"

#include <string>

// "LOADING Hall.wav" (the program page stays while it loads).
PanelNotice loadingNotice (const std::string& shownName);

// A file tried: its name as shown (a step's "3/40 Hall B.wav"), then its
// layout, length and gain, and that KEEP adds it to the library.
PanelNotice auditionNotice (const ChosenResponse& chosen, const std::string& shownName);

// A file kept: "KEPT AT 7: "Hall"", or, found listed already, "ALREADY AT
// 7: "Hall"", and how to reach it.
PanelNotice keptNotice (const ChosenResponse& chosen);

// A refusal: "NOT LOADED: Hall.wav" (or the verb given) and the reason,
// without the path when the message starts with it.
PanelNotice refusalNotice (const std::string& verb, const std::string& shownName, const std::string& message,
                           const std::string& path);

// One line for the host's log: the file, what became of it and its data.
std::string responseLogLine (const ChosenResponse& chosen, const std::string& path);
