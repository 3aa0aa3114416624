// The setup writer: writeMasterSetup puts the 38 keys that an engine may
// change at run time (measured at boot, chosen in the menu, learned from
// MIDI) into the MASTER section of the setup document it was read from;
// saveSetup then writes the whole document, indented, over the setup file.
// Every other section stays as it was read.
//
// Runs on the core's command thread (boot) or the display thread (the save
// command); the caller serialises calls on one document. Engines of one
// instance each write whole files: the last save wins.
#pragma once

#include "core/settings/MasterSetup.h"
#include "core/tables/MidiControllerMap.h"
#include "foundation/XmlDocument.h"

// Each key replaces the first element of its name in MASTER and goes last
// in it, in the writer's order; a missing MASTER is created.
void writeMasterSetup (XmlDocument& document, const MasterSetup& setup, const MidiControllerMap& midiMap);

// writeMasterSetup, then the document with the XML header to the setup
// file path, through a temporary file renamed over it. False (and logged)
// when the file could not be written; the old file then stays as it was.
bool saveSetup (XmlDocument& document, const MasterSetup& setup, const MidiControllerMap& midiMap);
