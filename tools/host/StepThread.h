// StepThread: a thread of ours that runs one step at a time for its owner,
// who waits for each (a host's audio thread as an order sees it: the calls
// keep their order, only the thread differs).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace host
{

class StepThread
{
public:
    StepThread();
    ~StepThread(); // finishes and joins
    StepThread (const StepThread&) = delete;
    StepThread& operator= (const StepThread&) = delete;

    // [owner] Runs step on the thread and returns when it is done; an
    // exception it throws is thrown again here.
    void run (const std::function<void()>& step);
    uint32_t threadId() const { return id; } // kernel thread id

private:
    void loop();

    std::mutex mutex;
    std::condition_variable changed;
    const std::function<void()>* pending = nullptr; // [mutex] the step to run
    std::exception_ptr failure;                     // [mutex] what the last step threw
    bool stopping = false;                          // [mutex]
    uint32_t id = 0;                                // set before the constructor returns
    std::thread thread;
};

} // namespace host
