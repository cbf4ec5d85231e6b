#!/usr/bin/env bash
# The claims of the README and docs/ most likely to drift from the code, checked
# against the code (CI runs it through ctest):
#  - each number in FACTS below is stated, in its doc, as the code now has it;
#  - every public class of java/libpng is named in each place of CLASS_LISTS,
#    and the count of exception types said there is the code's;
#  - every repository path a doc cites in backquotes exists, every PNG.NAME it
#    cites is a member of PNG.java, and every FILE:FUNCTION is in that file.
# A new public class, a changed limit or a moved file thus fails here until
# the docs say so. The expectations are the two tables below.
#   doc_claims.sh [ROOT]       (default: this checkout)
set -uo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# NAME|SOURCE|EXTENDED REGEX with one group: a C++ integer expression|DOC|TEXT, %s the value
# (the value with thousands separators, or, for a byte count, in MiB)
FACTS='
the pin run|bridge/jni_support.h|kPinRun = (.*);|docs/memory.md|a run of at most %s samples a plane
the copy run|bridge/jni_support.h|kCopyRun = (.*);|docs/memory.md|of at most %s samples a plane at a time
the strip of a load|codec/strip_decoder.cpp|kPixelsPerStrip = (.*);|docs/memory.md|a strip at a time (%s pixels
the cache bound|codec/rgba_image.h|kDefaultImageCacheBytes = (.*);|docs/memory.md|**%s** by default
'
# DOC|SECTION (a "## " heading, or "" for the text before the first): where
# every public class is named and the exception types counted
CLASS_LISTS='
README.md|The Java API
docs/api.md|
'

# A C++ integer expression of literals, std::size_t{N} and shifts, in shell arithmetic.
evaluate() { local e=$1; e=$(sed -E 's/std::(size_t|int64_t)\{([0-9]+)\}/\2/g; s/([0-9]+)(u|U|ul|UL|ull|ULL)\b/\1/g' <<<"$e"); echo $((e)); }
thousands() { sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$1"; }

while IFS='|' read -r name source regex doc text; do
  [ -n "$name" ] || continue
  expr=$(sed -n -E "s/.*$regex.*/\\1/p" "$source" | head -1)
  [ -n "$expr" ] || { fail "$name: no '$regex' in $source"; continue; }
  value=$(evaluate "$expr")
  case $text in
    *'**%s**'*|*MiB*) shown="$((value >> 20)) MiB" ;;
    *) shown=$(thousands "$value") ;;
  esac
  # shellcheck disable=SC2059
  want=$(printf "$text" "$shown")
  # Docs wrap lines: compared with the doc's lines joined.
  tr '\n' ' ' <"$doc" | sed 's/  */ /g' | grep -q -F -- "$want" ||
    fail "$name: $doc does not say \"$want\" ($source: $expr)"
done <<<"$FACTS"

# The public classes, and those that are exceptions.
classes=() exceptions=0
for f in java/libpng/*.java; do
  grep -q -E '^public (final |abstract )*(class|interface|enum) ' "$f" || continue
  class=$(basename "$f" .java)
  classes+=("$class")
  grep -q -E "^public .*class $class extends [A-Za-z.]*Exception" "$f" && exceptions=$((exceptions + 1))
done
[ ${#classes[@]} -gt 0 ] || fail "no public classes in java/libpng"
words=(no one two three four five six seven eight nine ten)
section() {  # DOC SECTION: that section's text, its lines joined
  awk -v s="## $2" '
    s == "## " { if (/^## /) exit; print; next }
    $0 == s { on = 1; next }
    on && /^## / { exit }
    on { print }' "$1" | tr '\n' ' '
}
while IFS='|' read -r doc heading; do
  [ -n "$doc" ] || continue
  text=$(section "$doc" "$heading")
  [ -n "$text" ] || { fail "$doc has no section \"$heading\""; continue; }
  for class in "${classes[@]}"; do
    grep -q -E "\`(libpng\.)?$class[\`.(]" <<<"$text" || fail "$doc (${heading:-its start}) does not name the public class $class"
  done
  said=$(grep -o -E "\b[a-z]+ exception types" <<<"$text" | head -1 | cut -d' ' -f1)
  [ "$said" = "${words[$exceptions]}" ] ||
    fail "$doc (${heading:-its start}) says \"${said:-no count of} exception types\"; java/libpng has $exceptions"
done <<<"$CLASS_LISTS"

# Paths, PNG members and FILE:FUNCTION names cited in backquotes.
docs=(README.md docs/*.md)
while IFS= read -r cited; do
  path=${cited%%[ :]*}
  case $path in
    *...*) continue ;;   # a path left out in the middle
    */target/*) continue ;;   # what Maven builds: there only after a build
    *'*'*) compgen -G "$path" >/dev/null || fail "no file matches $path, cited as \`$cited\`"; continue ;;
  esac
  # A program is cited by the name of its source.
  [ -e "$path" ] || [ -e "$path.cpp" ] || fail "no $path, cited as \`$cited\`"
  case $cited in
    *.cpp:*|*.h:*|*.java:*|*.c:*)
      function=${cited#*:}
      function=${function##*::}
      function=${function%%[^A-Za-z0-9_]*}
      [ -z "$function" ] || grep -q -E "\b$function\b" "$path" || fail "no $function in $path, cited as \`$cited\`" ;;
  esac
done < <(grep -h -o -E '`(\.ci|scripts|codec|bridge|java|tests|bench|examples|cmake|fuzz|docs)/[^`]*`' "${docs[@]}" |
           tr -d '`' | sort -u)
while IFS= read -r member; do
  grep -q -E "\b$member\b" java/libpng/PNG.java || fail "no PNG.$member in java/libpng/PNG.java, cited by the docs"
done < <(grep -h -o -E '\bPNG\.[A-Za-z_][A-Za-z0-9_]*' "${docs[@]}" | sed 's/^PNG\.//' | grep -v -x -E 'java|h' | sort -u)

[ "$failed" -eq 0 ] && echo "doc_claims: ${#classes[@]} public classes ($exceptions exception types), the facts and the cited names hold"
exit "$failed"
