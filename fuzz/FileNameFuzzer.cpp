// Reads any bytes as a file name on disk (and as a path of such names): the
// system's Latin-1 text for it must be the name decoded when the name is
// UTF-8 that Latin-1 can hold, and the bytes unchanged otherwise; never a
// name cut short or an out-of-bounds read on a cut sequence.
#include "platform/os/OsFileNames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view name (reinterpret_cast<const char*> (data), size);
    std::string system;
    switch (os::systemNameOf (name, system))
    {
        case os::DiskName::converted:
            if (os::latin1ToUtf8 (system) != name || system.size() > name.size())
                std::abort();
            break;
        case os::DiskName::bytes:
        case os::DiskName::notLatin1:
            if (system != name)
                std::abort();
            break;
    }
    // Every Latin-1 text comes back from its UTF-8 form.
    std::string back;
    if (os::systemNameOf (os::latin1ToUtf8 (name), back) != os::DiskName::converted || back != name)
        std::abort();
    (void) os::systemPathOf (name);
    return 0;
}
