// SlotMap: the panel's parameter-to-engine map. For each of the 26 host
// parameters, 64 program entries and 20 meters it names the engines (by
// index from 0; -1 for none) that receive them, per routing row, with the
// index displacements and broadcast flags. The skin fills one from its
// file; the engine rack copies it whole, as one block, at instance start.
// A plain record: trivially copyable, no locks; its owner serialises access.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

struct SlotMap
{
    static constexpr int32_t hostParameterCount = 26;
    static constexpr int32_t programEntryCount = 64;
    static constexpr int32_t meterCount = 20;
    static constexpr int32_t routingRowCount = 10;
    static constexpr int16_t noEngine = -1;

    template <int32_t columns>
    using RoutingTable = std::array<std::array<int16_t, columns>, routingRowCount>; // [row][column]

    // Every field to its starting state: no alternates, no displacement, no
    // broadcast; routing row 0 names engine 0 everywhere, rows 1-9 no
    // engine; one row in use in each table.
    void init();

    std::array<int16_t, hostParameterCount> routingAlt;             // alternate engine per parameter
    std::array<int16_t, hostParameterCount> mixSlaveAlt;            // parameter that follows each parameter; -1 none
    std::array<int16_t, hostParameterCount> routingDisplacement;    // index displacement on the engines
    std::array<int16_t, hostParameterCount> routingDisplacementAlt; // displacement where the engine lacks the control; 0 none
    std::array<int16_t, hostParameterCount> routingInputDisplacement; // as read; the rack does not use it
    std::array<bool, hostParameterCount> broadcast;                 // the parameter goes to every engine
    std::array<int16_t, programEntryCount> programDisplacement;     // program number displacement per entry
    std::array<bool, programEntryCount> programBroadcast;           // the program entry goes to every engine
    RoutingTable<meterCount> meterRouting;                          // engine of each meter, per row
    int32_t meterRoutingRows;                                       // rows in use, 1 to 10
    RoutingTable<programEntryCount> programRouting;                 // engine of each program entry, per row
    int32_t programRoutingRows;                                     // rows in use, 1 to 10
    RoutingTable<hostParameterCount> routing;                       // engine of each host parameter, per row
    int32_t routingRows;                                            // rows in use, 1 to 10
};

static_assert (std::is_trivially_copyable_v<SlotMap>, "the rack copies the slot map as one block");

inline void SlotMap::init()
{
    routingAlt.fill (noEngine);
    mixSlaveAlt.fill (-1);
    routingDisplacement.fill (0);
    routingDisplacementAlt.fill (0);
    routingInputDisplacement.fill (0);
    broadcast.fill (false);
    programDisplacement.fill (0);
    programBroadcast.fill (false);
    const auto startRows = [] (auto& table) {
        for (auto& row : table)
            row.fill (noEngine);
        table[0].fill (0);
    };
    startRows (meterRouting);
    startRows (programRouting);
    startRows (routing);
    meterRoutingRows = 1;
    programRoutingRows = 1;
    routingRows = 1;
}
