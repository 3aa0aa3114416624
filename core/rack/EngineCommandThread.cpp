/*
 * Runs one command at a time on an engine's core, handed over through plain members rather than a
 * queue. A post stores the arguments, marks the command pending and sets the wake event; the run
 * loop wakes, executes and releases the done lock, on which waitUntilDone blocks. The members need
 * no lock of their own, because the next exchange cannot write them until the thread has released
 * the idle lock.
 */
#include "core/rack/EngineCommandThread.h"

#include "core/processing/ProcessingCore.h"
#include "foundation/DebugLog.h"

#include <exception>
#include <new>

EngineCommandThread::EngineCommandThread (ProcessingCore* engineCore, int32_t index)
    : WorkerThread ("EngineCommandThread"), engineIndex (index), core (engineCore)
{
    // Last step of construction: the thread may enter run at once, and by now the members it reads
    // are initialised.
    resume();
}

EngineCommandThread::~EngineCommandThread()
{
    // Joined here because run still uses the event, locks and command members, which are destroyed
    // as soon as this body ends.
    stopAndJoin();
}

void EngineCommandThread::requestStop()
{
    WorkerThread::requestStop();
    wakeEvent.set();
}

void EngineCommandThread::lockForExchange()
{
    idleLock.acquire();
    doneLock.acquire();
    pending = false;
}

void EngineCommandThread::waitUntilDone()
{
    // With nothing posted the thread would not release the done lock, so waiting would block
    // without end.
    if (! pending)
        return;
    doneLock.acquire();
    doneLock.release();
}

void EngineCommandThread::postGetBool (PropertyId propertyId, PropertyArgs* args)
{
    id = propertyId;
    index = args;
    // Cleared first, so a read that throws leaves false as the result.
    value = false;
    post (Command::getBool);
}

void EngineCommandThread::postSetBool (PropertyId propertyId, bool newValue, PropertyArgs* args)
{
    id = propertyId;
    index = args;
    value = newValue;
    post (Command::setBool);
}

void EngineCommandThread::postSetChunk (const char* text, int32_t length)
{
    chunk = text;
    chunkLength = length;
    post (Command::setChunk);
}

void EngineCommandThread::postCall (CoreFunction coreFunction, void* callContext)
{
    function = coreFunction;
    context = callContext;
    post (Command::call);
}

void EngineCommandThread::post (Command posted)
{
    pending = true;
    command = posted;
    wakeEvent.set();
}

void EngineCommandThread::run()
{
    while (! isStopping())
    {
        if (! wakeEvent.wait (idleWaitMillis))
            continue;
        // The rack stops a thread only with no command in flight or posted
        // (its exchange locks are held): a stop's wake runs nothing.
        if (isStopping())
            break;
        // Reset before the idle lock is released: a later reset could wipe out the wake of the
        // next command.
        wakeEvent.reset();
        execute();
        commandCount.fetch_add (1);
        doneLock.release();
        idleLock.release();
    }
}

// A command that throws is logged; the locks are released either way, or
// the exchange that posted it would wait for ever.
void EngineCommandThread::execute()
{
    try
    {
        switch (command)
        {
            case Command::getBool:
                value = core->isDead() ? false : core->getBool (id, index);
                break;
            case Command::setBool:
                core->setBool (id, value, index);
                break;
            case Command::setChunk:
                runSetChunk();
                break;
            case Command::call:
                function (*core, context);
                break;
            case Command::none:
                break;
        }
    }
    catch (const Text& error)
    {
        logError ("engine " + Text (engineIndex + 1) + " command failed: " + error, 1);
    }
    catch (const std::bad_alloc&)
    {
        logError ("engine " + Text (engineIndex + 1) + " command failed: out of memory", 1);
    }
    catch (const std::exception& error)
    {
        logError ("engine " + Text (engineIndex + 1) + " command failed: " + error.what(), 1);
    }
    catch (...)
    {
        logError ("engine " + Text (engineIndex + 1) + " command failed", 1);
    }
}

void EngineCommandThread::runSetChunk()
{
    core->setChunk (chunk, chunkLength);
}
