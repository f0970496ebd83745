#!/usr/bin/env bash
# scripts/check-licences on a real executable, with tables that give its C library each licence
# in turn: a GPL other than the LGPL fails naming the library and its licence, a library missing
# from the table fails as unknown, and a file that is no executable fails with its name.
set -euo pipefail
script=${1:?check-licences}
exe=${2:?executable}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
fail() { echo "FAILED: $*" >&2; failed=$((failed + 1)); }

mapfile -t needed < <(LC_ALL=C readelf --dynamic --wide "$exe" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]$/\1/p')
printf '%s\n' "${needed[@]}" | grep -qx libc.so.6 || { echo "FAILED: $exe does not name libc.so.6" >&2; exit 1; }

# Every library the executable names as MIT, the C library as LICENCE (none: left out).
table_with_libc() {
  local soname
  echo "# a comment line"
  for soname in "${needed[@]}"; do
    if [ "$soname" != libc.so.6 ]; then
      printf '%s  MIT  [package]\n' "$soname"
    elif [ -n "$1" ]; then
      printf '%s  %s  [libc6]\n' "$soname" "$1"
    fi
  done
}

# licence of libc.so.6 | expected: pass, or the licence the refusal names
cases=(
  "LGPL-2.1-or-later|pass"
  "LGPL-3.0-only / BSD-2-Clause|pass"
  "GPL-3.0-or-later WITH GCC-exception-3.1|pass"
  "GPL-2.0-or-later|GPL-2.0-or-later"
  "GPL-3.0-only|GPL-3.0-only"
  "AGPL-3.0-or-later|AGPL-3.0-or-later"
  "MIT / GPL-2.0-only|GPL-2.0-only"
  "GPL-2.0-or-later WITH Bison-exception-2.2|GPL-2.0-or-later WITH Bison-exception-2.2"
)
for entry in "${cases[@]}"; do
  licence=${entry%%|*}
  expected=${entry#*|}
  table_with_libc "$licence" >"$work/table"
  if "$script" "$work/table" "$exe" >"$work/out" 2>"$work/errors"; then
    [ "$expected" = pass ] && passed=$((passed + 1)) || fail "\"$licence\" passed"
  elif [ "$expected" = pass ]; then
    fail "\"$licence\" was refused: $(cat "$work/errors")"
  elif grep -qF "needs libc.so.6, licensed $expected: " "$work/errors"; then
    passed=$((passed + 1))
  else
    fail "the refusal of \"$licence\" does not name libc.so.6 and $expected: $(cat "$work/errors")"
  fi
done

# A library missing from the table, named for each executable given.
table_with_libc "" >"$work/table"
table_with_libc MIT >"$work/whole"
if "$script" "$work/whole" "$exe" "$exe" >/dev/null 2>&1 && ! "$script" "$work/table" "$exe" "$exe" 2>"$work/errors"; then
  if [ "$(grep -c "needs libc.so.6, licence unknown: add it to the table" "$work/errors")" = 2 ]; then
    passed=$((passed + 1))
  else
    fail "the unknown library is not named once for each executable: $(cat "$work/errors")"
  fi
else
  fail "a table without libc.so.6 was not refused, or the whole one was"
fi

# A file that is no executable.
if "$script" "$work/whole" "$work/whole" 2>"$work/errors"; then
  fail "the table itself passed as an executable"
elif grep -qF "$work/whole is not an executable that readelf can read" "$work/errors"; then
  passed=$((passed + 1))
else
  fail "the refusal of a non-executable does not name it: $(cat "$work/errors")"
fi

echo "check-licences: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
