// Counting the files a thread opens: the C library's open, openat, creat
// and fopen (and their 64-bit forms) are replaced in the test executables
// that link FileOpenCounter.cpp (an object of its own, zorvan_file_open_
// counter), counted per thread and passed on to the C library's own.
#pragma once

#include <cstdint>

namespace testing_support
{

uint64_t threadFileOpens(); // files this thread opened (any outcome)

// Counts the files the current thread opens inside the scope.
class FileOpenScope
{
public:
    FileOpenScope();
    uint64_t opens() const;

private:
    uint64_t atStart;
};

} // namespace testing_support
