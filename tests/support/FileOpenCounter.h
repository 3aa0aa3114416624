// Counting the files a thread opens: the C library's open, creat, fopen and
// fopen64 (what this code and the C++ library's file streams call) are
// replaced in the test executables that link FileOpenCounter.cpp (the
// object zorvan_file_open_counter), counted per thread and passed on to
// the C library's own.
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
