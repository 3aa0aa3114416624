#!/usr/bin/env python3
"""Checks the user documentation: every relative link of README.md and of
the pages under docs/ leads to a file of the repository (and, with a
#fragment into a Markdown page, to one of its headings), and the README
keeps its shape: the title, its introduction and its first section within
60 lines, the whole within 250, so that its first screen stays a user's.

Usage: tools/check-docs.py [REPOSITORY]   (default: this script's repository)
Prints one line per fault and exits 1 when there is one.
"""
import pathlib
import re
import sys

FIRST_SCREEN_LINES = 60
README_LINES = 250

LINK = re.compile(r"(?<!!)\[[^\]]*\]\(([^)\s]+)\)|!\[[^\]]*\]\(([^)\s]+)\)")
CODE_FENCE = re.compile(r"^\s*```")


def prose_lines(text, keep_code_spans=False):
    """The lines outside fenced and indented code blocks, with their numbers
    (and without their code spans unless told to keep them)."""
    fenced = False
    previous_blank = True
    for number, line in enumerate(text.split("\n"), 1):
        if CODE_FENCE.match(line):
            fenced = not fenced
            continue
        indented_code = line.startswith("    ") and previous_blank
        previous_blank = line.strip() == "" or (indented_code and previous_blank)
        if fenced or indented_code:
            continue
        yield number, line if keep_code_spans else re.sub(r"`[^`]*`", "", line)


def slug(heading):
    """The fragment a Markdown renderer (GitHub's rule) gives a heading."""
    text = re.sub(r"`", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors_of(page):
    found = set()
    for _, line in prose_lines(page.read_text(encoding="utf-8"), keep_code_spans=True):
        match = re.match(r"^#{1,6}\s+(.*)$", line)
        if match:
            found.add(slug(match.group(1)))
    return found


def check_links(root, page, faults):
    text = page.read_text(encoding="utf-8")
    for number, line in prose_lines(text):
        for match in LINK.finditer(line):
            target = match.group(1) or match.group(2)
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # http:, mailto: ...
                continue
            path_part, _, fragment = target.partition("#")
            resolved = page if path_part == "" else (page.parent / path_part).resolve()
            where = f"{page.relative_to(root)}:{number}"
            if not resolved.exists():
                faults.append(f"{where}: {target}: no such file")
                continue
            if root not in resolved.parents and resolved != root:
                faults.append(f"{where}: {target}: outside the repository")
                continue
            if fragment and resolved.suffix == ".md" and fragment not in anchors_of(resolved):
                faults.append(f"{where}: {target}: no heading #{fragment} in {resolved.relative_to(root)}")


def check_readme_shape(readme, faults):
    lines = readme.read_text(encoding="utf-8").rstrip("\n").split("\n")
    if len(lines) > README_LINES:
        faults.append(f"README.md: {len(lines)} lines, more than {README_LINES}")
    sections = [i for i, line in enumerate(lines) if line.startswith("## ")]
    first_screen = sections[1] if len(sections) > 1 else len(lines)
    if first_screen > FIRST_SCREEN_LINES:
        faults.append(
            f"README.md: the title, introduction and first section take {first_screen} lines, "
            f"more than {FIRST_SCREEN_LINES}")


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent).resolve()
    pages = [root / "README.md"] + sorted((root / "docs").rglob("*.md"))
    faults = []
    for page in pages:
        check_links(root, page, faults)
    check_readme_shape(root / "README.md", faults)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"docs: {len(pages)} pages, every relative link resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main())
