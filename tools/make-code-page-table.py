#!/usr/bin/env python3
"""Writes library/import/CodePageTable.cpp: the nearest Latin-1 form of the
characters beyond it that names and descriptions commonly hold, from
Unicode's decompositions (letters keep the accents Latin-1 has and lose the
others), a few letters without a decomposition, and typographic punctuation.

Usage: python3 tools/make-code-page-table.py   (from the repository's root)
"""
import unicodedata

OUT = "library/import/CodePageTable.cpp"

# Letters Unicode does not decompose, and punctuation it maps to nothing
# Latin-1 has: their plain forms.
EXTRA = {
    0x0110: "D", 0x0111: "d", 0x0126: "H", 0x0127: "h", 0x0131: "i", 0x0138: "k",
    0x0141: "L", 0x0142: "l", 0x014A: "N", 0x014B: "n", 0x0152: "OE", 0x0153: "oe",
    0x0166: "T", 0x0167: "t", 0x0180: "b", 0x0181: "B", 0x0187: "C", 0x0188: "c",
    0x0189: "D", 0x018A: "D", 0x018B: "D", 0x018C: "d", 0x0191: "F", 0x0192: "f",
    0x0193: "G", 0x0197: "I", 0x0198: "K", 0x0199: "k", 0x019A: "l", 0x019D: "N",
    0x019E: "n", 0x01A4: "P", 0x01A5: "p", 0x01AB: "t", 0x01AC: "T", 0x01AD: "t",
    0x01AE: "T", 0x01B2: "V", 0x01B3: "Y", 0x01B4: "y", 0x01B5: "Z", 0x01B6: "z",
    0x01E4: "G", 0x01E5: "g", 0x0228: "E", 0x0229: "e", 0x0234: "l", 0x0235: "n",
    0x0236: "t", 0x0237: "j", 0x023A: "A", 0x023B: "C", 0x023C: "c", 0x023D: "L",
    0x023E: "T", 0x0243: "B", 0x0244: "U", 0x0246: "E", 0x0247: "e", 0x0248: "J",
    0x0249: "j", 0x024C: "R", 0x024D: "r", 0x024E: "Y", 0x024F: "y", 0x0259: "e",
    0x1E9E: "SS",
    # Dashes and the minus sign.
    0x2010: "-", 0x2011: "-", 0x2012: "-", 0x2013: "-", 0x2014: "-", 0x2015: "-",
    0x2043: "-", 0x2212: "-", 0x2E3A: "-", 0x2E3B: "-",
    # Quotation marks and primes.
    0x2018: "'", 0x2019: "'", 0x201A: "'", 0x201B: "'", 0x2032: "'", 0x2035: "'",
    0x201C: '"', 0x201D: '"', 0x201E: '"', 0x201F: '"', 0x2033: '"', 0x2036: '"',
    0x2039: "\u00ab", 0x203A: "\u00bb", 0x02BC: "'", 0x02B9: "'", 0x02BA: '"',
    # Other punctuation and symbols.
    0x2016: "||", 0x2020: "+", 0x2021: "+", 0x2022: "\u00b7", 0x2023: ">", 0x2027: "\u00b7",
    0x2030: "%.", 0x2041: "^", 0x2044: "/", 0x2052: "%", 0x2053: "~", 0x2215: "/",
    0x2216: "\\", 0x2217: "*", 0x2219: "\u00b7", 0x2223: "|", 0x2236: ":", 0x223C: "~",
    0x2248: "~", 0x2265: ">=", 0x22C5: "\u00b7", 0x2192: "->", 0x21D2: "=>",
    0x20AC: "EUR", 0x2122: "TM", 0x2116: "No", 0x2103: "\u00b0C", 0x2109: "\u00b0F",
    0x266D: "b", 0x266F: "#", 0x266E: "",
    0x2026: "...", 0x2024: ".", 0x2025: "..",
    # Spaces become a blank; invisible characters go.
    0x200B: "", 0x200C: "", 0x200D: "", 0x2060: "", 0xFEFF: "", 0x00AD: None,
}
# The blanks of General Punctuation, and the ideographic one.
for code in list(range(0x2000, 0x200B)) + [0x202F, 0x205F, 0x3000]:
    EXTRA[code] = " "

RANGES = [(0x0100, 0x0250), (0x0250, 0x02B0), (0x1E00, 0x1F00), (0x2000, 0x2070), (0x2070, 0x20A0),
          (0x20A0, 0x20D0), (0x2100, 0x2190), (0x2190, 0x2300), (0x2460, 0x24FF), (0x2E00, 0x2E80),
          (0x3000, 0x3001), (0xFB00, 0xFB07), (0xFEFF, 0xFF00), (0xFF01, 0xFF5F)]


def latin1(text):
    return all(ord(c) <= 0xFF for c in text)


def nearest(code):
    """The nearest Latin-1 text of a character, or None when it has none."""
    if code in EXTRA:
        return EXTRA[code]
    char = chr(code)
    # Letters: the base with the marks Latin-1 can hold.
    decomposed = unicodedata.normalize("NFD", char)
    base, marks = decomposed[0], decomposed[1:]
    if latin1(base) and base.isalpha() and marks:
        result = base
        for mark in marks:
            composed = unicodedata.normalize("NFC", result[-1] + mark)
            if len(composed) == 1 and latin1(composed):
                result = result[:-1] + composed
        return result
    # Compatibility forms: ligatures, full-width letters, superscripts, numerals.
    compatible = unicodedata.normalize("NFKC", char)
    if compatible != char and latin1(compatible) and compatible.strip() != "":
        return compatible
    compatible = unicodedata.normalize("NFKD", char)
    kept = "".join(c for c in compatible if not unicodedata.combining(c))
    if compatible != char and kept and latin1(kept) and kept.strip() != "":
        return kept
    return None


def octal(text):
    """A C string literal of Latin-1 text, non-ASCII bytes as octal escapes."""
    out = ""
    for c in text:
        b = ord(c)
        if c in '"\\':
            out += "\\" + c
        elif 0x20 <= b < 0x7F:
            out += c
        else:
            out += "\\%03o" % b
    return '"' + out + '"'


def main():
    rows = []
    for start, end in RANGES:
        for code in range(start, end):
            if code in EXTRA and EXTRA[code] is None:
                continue
            text = nearest(code)
            if text is not None and latin1(text):
                rows.append((code, text))
    rows = sorted(set(rows))

    # A Latin-1 letter followed by a combining mark: the letter with it.
    compositions = []
    for base in range(0x20, 0x100):
        for mark in range(0x0300, 0x0370):
            composed = unicodedata.normalize("NFC", chr(base) + chr(mark))
            if len(composed) == 1 and ord(composed[0]) <= 0xFF and composed != chr(base):
                compositions.append((base, mark, ord(composed)))

    with open(OUT, "w", encoding="ascii") as f:
        f.write("// Made by tools/make-code-page-table.py from Unicode %s's decompositions: do not edit.\n"
                % unicodedata.unidata_version)
        f.write('#include "library/import/CodePageTable.h"\n\n')
        f.write("namespace\n{\n\n")
        f.write("constexpr NearestLatin1 nearestForms[] = {\n")
        for code, text in rows:
            f.write("    { 0x%04X, %s },\n" % (code, octal(text)))
        f.write("};\n\n")
        f.write("constexpr Latin1Composition compositions[] = {\n")
        for base, mark, composed in compositions:
            f.write("    { 0x%02X, 0x%04X, 0x%02X },\n" % (base, mark, composed))
        f.write("};\n\n} // namespace\n\n")
        f.write("std::span<const NearestLatin1> nearestLatin1Forms () { return nearestForms; }\n\n")
        f.write("std::span<const Latin1Composition> latin1Compositions () { return compositions; }\n")
    print("%s: %d characters, %d compositions" % (OUT, len(rows), len(compositions)))


main()
