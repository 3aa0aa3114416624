// Text: the system's one string type and the value it throws.
// Single-byte characters in owned storage: a text made or assigned whole
// takes its length rounded up to 8 bytes; one grown at its end (appends,
// writes past the start) grows by half again, so that appends cost linear
// time. Up to inlineCapacity bytes of that capacity live inside the object
// itself: names, numbers and most values (the bulk of the texts the XML
// readers and writers make) take no heap block.
// The length counts the terminating zero (the empty text has length 1; a
// string that never obtained storage has length 0 and reads as empty).
// Owner: whoever holds it; not thread-safe (guarded by its record's lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Resizes (or first obtains) a block with realloc, up to ten attempts; a
// size of 0 frees the block and returns null. Null when every attempt failed.
void* reallocRetry (void* block, size_t sizeBytes);

class Text
{
public:
    static constexpr uint16_t validTag = 0x0D00; // bytes 0x00, 0x0D in memory

    Text() noexcept {} // user-provided: a const Text may be default-made
    Text (const char* text); // null gives the empty text
    Text (const char* text, size_t characters);
    explicit Text (std::string_view text);
    Text (const Text& other);
    Text (Text&& other) noexcept;
    explicit Text (char character);    // "%c"; the zero character gives the empty text
    explicit Text (double value);      // "%G" with Windows exponents ("1E-005")
    explicit Text (int32_t value);     // "%i"; 0 gives "0", the absent-value marker
    explicit Text (uint32_t value);    // "%lu"
    ~Text();

    Text& operator= (const Text& other); // ignores a source without a valid tag
    Text& operator= (Text&& other) noexcept;
    Text& operator= (const char* text);
    Text& operator+= (const Text& other);
    Text& operator+= (const char* text);
    friend Text operator+ (const Text& left, const Text& right);
    friend Text operator+ (const Text& left, const char* right);

    // Stores count - 1 characters of text from 1-based position p on (p = 0
    // replaces the value). count is in length units (characters + 1); a
    // count below 0 or beyond the text takes the whole text.
    void write (const char* text, int32_t position, int32_t count);

    const char* text() const { return capacityBytes > 0 ? data() : ""; }
    std::string_view view() const { return std::string_view (text(), static_cast<size_t> (characterCount())); }
    std::string toStdString() const { return std::string (view()); }
    int32_t length() const { return lengthWithZero; }       // characters + 1; 0 without storage
    int32_t capacity() const { return capacityBytes; }
    int32_t characterCount() const { return lengthWithZero > 0 ? lengthWithZero - 1 : 0; }
    bool isEmpty() const { return characterCount() == 0; }
    bool hasStorage() const { return capacityBytes > 0; }
    char at (int32_t index) const { return text()[index]; } // index below characterCount()

    // Byte order over unsigned characters up to the terminating zero.
    static int compare (const char* left, const char* right);
    friend bool operator== (const Text& a, const Text& b) { return compare (a.text(), b.text()) == 0; }
    friend bool operator!= (const Text& a, const Text& b) { return compare (a.text(), b.text()) != 0; }
    friend bool operator< (const Text& a, const Text& b) { return compare (a.text(), b.text()) < 0; }
    friend bool operator<= (const Text& a, const Text& b) { return compare (a.text(), b.text()) <= 0; }
    friend bool operator> (const Text& a, const Text& b) { return compare (a.text(), b.text()) > 0; }
    friend bool operator>= (const Text& a, const Text& b) { return compare (a.text(), b.text()) >= 0; }
    friend bool operator== (const Text& a, const char* b) { return compare (a.text(), b != nullptr ? b : "") == 0; }
    friend bool operator!= (const Text& a, const char* b) { return ! (a == b); }

    Text upper() const;
    Text lower() const;
    // count characters from 1-based start; start below 1 counts as 1; a
    // start at or past the end gives a string without storage; a negative
    // or too long count takes the rest.
    Text mid (int32_t start, int32_t count) const;
    Text trim() const; // without leading and trailing "C" locale white space

    // The index of this text in list (count entries). byText: the first entry
    // equal to it when both are upper-cased and trimmed. byNumber: the entry
    // whose value (strtod) is nearest to this text's, the first on a tie.
    // Nothing found (or an empty list): -1 or 0 as notFound says.
    enum class IndexMode { byText, byNumber };
    enum class NotFound { givesZero, givesMinusOne };
    int32_t indexIn (int32_t count, const Text* list, IndexMode mode, NotFound notFound) const;

    Text& format (const char* printfFormat, double value); // whole result, however long
    Text fixed (double value, int32_t decimals) const;     // "%.<decimals>f"

private:
    // exact: the length rounded up to the next multiple of 8 (a text made
    // or assigned whole); geometric: at least half again the capacity (a
    // text grown at its end).
    enum class Growth { exact, geometric };
    static constexpr int32_t maxGeometricCapacity = 0x40000000;
    static constexpr int32_t inlineCapacity = 24; // a multiple of 8
    void store (const char* characters, int32_t lengthWithTerminator, int32_t atIndex);
    void ensureCapacity (int32_t lengthWithTerminator, Growth growth);
    bool isOnHeap() const { return capacityBytes > inlineCapacity; }
    char* data() { return isOnHeap() ? heapBytes : inlineBytes; }
    const char* data() const { return isOnHeap() ? heapBytes : inlineBytes; }
    bool holdsAddress (const char* address) const; // address lies inside our storage
    void takeStorageOf (Text& other);              // other is left without storage
    void releaseStorage();

    uint16_t tag = validTag;
    union
    {
        char* heapBytes = nullptr;          // owned block while capacityBytes > inlineCapacity
        char inlineBytes[inlineCapacity];   // the characters while capacityBytes <= inlineCapacity
    };
    int32_t lengthWithZero = 0;    // characters + 1 while storage exists
    int32_t capacityBytes = 0;     // multiple of 8; 0 until first stored
};
