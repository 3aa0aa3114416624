// ResponseActions: what the program page asks of the plug-in for a
// response a user tries or keeps: keep the one that plays (KEEP, and SAVE
// while it plays), and take a program out of the library's list (REMOVE,
// once confirmed). The plug-in implements it; the work runs on a thread of
// its own, and the page learns the outcome from the notices it shows.
// Threads: [control] under the display lock: the calls only queue.
#pragma once

#include <cstdint>

class ResponseActions
{
public:
    virtual ~ResponseActions() = default;
    virtual void keepAudition() = 0;                      // [control]
    virtual void removeFromLibrary (int32_t location) = 0; // [control]
};
