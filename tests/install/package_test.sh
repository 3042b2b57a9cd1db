#!/bin/sh
# The Debian package of a build tree (made by `make package`): its control data and contents, and
# the program unpacked into a scratch root (dpkg -x) run from another directory on copies of the
# bundled examples, side by side with the built program: same output, same files.
# Usage: package_test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

set -- "$build"/zok_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected exactly one zok_*.deb in $build, found: $*"
deb=$1

[ "$(dpkg-deb -f "$deb" Package)" = zok ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do
  case "$depends" in *"$lib"*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done
# Exactly the program's directory, the link and the manual page.
dpkg-deb -c "$deb" | awk '{ print $6 $7 $8 }' | sort > "$scratch/contents"
cat > "$scratch/expected" <<'LIST'
./usr/
./usr/bin/
./usr/bin/zok->../lib/zok/zok
./usr/lib/
./usr/lib/zok/
./usr/lib/zok/RTE.TXT
./usr/lib/zok/zok
./usr/share/
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/zok.1.gz
LIST
diff "$scratch/expected" "$scratch/contents" >&2 || fail "the package's contents differ (above)"

root=$scratch/root
dpkg -x "$deb" "$root"
gzip -dc "$root/usr/share/man/man1/zok.1.gz" | cmp -s - "$source/doc/zok.1" ||
  fail "the packaged manual page is not doc/zok.1"

mkdir "$scratch/built" "$scratch/packaged"
cp "$source"/examples/*.wav "$scratch/built/"
cp "$source"/examples/*.wav "$scratch/packaged/"
run() {  # run DIR PROGRAM ARGS... -> DIR.out, with the exit code appended
  dir=$1; program=$2; shift 2
  status=0
  (cd "$dir" && "$program" "$@") > "$dir.out" 2>&1 || status=$?
  echo "exit $status" >> "$dir.out"
}
first=1
for args in "*.wav" "*.wav /w" "*.wav /tn:a" "piano* /s:-12" "--version"; do
  # The words of $args are the parameters, the pattern among them unexpanded.
  set -f
  run "$scratch/built" "$build/zok" $args
  run "$scratch/packaged" "$root/usr/bin/zok" $args
  set +f
  if [ $first = 1 ]; then
    grep -q '^Dateien insges. =     5$' "$scratch/packaged.out" ||
      fail "the packaged program did not analyse the five examples: $(cat "$scratch/packaged.out")"
    first=0
  fi
  cmp -s "$scratch/built.out" "$scratch/packaged.out" || {
    diff "$scratch/built.out" "$scratch/packaged.out" >&2 || true
    fail "output differs for: zok $args"
  }
  for wav in "$scratch"/built/*.wav; do
    cmp -s "$wav" "$scratch/packaged/${wav##*/}" || fail "${wav##*/} differs after: zok $args"
  done
done
echo "package test passed: $(basename "$deb") ($depends)"
