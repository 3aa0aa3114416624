/*
 * Turns a picture name into a shared, decoded bitmap. A lookup first settles whether the skin
 * store or a built-in id supplies the picture, builds a key from that, and decodes only when the
 * cache has no matching entry. The cache and the caller's used list each hold a counted reference
 * to the same bitmap. That count later tells the clean-up which pictures have no holder left, so
 * the used list has to be emptied before the counts are read.
 */
#include "editor/PanelBitmap.h"

#include "library/skin/SkinModel.h"

#include <algorithm>
#include <span>

namespace
{

// A name that stands for no picture: "0", "NULL" or nothing.
bool isNoName (const Text& name)
{
    const Text value = nullToZero (name);
    return value.isEmpty() || value == "0";
}

// Whether the store can give the named entry: loaded in memory, or a file
// in its folder. A name that climbs out of the skin's folder is never one
// of the skin's pictures.
bool storeHolds (FileStore& store, const Text& name)
{
    if (isNoName (name) || leavesItsFolder (name))
        return false;
    // An entry already in memory counts even without a file in the folder; one that is known but
    // not loaded still needs its file there.
    if (const FileStoreEntry* entry = store.find (name); entry != nullptr && entry->loaded)
        return true;
    return fileExists (store.folder(), name);
}

bool keyLess (const NamedBitmap& entry, const Text& key) { return entry.key < key; }

} // namespace

PanelBitmap::PanelBitmap (int32_t resourceId) : gui::Bitmap (resourceId)
{
}

bool PanelBitmap::loadFromStore (FileStore& store, const Text& name)
{
    if (isNoName (name) || leavesItsFolder (name))
        return false;
    int32_t id = -1;
    if (const FileStoreEntry* entry = store.find (name))
        id = entry->id;
    else if (fileExists (store.folder(), name))
        id = store.registerEntry (name, FileStore::Lookup::anyMatch, FileStore::Indexing::byIdOnly).id;
    if (id < 0)
        return false;
    store.loadEntry (id, FileStore::Reload::onlyIfUnloaded);
    const FileStore::EntryImage image = store.entryImage (id);
    if (! image.loaded || image.bytes == nullptr || image.sizeBytes <= 0)
        return false;
    return loadPng (std::span<const uint8_t> (image.bytes, static_cast<size_t> (image.sizeBytes)));
}

// ---- NamedBitmap ----

bool NamedBitmap::matches (const Text& nameText, const Text& storeText, int32_t resourceId) const
{
    // Names and folders are compared in upper case, as keyFor builds the key, so spellings that
    // differ only in case share one entry.
    return name.upper() == nameText.upper() && store.upper() == storeText.upper() && id == resourceId;
}

// ---- NamedBitmapList ----

std::optional<NamedBitmap> NamedBitmapList::find (const Text& key, const Text& name, const Text& store, int32_t id)
{
    EventLock::Scoped hold (lock);
    // Different entries can have equal keys, since the parts are joined by plain underscores:
    // folder "A_B" with name "C" and folder "A" with name "B_C" both give "A_B_C_0". The loop
    // therefore walks the whole run of equal keys and compares the separate fields.
    for (auto entry = std::lower_bound (entries.begin(), entries.end(), key, keyLess); entry != entries.end() && entry->key == key;
         ++entry)
        if (entry->matches (name, store, id))
            return *entry;
    return std::nullopt;
}

void NamedBitmapList::insertByKey (const NamedBitmap& entry)
{
    EventLock::Scoped hold (lock);
    // Inserting at the upper bound keeps the ascending order that the binary search in find relies
    // on, and leaves entries of equal key in the order they came.
    const auto after = std::upper_bound (entries.begin(), entries.end(), entry.key,
                                         [] (const Text& key, const NamedBitmap& other) { return key < other.key; });
    entries.insert (after, entry);
}

bool NamedBitmapList::removeAt (int32_t index)
{
    NamedBitmap removed; // released after the lock
    {
        EventLock::Scoped hold (lock);
        if (index < 0 || static_cast<size_t> (index) >= entries.size())
            return false;
        removed = std::move (entries[static_cast<size_t> (index)]);
        entries.erase (entries.begin() + index);
    }
    return true;
}

void NamedBitmapList::clear()
{
    std::vector<NamedBitmap> removed; // released after the lock
    {
        EventLock::Scoped hold (lock);
        removed.swap (entries);
    }
}

int32_t NamedBitmapList::count()
{
    EventLock::Scoped hold (lock);
    return static_cast<int32_t> (entries.size());
}

std::vector<NamedBitmap> NamedBitmapList::snapshot()
{
    EventLock::Scoped hold (lock);
    return entries;
}

// ---- BitmapCache ----

Text BitmapCache::keyFor (const Text& storeFolder, const Text& foundName, int32_t id)
{
    return storeFolder.upper() + "_" + foundName.upper() + "_" + Text (id);
}

gui::Ref<PanelBitmap> BitmapCache::lookup (const CountedRef<FileStore>& store, NamedBitmapList& used, const Text& name,
                                           int32_t defaultId, const CountedRef<FileStore>* altStore)
{
    FileStore* const skinStore = store.get();
    const Text storeText = skinStore != nullptr ? skinStore->folder() : Text ("");
    Text file ("");
    int32_t id = defaultId;
    // A held name gets id 0 whatever the default was, so controls with different defaults share
    // its entry. Otherwise file stays empty and the default id decides: folder "/s/" with id 200
    // gives the key "/S/__200".
    if (skinStore != nullptr && storeHolds (*skinStore, name))
    {
        file = name;
        id = 0;
    }
    const Text key = keyFor (storeText, file, id);

    std::optional<NamedBitmap> entry = cacheEntries.find (key, file, storeText, id);
    if (! entry)
    {
        NamedBitmap made;
        made.key = key;
        made.name = file;
        made.store = storeText;
        made.id = id;
        made.bitmap = gui::makeRef<PanelBitmap> (id);
        // A non-empty file here means storeHolds accepted it, so skinStore is not null. The
        // alternative store goes first; if it fails, the bitmap is unchanged and the skin store is
        // tried. The entry is cached even when both fail, so later lookups do not decode again.
        if (id == 0 && ! isNoName (file))
        {
            FileStore* const alternative = altStore != nullptr ? altStore->get() : nullptr;
            if (alternative == nullptr || ! made.bitmap->loadFromStore (*alternative, file))
                made.bitmap->loadFromStore (*skinStore, file);
        }
        cacheEntries.insertByKey (made);
        entry = std::move (made);
    }
    if (! used.find (key, file, storeText, id))
        used.insertByKey (*entry);
    return entry->bitmap;
}

void BitmapCache::releaseUnused (NamedBitmapList& used)
{
    used.clear();
    // Going from the end keeps the indices still to be visited valid, because a removal shifts
    // only the entries behind it.
    for (int32_t index = cacheEntries.count() - 1; index >= 0; --index)
    {
        bool onlyTheCacheHoldsIt = false;
        {
            EventLock::Scoped hold (cacheEntries.lock);
            if (static_cast<size_t> (index) < cacheEntries.entries.size())
            {
                const gui::Ref<PanelBitmap>& bitmap = cacheEntries.entries[static_cast<size_t> (index)].bitmap;
                // A count of 1 is the cache's own reference. The entry is read by reference, as a
                // copy would raise the count and keep every picture alive.
                onlyTheCacheHoldsIt = ! bitmap || bitmap->useCount() <= 1;
            }
        }
        if (onlyTheCacheHoldsIt)
            cacheEntries.removeAt (index);
    }
}
