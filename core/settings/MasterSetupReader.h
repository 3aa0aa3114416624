// readMasterSetup: reads the master setup file for one engine. The file is
// "ZORVAN2.XML" (or the setup name with ".xml") in the setup folder, or a
// text handed in; an "_installer" file beside it is merged in, a REDIRECT
// or REDIRECTPARENTLEVEL key sends the reading to another file. MASTER is
// read first, then the engine's own section SETUPn inside it, later values
// winning. Then come the derived values, the debug log's folder and level,
// the log of the values read (level 3), the skin drawn when none is named,
// and the package mounted at a ".Z2S" data path.
//
// Also MasterSetupReading.
//
// Runs inside the processing core's constructor, on the thread that builds
// the engine. Process-wide effects: the debug log's folder and level, the
// signal library's thread count, the calling thread's random sequence (when
// a skin is drawn), and the package mounted into the instance's store.
#pragma once

#include "core/settings/MasterSetup.h"
#include "foundation/CountedRef.h"
#include "foundation/FileStore.h"
#include "foundation/PatchList.h"
#include "foundation/Text.h"
#include "foundation/XmlDocument.h"

#include <cstdint>

struct MasterSetupReading
{
    MasterSetup settings;
    CountedRef<XmlDocument> document; // the setup as read (after merge and redirect), kept for the writer
    CountedRef<PatchList> patches;    // the last section's PATCH list; empty when none
};

// The clock that seeds the random skin choice: milliseconds since start-up.
using MillisecondClock = uint32_t (*)();

// setupName and setupText: "0" for none. With a setup text, no file is
// read. store may be empty. Throws Text (after one log line naming the
// file) when the setup file or text, or a redirect target, is not readable
// XML. A missing file or one without MASTER gives the defaults, with
// masterFound false.
MasterSetupReading readMasterSetup (const Text& setupFolder, const Text& setupName, const Text& setupText, int16_t engineNumber,
                                    int32_t sampleRate, const CountedRef<FileStore>& store, MillisecondClock clock = nullptr);
