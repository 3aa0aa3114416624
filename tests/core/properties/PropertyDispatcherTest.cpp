// The rules every property row shares: the guarded selection, the
// not-started and dead rules, neutral answers for what no row serves, and
// index checks.
#include "tests/core/properties/PropertyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace property_dispatcher_test
{

using namespace property_testing;

// The ids each operation serves only after the boot.
const std::map<PropertyOperation, std::set<PropertyId>> guardedIds {
    {PropertyOperation::getDouble, {0, 1, 3, 4, 5, 8, 12, 14, 19, 34, 36, 155, 156, 193, 263}},
    {PropertyOperation::setDouble, {0, 1, 8, 12, 19}},
    {PropertyOperation::getBool, {2, 11, 20, 21, 23, 24, 25, 26, 27, 31, 33, 35, 37}},
    {PropertyOperation::setBool, {11, 20, 21, 23, 24, 33, 35, 37}},
    {PropertyOperation::getLong, {6, 7, 10, 28, 29, 30}},
    {PropertyOperation::setLong, {7, 10, 30, 83}},
    {PropertyOperation::getText, {9, 13, 15, 16, 17, 39, 40, 76, 87, 152, 153}},
    {PropertyOperation::setText, {9, 13, 39, 56, 64, 87}},
    {PropertyOperation::setInt, {294}},
};

// Looks the pair up in the list above. An operation without an entry there, such as getInt, has no
// guarded ids and gives false.
bool listedAsGuarded (PropertyOperation operation, PropertyId id)
{
    const auto list = guardedIds.find (operation);
    return list != guardedIds.end() && list->second.count (id) > 0;
}

// Compares the dispatcher's rows with the list in both directions: a guarded row that is not
// listed fails, and so does a listed one that is served without a guard. A new guarded row
// therefore needs an entry in the list as well.
TEST (PropertyTables, EachIdHasOneRowPerOperationAndTheGuardedOnesAreThoseListed)
{
    EXPECT_EQ (PropertyDispatcher::conflictingRows(), 0);
    for (PropertyOperation operation : allOperations)
        for (PropertyId id = Id::first; id <= Id::last; ++id)
        {
            // A pair without a row has no guard to compare and is passed over.
            if (PropertyDispatcher::serves (operation, id))
            {
                EXPECT_EQ (PropertyDispatcher::isGuarded (operation, id), listedAsGuarded (operation, id))
                    << "operation " << static_cast<int> (operation) << " id " << id;
            }
        }
}

// Shows the two kinds of id side by side before the boot. The program's gain answers 0.0 and
// refuses a set, while values from the setup keys can already be read.
TEST (PropertyDispatcher, BeforeTheBootGuardedIdsAreNeutralWhileSetupValuesAnswer)
{
    PropertyCore core (core_testing::key ("FASTBOOT", "1") + core_testing::key ("METERTYPE", "5"));
    // Written straight into the program, so that a neutral 0.0 can be told from the real value and
    // a set that slipped through would show.
    core.program().numbers.gainPadIn = 0.5;
    EXPECT_EQ (core->getDouble (Id::gainPadIn, nullptr), 0.0);
    core->setDouble (Id::gainPadIn, 0.25, nullptr);
    EXPECT_EQ (core.program().numbers.gainPadIn, 0.5);
    EXPECT_TRUE (core->getBool (Id::fastBootWithoutInstaller, nullptr));
    EXPECT_TRUE (core->getBool (Id::mode, nullptr)); // the default
    EXPECT_EQ (core->getShort (Id::meterType, nullptr), 5);
    EXPECT_TRUE (core->getBool (Id::notStarted, nullptr));

    // MODE takes effect before and after the boot.
    core->setBool (Id::mode, false, nullptr);
    EXPECT_FALSE (core->getBool (Id::mode, nullptr));
    core.finishBoot();
    core->setBool (Id::mode, true, nullptr);
    EXPECT_TRUE (core->getBool (Id::mode, nullptr));
    // Still the value from the start: the set of 0.25 before the boot was dropped, not kept for
    // later.
    EXPECT_EQ (core->getDouble (Id::gainPadIn, nullptr), 0.5);
    EXPECT_FALSE (core->getBool (Id::notStarted, nullptr));
}

// Goes through all guarded pairs before the boot. Gets must give the neutral answer, sets and
// commands must leave the digest of the core as it was, and a few of the ids are then read after
// the boot.
TEST (PropertyDispatcher, GuardedRowsAreNeutralAndChangeNothingBeforeTheBootAndAnswerAfterIt)
{
    // These keys give the setup folder and the scan flag values that differ from a neutral answer,
    // so the reads after the boot can tell the two apart.
    PropertyCore core (core_testing::key ("SETUPSUBPATH", "setups/") + core_testing::key ("SCANBOOT", "1"));
    const std::string before = digest (*core);
    for (PropertyOperation operation : allOperations)
        for (PropertyId id = Id::first; id <= Id::last; ++id)
        {
            if (! PropertyDispatcher::isGuarded (operation, id))
                continue;
            PropertyArgs args {0, 0};
            if (isGet (operation))
                EXPECT_EQ (answer (*core, operation, id, &args), "") << static_cast<int> (operation) << " " << id;
            else
                change (*core, operation, id, &args);
        }
    EXPECT_EQ (digest (*core), before);

    // The same core is used on, so the answers below show that the boot alone made the difference.
    core.finishBoot();
    EXPECT_NE (answer (*core, PropertyOperation::getText, Id::setupFolder, nullptr), "");
    EXPECT_EQ (answer (*core, PropertyOperation::getBool, Id::scanBoot, nullptr), "true");
    EXPECT_EQ (answer (*core, PropertyOperation::getText, Id::controlLabel, nullptr), "Mix 1");
}

// Covers two kinds of unserved pair: ids outside the table, just past either end and far away, and
// ids inside it for which the operation has no row.
TEST (PropertyDispatcher, UnservedPairsAreNeutralAndChangeNothing)
{
    PropertyCore core;
    core.finishBoot();
    const std::string before = digest (*core);
    for (PropertyOperation operation : allOperations)
        for (PropertyId id : {Id::first - 1, Id::last + 1, int32_t {1000000}, int32_t {-70000}})
        {
            // Small index values are used, so that the missing row and not a bad index is what
            // makes the answer neutral.
            PropertyArgs args {1, 1};
            if (isGet (operation))
                EXPECT_EQ (answer (*core, operation, id, &args), "");
            else
                change (*core, operation, id, &args);
        }
    for (PropertyOperation operation : allOperations)
        for (PropertyId id = Id::first; id <= Id::last; ++id)
        {
            if (PropertyDispatcher::serves (operation, id))
                continue;
            PropertyArgs args {1, 1};
            if (isGet (operation))
                EXPECT_EQ (answer (*core, operation, id, &args), "") << static_cast<int> (operation) << " " << id;
            else
                change (*core, operation, id, &args);
        }
    // One comparison after both loops covers all the sets and commands that ran in them.
    EXPECT_EQ (digest (*core), before);
}

// Sets and commands must return without reaching for parts that a dead core does not have. The
// bool gets are called without checking the answer, because some flags are true even then, as the
// last two lines show.
TEST (PropertyDispatcher, ADeadCoreAnswersNeutralValuesToAllButGetBool)
{
    // Declared before the core and so destroyed after it, which keeps the folder in place for the
    // core's whole life.
    core_testing::CoreFolder folder;
    const auto core = core_testing::makeCore (folder, core_testing::deadCoreParts());
    ASSERT_TRUE (core->isDead());
    for (PropertyOperation operation : allOperations)
        for (PropertyId id = Id::first; id <= Id::last; ++id)
        {
            PropertyArgs args {0, 0};
            if (! isGet (operation))
                change (*core, operation, id, &args);
            else if (operation != PropertyOperation::getBool)
                EXPECT_EQ (answer (*core, operation, id, &args), "") << static_cast<int> (operation) << " " << id;
            else
                answer (*core, operation, id, &args); // flags and settings only: nothing else was built
        }
    EXPECT_TRUE (core->getBool (Id::notStarted, nullptr));
    EXPECT_TRUE (core->getBool (Id::constructed, nullptr));
}

// One call with an index outside its range: the operation, the id and the arguments to pass.
struct IndexCase
{
    PropertyOperation operation;
    PropertyId id;
    PropertyArgs args;
};

// Where the count is fixed the rows take the first index past the end or a negative one, so a
// check that is off by one shows up: 26 for controls, 4 for LFOs, 16 for parameters. Where two
// indices are used, as in a swap or an envelope stage, either can be the bad one.
TEST (PropertyDispatcher, IndicesOutsideTheirCountsAreNeutralAndChangeNothing)
{
    PropertyCore core;
    core.finishBoot();
    // Far beyond any location, console line or list entry of this core, so an unchecked index
    // would reach well outside the storage.
    const int32_t farLocation = 1000000000;
    const std::vector<IndexCase> cases {
        {PropertyOperation::getDouble, Id::controlNormalized, {26, 0}},
        {PropertyOperation::getDouble, Id::controlNormalized, {-1, 0}},
        {PropertyOperation::setDouble, Id::controlNormalized, {26, 0}},
        {PropertyOperation::setDouble, Id::copyControlValue, {-1, 0}},
        {PropertyOperation::getText, Id::controlLabel, {26, 0}},
        {PropertyOperation::getText, Id::hostParameterValueText, {-3, 0}},
        {PropertyOperation::getDouble, Id::lfoRateLo, {4, 0}},
        {PropertyOperation::setDouble, Id::lfoMinRate, {4, 0}},
        {PropertyOperation::getText, Id::lfoShape, {-1, 0}},
        {PropertyOperation::getText, Id::prmLabel, {16, 0}},
        {PropertyOperation::setText, Id::prmLabel, {16, 0}},
        {PropertyOperation::command, Id::prmSwap, {0, 16}},
        {PropertyOperation::command, Id::prmSwap, {-1, 0}},
        {PropertyOperation::getDouble, Id::envLevel, {0, 4}},
        {PropertyOperation::setDouble, Id::envLevel, {0, -1}},
        {PropertyOperation::getShort, Id::envCurve, {2, 0}},
        {PropertyOperation::getDouble, Id::slotFadeOut, {-1, 0}},
        {PropertyOperation::getLong, Id::slotSecondDimension, {100, 0}},
        {PropertyOperation::getText, Id::locationName, {farLocation, 0}},
        {PropertyOperation::getText, Id::locationName, {-1, 0}},
        {PropertyOperation::setText, Id::locationName, {farLocation, 0}},
        {PropertyOperation::getText, Id::locationCategory, {farLocation, 1}},
        {PropertyOperation::getText, Id::locationPath, {farLocation, 0}},
        {PropertyOperation::getInt, Id::nextLocation, {farLocation, 1}},
        {PropertyOperation::getText, Id::consoleLine, {farLocation, 0}},
        {PropertyOperation::getText, Id::consoleLine, {-1, 0}},
        {PropertyOperation::getText, Id::folderList, {farLocation, 0}},
        {PropertyOperation::getText, Id::channelFunction, {10, 0}},
        {PropertyOperation::getText, Id::programCategory, {3, 0}},
        {PropertyOperation::getText, Id::topCategory, {-1, 0}},
    };
    const std::string before = digest (*core);
    for (const IndexCase& c : cases)
    {
        // The calls take a pointer to arguments they may change, and the table is constant, so
        // each row is copied first.
        PropertyArgs args = c.args;
        if (isGet (c.operation))
            EXPECT_EQ (answer (*core, c.operation, c.id, &args), "") << c.id << " " << c.args.first;
        else
            change (*core, c.operation, c.id, &args);
    }
    EXPECT_EQ (digest (*core), before);
}

// A NaN compares false with every bound, so range checks alone can let it through; it has to be
// refused on its own, like the two infinities.
TEST (PropertyDispatcher, SetDoubleIgnoresValuesThatAreNotNumbers)
{
    PropertyCore core;
    core.finishBoot();
    // Real values are stored before the digest is taken, so that a bad value replacing them, or
    // resetting them to zero, would be seen.
    core->setDouble (Id::feedbackFactor, 0.5, nullptr);
    PropertyArgs control {0, 0};
    core->setDouble (Id::controlHostValue, 0.25, &control);
    const std::string before = digest (*core);
    // HUGE_VAL stands for infinity here and is tried with both signs. The ids below reach
    // different targets: the program, a control by two paths, and an LFO.
    for (double bad : {std::nan (""), HUGE_VAL, -HUGE_VAL})
    {
        core->setDouble (Id::feedbackFactor, bad, nullptr);
        core->setDouble (Id::controlHostValue, bad, &control);
        core->setDouble (Id::controlNormalized, bad, &control);
        core->setDouble (Id::aheadLength, bad, nullptr);
        core->setDouble (Id::lfoMinRate, bad, &control);
    }
    EXPECT_EQ (digest (*core), before);
}

} // namespace property_dispatcher_test
