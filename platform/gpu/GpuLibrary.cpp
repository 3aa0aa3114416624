/*
 * Loads the bridge's shared library and fills a table of entry pointers by name. open() drops the
 * previous library, then tries each name in each folder under both spellings and stops at the
 * first file that loads. A file that loads but lacks entries still counts as open;
 * missingEntries() looks the names up again to report them, so a caller must consult it or test a
 * pointer before calling through it.
 */
#include "platform/gpu/GpuLibrary.h"

#include <dlfcn.h>

namespace gpu
{
namespace
{
void* openFile (const std::string& file)
{
    // RTLD_NOW makes unresolved functions fail here, not at a later call; RTLD_LOCAL keeps the
    // library's symbols out of other libraries' lookups.
    return dlopen (file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <typename Entry>
void resolve (void* handle, const char* name, Entry& entry)
{
    entry = reinterpret_cast<Entry> (dlsym (handle, name));
}
} // namespace

std::string GpuLibrary::moduleFolder()
{
    Dl_info info {};
    // dladdr finds the module by this function's own address, so code built into a plug-in gets
    // the plug-in's folder, not the host program's.
    if (dladdr (reinterpret_cast<void*> (&GpuLibrary::moduleFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string module (info.dli_fname);
    const size_t slash = module.find_last_of ('/');
    return slash == std::string::npos ? std::string() : module.substr (0, slash + 1);
}

bool GpuLibrary::open (const std::vector<std::string>& names, const std::string& onlyFolder)
{
    close();
    std::vector<std::string> folders;
    if (! onlyFolder.empty())
        folders.push_back (onlyFolder.back() == '/' ? onlyFolder : onlyFolder + "/");
    else
    {
        const std::string module = moduleFolder();
        if (! module.empty())
            folders.push_back (module);
        // An empty folder leaves a bare file name, and dlopen searches the system path only for
        // names without a slash.
        folders.push_back (std::string()); // the system's library path
    }
    for (const std::string& name : names)
        for (const std::string& folder : folders)
            for (const std::string& file : {name + ".so", "lib" + name + ".so"})
            {
                handle = openFile (folder + file);
                if (handle != nullptr)
                {
                    openedPath = folder + file;
                    resolveEntries();
                    return true;
                }
            }
    return false;
}

void GpuLibrary::close()
{
    // The pointers lead into the library's code, so a copy of the table kept by a caller is dead
    // after dlclose.
    table = BridgeEntries {};
    if (handle != nullptr)
        dlclose (handle);
    handle = nullptr;
    openedPath.clear();
}

void GpuLibrary::resolveEntries()
{
    // These lines must follow the order of bridgeEntryNames exactly: the cast hides any mismatch,
    // so a swapped line would bind a pointer to the wrong function.
    const char* const* name = bridgeEntryNames;
    resolve (handle, *name++, table.devcs);
    resolve (handle, *name++, table.init);
    resolve (handle, *name++, table.stop);
    resolve (handle, *name++, table.cudav);
    resolve (handle, *name++, table.check);
    resolve (handle, *name++, table.versn);
    resolve (handle, *name++, table.mallc);
    resolve (handle, *name++, table.free);
    resolve (handle, *name++, table.plan);
    resolve (handle, *name++, table.despl);
    resolve (handle, *name++, table.exect);
    resolve (handle, *name++, table.op32p);
    resolve (handle, *name++, table.op32d);
    resolve (handle, *name++, table.op32c);
    resolve (handle, *name++, table.opchp);
    resolve (handle, *name++, table.opchd);
    resolve (handle, *name++, table.cnm15);
    resolve (handle, *name++, table.cnm16);
    resolve (handle, *name++, table.af32p);
    resolve (handle, *name++, table.af32d);
    resolve (handle, *name++, table.af32c);
    resolve (handle, *name++, table.afchp);
    resolve (handle, *name++, table.afchd);
    resolve (handle, *name++, table.cnm17);
    resolve (handle, *name++, table.avnwe);
    resolve (handle, *name++, table.avcpe);
    resolve (handle, *name++, table.avade);
    resolve (handle, *name++, table.avfde);
    resolve (handle, *name++, table.avvmx);
    resolve (handle, *name++, table.cnm18);
}

std::vector<std::string> GpuLibrary::missingEntries() const
{
    std::vector<std::string> missing;
    if (handle == nullptr)
        return missing;
    for (const char* name : bridgeEntryNames)
        if (dlsym (handle, name) == nullptr)
            missing.emplace_back (name);
    return missing;
}

} // namespace gpu
