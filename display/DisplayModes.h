// DisplayModes: the pages of the display by number (modes), their titles,
// the page rules that turn a page name into the next mode, and the six
// soft-key page lists. Constant tables; the display server builds its rule
// table and page lists from them once.
#pragma once

#include "foundation/Text.h"

#include <array>
#include <cstdint>
#include <span>

struct DisplayMode
{
    static constexpr int16_t blank = -1;          // reached by no rule
    static constexpr int16_t program = 0;         // PROG
    static constexpr int16_t list = 1;            // LIST
    static constexpr int16_t master = 2;          // MAST
    static constexpr int16_t midi = 3;            // MIDI
    static constexpr int16_t disk = 4;            // DISK
    static constexpr int16_t kernel = 5;          // KERN
    static constexpr int16_t memory = 6;          // MEMO, also EDIT
    static constexpr int16_t lfos = 7;            // LFOS
    static constexpr int16_t global = 8;          // GLOB
    static constexpr int16_t funs = 9;            // FUNS
    static constexpr int16_t evfs = 10;           // EVFS
    static constexpr int16_t envs = 11;           // ENVS
    static constexpr int16_t dyns = 12;           // DYNS
    static constexpr int16_t prms = 13;           // PRMS
    static constexpr int16_t parameter = 14;      // PARM
    static constexpr int16_t about = 15;          // ABOUT
    static constexpr int16_t test = 16;           // TEST
    static constexpr int16_t compactList = 17;    // the simple mode's pages
    static constexpr int16_t compactProgram = 18;
    static constexpr int16_t compactMaster = 19;
    static constexpr int16_t boot = 20;           // BOOT, the start mode
    static constexpr int16_t bootError = 21;      // ERRR
    static constexpr int16_t batch = 22;          // BTCH, the job page
    static constexpr int16_t compactBatch = 23;

    static constexpr int32_t pageCount = 20;      // modes 0 to 19: the pages of the page table
    static constexpr int32_t count = 24;

    static bool isPage (int32_t mode) { return mode >= 0 && mode < pageCount; }
    static bool isJobPage (int32_t mode) { return mode == batch || mode == compactBatch; }
};

// The title a mode's page draws on its first row; "" for the boot and error
// pages (which draw none) and for modes outside 0 to 23.
Text modeTitle (int32_t mode);

// One page rule: from mode (negative: any mode) and page name to mode.
struct PageRule
{
    int16_t from;
    const char* name;
    int16_t to;
};

// The rules in lookup order: the first rule whose from mode matches (or is
// negative) and whose name equals the request exactly wins.
std::span<const PageRule> pageRules();

// One entry of a soft-key page list.
struct SoftKeyEntry
{
    const char* name;
    int16_t mode;
};

inline constexpr int32_t softKeyListCount = 6;
// The entries of soft-key list index (0 to 5), in order.
std::span<const SoftKeyEntry> softKeyList (int32_t index);
