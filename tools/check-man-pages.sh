#!/usr/bin/env bash
# Checks the manual pages of the command-line tools against the tools
# themselves: each page renders without a warning (man --warnings, as
# lintian reads it), and every option the tool's --help lists is described
# on its page, so that a new option cannot be shipped undocumented.
#
#   tools/check-man-pages.sh BUILD      (a build tree with zorvan-render and zorvan-import)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:?usage: check-man-pages.sh BUILD}

failures=0
check_page() {
  local program=$1 page=$2
  local warnings
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  if [ -n "$warnings" ]; then
    echo "$page: man --warnings:"; echo "$warnings" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
  # The options --help lists, each as the page writes it (\-\-name).
  local option
  while read -r option; do
    if ! grep -qF -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" "$page"; then
      echo "$page: $option (listed by $(basename "$program") --help) is not described"
      failures=$((failures + 1))
    fi
  done < <("$program" --help | grep -oE -- '--[a-z][a-z-]*[a-z]' | sort -u)
}

check_page "$build/tools/host/zorvan-render" "$root/docs/man/zorvan-render.1"
check_page "$build/tools/import/zorvan-import" "$root/docs/man/zorvan-import.1"
if [ "$failures" -ne 0 ]; then
  echo "man pages: $failures faults"
  exit 1
fi
echo "man pages: no warning, every option described"
