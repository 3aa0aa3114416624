// The fortified forms of open and openat are inline wrappers of the same
// names: this file defines the functions themselves.
#undef _FORTIFY_SOURCE
#include "tests/support/FileOpenCounter.h"

#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

namespace file_open_counter
{

thread_local uint64_t opensOnThread = 0;

// The C library's own function of that name (the next definition after ours).
template <typename Function>
Function libraryFunction (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

// The mode argument is there only when a file may be created.
mode_t modeArgument (int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t> (va_arg (arguments, int)) : 0;
}

using OpenFunction = int (*) (const char*, int, ...);
using CreatFunction = int (*) (const char*, mode_t);
using FopenFunction = FILE* (*) (const char*, const char*);

FILE* countedFopen (FopenFunction library, const char* path, const char* mode)
{
    ++opensOnThread;
    return library (path, mode);
}

} // namespace file_open_counter

namespace testing_support
{

uint64_t threadFileOpens() { return file_open_counter::opensOnThread; }

FileOpenScope::FileOpenScope() : atStart (threadFileOpens()) {}

uint64_t FileOpenScope::opens() const { return threadFileOpens() - atStart; }

} // namespace testing_support

extern "C" {

int open (const char* path, int flags, ...)
{
    using namespace file_open_counter;
    static const auto library = libraryFunction<OpenFunction> ("open");
    va_list arguments;
    va_start (arguments, flags);
    const mode_t mode = modeArgument (flags, arguments);
    va_end (arguments);
    ++opensOnThread;
    return library (path, flags, mode);
}

int creat (const char* path, mode_t mode)
{
    using namespace file_open_counter;
    static const auto library = libraryFunction<CreatFunction> ("creat");
    ++opensOnThread;
    return library (path, mode);
}

FILE* fopen (const char* path, const char* mode)
{
    static const auto library = file_open_counter::libraryFunction<file_open_counter::FopenFunction> ("fopen");
    return file_open_counter::countedFopen (library, path, mode);
}

FILE* fopen64 (const char* path, const char* mode)
{
    static const auto library = file_open_counter::libraryFunction<file_open_counter::FopenFunction> ("fopen64");
    return file_open_counter::countedFopen (library, path, mode);
}

} // extern "C"
