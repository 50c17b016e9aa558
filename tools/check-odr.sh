#!/usr/bin/env bash
# Fails when two objects of a build define one inline variable (a weak or unique symbol) with two
# sizes. The linker keeps one of them for the whole program, so code compiled against the other
# reads the wrong table; a sanitizer build may lay them out so that nothing shows. Functions are
# left out: their sizes differ with each file's compile options.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-asan}

find "$BUILD" -name '*.o' -not -path '*/_deps/*' -print0 |
    xargs -0 -r nm -S --defined-only -A 2>/dev/null |
    awk '($3 == "V" || $3 == "u") && NF >= 4 {
             file = $1; sub(/:[^:]*$/, "", file)
             name = $4; size = $2
             if (!(name in first)) { first[name] = size; where[name] = file }
             else if (first[name] != size && !(name in told)) {
                 told[name] = 1
                 a = first[name]; b = size; sub(/^0+/, "", a); sub(/^0+/, "", b)
                 printf "%s: size 0x%s in %s, 0x%s in %s\n", name, a, where[name], b, file
             }
         }' |
    c++filt >/tmp/check-odr.$$ || true
if [ -s /tmp/check-odr.$$ ]; then
    echo "check-odr: inline variables of one name with two definitions:"
    cat /tmp/check-odr.$$
    rm -f /tmp/check-odr.$$
    exit 1
fi
rm -f /tmp/check-odr.$$
echo "check-odr: no inline variable has two definitions"
