// PanelBitmap: a picture of the editor panel (background, handles, knob
// strips, lamps, buttons, meter segments, LCD glyph strips), made from a
// built-in resource of the module or from an entry of a skin store. Also
// NamedBitmap, NamedBitmapList and BitmapCache, through which the editor
// looks every picture up by name once, so that a picture is decoded once
// and shared by every view that shows it.
//
// Lookup: a name the skin store holds wins over the default resource id; a
// missing name ("0", "NULL", "" or one the store lacks) gives the built-in
// resource of that id, or an empty 0 x 0 picture when there is none; an
// alternative store (a skin package) can replace any picture the skin store
// holds, but a name only it holds is not found.
//
// Threads: every list operation takes the list's own lock; the editor also
// holds the cache's lock() around a series of lookups and the clean-up, so
// that lookups of one name from two threads find one entry.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/EventLock.h"
#include "foundation/FileStore.h"
#include "foundation/Text.h"
#include "platform/gui/Bitmap.h"

#include <cstdint>
#include <optional>
#include <vector>

class PanelBitmap : public gui::Bitmap
{
public:
    PanelBitmap() = default; // 0 x 0
    // The module's resource of that id; 0 x 0 when there is none.
    explicit PanelBitmap (int32_t resourceId);

    // The store's entry of that name (loaded from its folder when needed)
    // decoded as a PNG picture, which replaces this one. False, and the
    // picture unchanged, when the store lacks the name or it does not decode.
    bool loadFromStore (FileStore& store, const Text& name); // [any]
};

// One cache entry: the picture of one key. name is "" for a resource
// picture; id is 0 for a store picture.
struct NamedBitmap
{
    Text key;                       // upper(store) "_" upper(name) "_" id
    Text name;
    Text store;                     // the store's folder text
    int32_t id = 0;
    gui::Ref<PanelBitmap> bitmap;   // the entry's own reference

    bool matches (const Text& nameText, const Text& storeText, int32_t resourceId) const;
};

// A list of entries kept in byte order of their keys, under its own lock.
class NamedBitmapList
{
public:
    NamedBitmapList() = default;
    NamedBitmapList (const NamedBitmapList&) = delete;
    NamedBitmapList& operator= (const NamedBitmapList&) = delete;

    // A copy of the entry of that key whose name, store and id match (as
    // the cache compares them), if any.
    std::optional<NamedBitmap> find (const Text& key, const Text& name, const Text& store, int32_t id); // [any]
    // Inserts a copy after every entry whose key is not greater.
    void insertByKey (const NamedBitmap& entry); // [any]
    bool removeAt (int32_t index);               // [any] false outside the list
    void clear();                                // [any] releases every entry
    int32_t count();                             // [any]
    std::vector<NamedBitmap> snapshot();         // [any] copies, in key order

private:
    friend class BitmapCache;

    EventLock lock {"panelBitmapLock"}; // held for one operation, never across another lock
    std::vector<NamedBitmap> entries; // ascending key in byte order; under lock
};

class BitmapCache
{
public:
    BitmapCache() = default;
    BitmapCache (const BitmapCache&) = delete;
    BitmapCache& operator= (const BitmapCache&) = delete;

    // The picture for name (or defaultId) from store, as described above;
    // used gets a copy of the entry (a second reference) when it has none
    // for the key. store may be empty (then only the resource counts);
    // altStore may be empty or null.
    gui::Ref<PanelBitmap> lookup (const CountedRef<FileStore>& store, NamedBitmapList& used, const Text& name,
                                  int32_t defaultId, const CountedRef<FileStore>* altStore = nullptr); // [any, under lock()]

    // Empties used (releasing its references), then removes, from the last
    // entry to the first, every entry whose picture nobody else holds.
    void releaseUnused (NamedBitmapList& used); // [any, under lock()]

    // The key a lookup of name with this default id from a store of that
    // folder uses ("" for a name the store does not hold).
    static Text keyFor (const Text& storeFolder, const Text& foundName, int32_t id);

    NamedBitmapList& entries() { return cacheEntries; }
    EventLock& lock() { return cacheLock; } // held by the editor around series of lookups

private:
    NamedBitmapList cacheEntries;
    EventLock cacheLock {"bitmapCacheLock"};
};
