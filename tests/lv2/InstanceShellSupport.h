// What the in-process LV2 suites give an instance as its host would: a URI
// map, a worker on a thread of its own, a log, and a response file made
// here.
#pragma once

#include "lv2/Lv2Instance.h"

#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lv2_instance_testing
{

using zorvan_lv2::Lv2Instance;

// A URI map for an in-process instance.
struct TestMap
{
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map { this,
        [] (LV2_URID_Map_Handle handle, const char* uri)
        {
            auto* self = static_cast<TestMap*> (handle);
            std::lock_guard<std::mutex> hold (self->lock);
            return self->ids.emplace (uri, static_cast<LV2_URID> (self->ids.size () + 1)).first->second;
        } };
};

// A host's worker for an in-process instance: schedule_work copies the
// request into a slot made beforehand (no allocation on the audio thread),
// a thread of its own hands it to the instance's work().
class TestWorker
{
public:
    static constexpr size_t slotBytes = 4096;
    static constexpr size_t slotCount = 64;

    TestWorker ()
        : slots (slotCount, std::vector<uint8_t> (slotBytes))
        , sizes (slotCount)
    {
    }
    ~TestWorker () { stop (); }

    void start (Lv2Instance& target)
    {
        instance = &target;
        thread = std::thread ([this] { serve (); });
    }
    void stop ()
    {
        {
            std::lock_guard<std::mutex> hold (lock);
            stopping = true;
        }
        changed.notify_all ();
        if (thread.joinable ())
            thread.join ();
    }
    LV2_Worker_Schedule* feature () { return &schedule; }

private:
    static LV2_Worker_Status scheduleWork (LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
    {
        auto* self = static_cast<TestWorker*> (handle);
        std::lock_guard<std::mutex> hold (self->lock);
        if (size > slotBytes || self->queued - self->served >= slotCount)
            return LV2_WORKER_ERR_NO_SPACE;
        const size_t slot = self->queued++ % slotCount;
        std::memcpy (self->slots[slot].data (), data, size);
        self->sizes[slot] = size;
        self->changed.notify_all ();
        return LV2_WORKER_SUCCESS;
    }
    void serve ()
    {
        std::unique_lock<std::mutex> hold (lock);
        for (;;)
        {
            changed.wait (hold, [this] { return stopping || served < queued; });
            if (stopping)
                return;
            const size_t slot = served % slotCount;
            hold.unlock ();
            instance->work (sizes[slot], slots[slot].data ());
            hold.lock ();
            ++served;
        }
    }

    Lv2Instance* instance = nullptr;
    LV2_Worker_Schedule schedule { this, &TestWorker::scheduleWork };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> slots;
    std::vector<uint32_t> sizes;
    size_t queued = 0; // under lock
    size_t served = 0; // under lock
    bool stopping = false; // under lock
    std::thread thread;
};

// The host's log for an in-process instance: the lines it printed.
class TestLog
{
public:
    LV2_Log_Log* feature () { return &log; }
    std::vector<std::string> lines ()
    {
        std::lock_guard<std::mutex> hold (lock);
        return printed;
    }
    bool has (const std::string& text)
    {
        for (const std::string& line : lines ())
            if (line.find (text) != std::string::npos)
                return true;
        return false;
    }

private:
    static int print (LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
    {
        va_list args;
        va_start (args, format);
        const int written = printArgs (handle, type, format, args);
        va_end (args);
        return written;
    }
    static int printArgs (LV2_Log_Handle handle, LV2_URID, const char* format, va_list args)
    {
        char line[2048];
        const int written = std::vsnprintf (line, sizeof line, format, args);
        auto* self = static_cast<TestLog*> (handle);
        std::lock_guard<std::mutex> hold (self->lock);
        self->printed.emplace_back (line);
        return written;
    }

    std::mutex lock;
    std::vector<std::string> printed;
    LV2_Log_Log log { this, &TestLog::print, &TestLog::printArgs };
};

// The samples of a mono response at 48 kHz: a decaying click.
inline std::vector<float> responseSamples ()
{
    constexpr uint32_t frames = 2400;
    std::vector<float> samples (frames);
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] = (i % 7 == 0 ? 0.5f : -0.25f) * std::exp (-static_cast<float> (i) / 400.0f);
    return samples;
}

// A response as a file of 32-bit floats: a mono one at 48 kHz (that one
// unless given another), or the interleaved frames of channels at rate.
inline void writeResponseFile (const std::string& path, const std::vector<float>& samples = responseSamples (),
    uint16_t channels = 1, uint32_t rate = 48000)
{
    const auto bytes = static_cast<uint32_t> (samples.size () * 4);
    const auto word = [] (std::ofstream& out, uint32_t value, int count)
    {
        for (int b = 0; b < count; ++b)
            out.put (static_cast<char> ((value >> (8 * b)) & 0xFF));
    };
    std::ofstream out (path, std::ios::binary);
    out << "RIFF";
    word (out, 36 + bytes, 4);
    out << "WAVEfmt ";
    word (out, 16, 4);
    word (out, 3, 2); // IEEE float
    word (out, channels, 2);
    word (out, rate, 4);
    word (out, rate * 4 * channels, 4);
    word (out, 4 * channels, 2);
    word (out, 32, 2);
    out << "data";
    word (out, bytes, 4);
    out.write (reinterpret_cast<const char*> (samples.data ()), static_cast<std::streamsize> (bytes));
}

} // namespace lv2_instance_testing
