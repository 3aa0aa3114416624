// ResponseTaker: where the panel hands a response file the user chose (the
// load key's chooser, the panel's own browser, a file dropped on it). The
// effect implements it: the file is imported and played on a thread of its
// own, and the display says what happens. The panel never waits for it.
#pragma once

#include <cstdint>
#include <string>

class ResponseTaker
{
public:
    virtual ~ResponseTaker() = default;
    // [window] The file at path (native, absolute) is to be loaded; returns
    // at once. A file given while another loads is loaded after it (the
    // newest of those waiting wins).
    virtual void takeResponseFile (const std::string& path) = 0;
    // [window] The previous (-1) or next (+1) response file of the folder of
    // the one playing; returns at once. Quick presses add up: only the file
    // the last one reaches is loaded.
    virtual void stepResponse (int32_t direction) = 0;
};
