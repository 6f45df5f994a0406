#!/usr/bin/env bash
# The longest functions of the program's sources (tests and benchmarks
# apart), by lines from the first to the closing brace, as universal-ctags
# reads them; with the median and how many reach 100 lines.
#   tests/bench/longest_functions.sh [COUNT]   (default 10)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
count="${1:-10}"
git ls-files '*.cpp' '*.h' ':!tests/**' |
  xargs ctags -o - --fields=+ne --c++-kinds=f --language-force=C++ 2>/dev/null |
  awk -F'\t' '{
      line = ""; end = "";
      for (i = 4; i <= NF; i++) {
        if ($i ~ /^line:/) line = substr($i, 6);
        if ($i ~ /^end:/) end = substr($i, 5);
      }
      if (line != "" && end != "") print end - line + 1 "\t" $2 ":" line "\t" $1;
    }' | sort -k1,1nr >/tmp/longest_functions.$$
total="$(wc -l </tmp/longest_functions.$$)"
median="$(sort -n /tmp/longest_functions.$$ | awk -v n="$total" 'NR == int((n + 1) / 2) {print $1}')"
over="$(awk '$1 >= 100' /tmp/longest_functions.$$ | wc -l)"
head -n "$count" /tmp/longest_functions.$$
echo "FUNCTIONS count=$total median=$median at_least_100=$over"
rm -f /tmp/longest_functions.$$
