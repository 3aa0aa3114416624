// DebugLog: the process-wide diagnostic trace "Zorvan3.log". A line is
// written only when a folder is set and the log level is at least the
// line's level (1, 2, 3, 5; 7 for objects and threads starting and ending).
// Each line is "<pid>-<tid> <text>" followed by CR LF, appended with one
// write. Any thread may log; the folder and level may change meanwhile.
#pragma once

#include "foundation/Text.h"

#include <cstdint>

inline constexpr const char* logFileName = "Zorvan3.log";

void initLog (int16_t level);                  // [any]
void setLogFolder (const Text& folder);    // [any] a folder path ending with a separator; empty: off
Text logFolder();                          // [any]
int16_t logLevel();                            // [any]

void logLine (const Text& text, int32_t depth, int16_t level); // ">" + depth "-" + text + "<"
void logError (const Text& text, int16_t level);               // "***ERROR***> text"
void logTagError (const Text& text);                           // "***ERROR***>Error in tag text"
void logFileError (const Text& text, int16_t level);           // "***ERROR***>Error in file text"
void writeLogLine (const Text& line);                          // appends when a folder is set

inline bool logEnabled (int16_t level) { return logLevel() >= level; }
