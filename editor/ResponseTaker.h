// ResponseTaker: where the panel hands a response file the user chose (the
// load key's chooser, the panel's own browser, a file dropped on it). The
// effect implements it: the file is imported and played on a thread of its
// own, and the display says what happens. The panel never waits for it.
#pragma once

#include <string>

class ResponseTaker
{
public:
    virtual ~ResponseTaker() = default;
    // [window] The file at path (native, absolute) is to be loaded; returns
    // at once. A file given while another loads is loaded after it (the
    // newest of those waiting wins).
    virtual void takeResponseFile (const std::string& path) = 0;
};
