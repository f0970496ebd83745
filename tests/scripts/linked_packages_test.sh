#!/usr/bin/env bash
# scripts/linked-packages on a real executable: the list names the Debian packages of the
# libraries it loads, and the check fails, naming the package, when the notices of a built page
# leave one of them out.
set -euo pipefail
script=${1:?linked-packages}
exe=${2:?executable}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

"$script" list "$exe" "$work/list"
grep -qx libc6 "$work/list" || fail "the C library's package is not listed"
grep -qE '^libdeflate[0-9]+$' "$work/list" || fail "libdeflate's package is not listed"
[ "$(sort -u "$work/list")" = "$(cat "$work/list")" ] || fail "the list is not sorted and unique"

# A page whose notices hold a section for each listed package, and one without libc6.
page() {
  mkdir -p "$1/assets"
  while read -r package; do
    printf '%s\n%s 1.0\nLicence text\n' "$(printf '=%.0s' {1..72})" "$package"
  done >"$1/assets/THIRD-PARTY-NOTICES-test.txt"
}
page "$work/whole" <"$work/list"
grep -vx libc6 "$work/list" | page "$work/short"

"$script" check "$exe" "$work/whole" || fail "the check refused notices that cover every package"
if "$script" check "$exe" "$work/short" 2>"$work/errors"; then fail "the check passed notices without libc6"; fi
grep -q "without a notice.*libc6" "$work/errors" || fail "the refusal does not name libc6: $(cat "$work/errors")"
echo "linked-packages: 3 passed, 0 failed"
