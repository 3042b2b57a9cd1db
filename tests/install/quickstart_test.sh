#!/bin/sh
# ./quickstart on a machine without the build tools: PATH holds only stand-ins for id, dpkg-query,
# apt-get, sudo, clang++ and make, which record what they were asked for. Checks the packages
# installed (directly as root, through sudo otherwise), the message and exit code 1 where nothing
# can be installed, and that the job runs only when everything is there.
set -u
source=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# Writes the stand-in NAME into $scratch/bin: it records its name and arguments, then runs BODY.
stand_in() {
  # shellcheck disable=SC2016 # expanded by the stand-in
  printf '#!/bin/sh\necho "%s $*" >> "$QS_RECORD"\n%s\n' "$1" "$2" > "$scratch/bin/$1"
  chmod +x "$scratch/bin/$1"
}

# run_case NAME "STAND-INS" UID "INSTALLED PACKAGES" QUICKSTART-ARGS...
# STAND-INS: those of apt-get, apt-get-fails, sudo, clang++, clang++-fails present (id,
# dpkg-query and make always are). Leaves the exit code, the output and the record in $scratch.
run_case() {
  name=$1 stand_ins=$2 uid=$3 installed=$4
  shift 4
  rm -rf "${scratch:?}/bin" && mkdir "$scratch/bin"
  : > "$scratch/record"
  # id and dpkg-query answer without recording: what matters is what gets installed and run.
  printf '#!/bin/sh\necho %s\n' "$uid" > "$scratch/bin/id"
  # shellcheck disable=SC2016 # expanded by the stand-in
  printf '#!/bin/sh\nfor package; do :; done\ncase " %s " in *" $package "*)\n' "$installed" \
    > "$scratch/bin/dpkg-query"
  printf '  printf "install ok installed"; exit 0 ;;\nesac\nexit 1\n' >> "$scratch/bin/dpkg-query"
  chmod +x "$scratch/bin/id" "$scratch/bin/dpkg-query"
  stand_in make "exit 0"
  for tool in $stand_ins; do
    case $tool in
      apt-get) stand_in apt-get "exit 0" ;;
      apt-get-fails) stand_in apt-get "exit 100" ;;
      sudo) stand_in sudo 'exec "$@"' ;;
      clang++) printf '#!/bin/sh\nexit 0\n' > "$scratch/bin/clang++" ;;
      clang++-fails) printf '#!/bin/sh\nexit 1\n' > "$scratch/bin/clang++" ;;
    esac
  done
  chmod +x "$scratch/bin/"*
  status=0
  env -i PATH="$scratch/bin" QS_RECORD="$scratch/record" "$source/quickstart" "$@" \
    > "$scratch/output" 2>&1 || status=$?
}

# expect STATUS OUTPUT RECORD: the last case's exit code, whole output and record.
expect() {
  problems=
  [ "$status" = "$1" ] || problems="exit code $status, expected $1"
  [ "$(cat "$scratch/output")" = "$2" ] || problems="$problems; output:
$(cat "$scratch/output")
expected output:
$2"
  [ "$(cat "$scratch/record")" = "$3" ] || problems="$problems; record:
$(cat "$scratch/record")
expected record:
$3"
  if [ -n "$problems" ]; then
    echo "FAILED $name: $problems"
    failures=$((failures + 1))
  fi
}

build_set="cmake ninja-build g++ make"
test_set="$build_set libgtest-dev groff-base dpkg-dev clang libsndfile1-dev sox"

run_case "root installs the demo's packages" "apt-get" 0 "" demo
expect 0 "quickstart: installing $build_set
apt-get update -qq
apt-get install -y $build_set" "apt-get update -qq
apt-get install -y $build_set
make demo"

run_case "root installs only what is missing" "apt-get" 0 "cmake make" demo
expect 0 "quickstart: installing ninja-build g++
apt-get update -qq
apt-get install -y ninja-build g++" "apt-get update -qq
apt-get install -y ninja-build g++
make demo"

run_case "a user installs through sudo" "apt-get sudo" 1000 "" demo
expect 0 "quickstart: installing $build_set
sudo apt-get update -qq
sudo apt-get install -y $build_set" "sudo apt-get update -qq
apt-get update -qq
sudo apt-get install -y $build_set
apt-get install -y $build_set
make demo"

run_case "a user without sudo gets the list" "apt-get" 1000 "cmake" demo
expect 1 "quickstart: installing needs root or sudo. Install these packages as root, then run\
 ./quickstart demo again: ninja-build g++ make" ""

run_case "no apt-get: the list" "sudo" 0 "" test
expect 1 "quickstart: this machine has no apt-get. Install these packages (or your system's\
 equivalents), then run make test: $test_set" ""

run_case "everything there: no root needed" "clang++" 1000 "$test_set" test
expect 0 "" "make test"

run_case "root installs the test packages" "apt-get clang++" 0 "g++ make" test
expect 0 "quickstart: installing cmake ninja-build libgtest-dev groff-base dpkg-dev clang libsndfile1-dev sox
apt-get update -qq
apt-get install -y cmake ninja-build libgtest-dev groff-base dpkg-dev clang libsndfile1-dev sox" "apt-get update -qq
apt-get install -y cmake ninja-build libgtest-dev groff-base dpkg-dev clang libsndfile1-dev sox
make test"

run_case "clang without its fuzzer run-time" "apt-get clang++-fails" 0 "$test_set" test
expect 0 "quickstart: installing libclang-rt-dev
apt-get update -qq
apt-get install -y libclang-rt-dev" "apt-get update -qq
apt-get install -y libclang-rt-dev
make test"

run_case "the demo needs no clang" "apt-get clang++-fails" 0 "$build_set" demo
expect 0 "" "make demo"

run_case "apt-get fails: no build" "apt-get-fails" 0 "" demo
expect 1 "quickstart: installing $build_set
apt-get update -qq
quickstart: apt-get could not install: $build_set" "apt-get update -qq"

run_case "make arguments passed on" "clang++" 0 "$test_set" test CXX=clang++ JOBS=1
expect 0 "" "make test CXX=clang++ JOBS=1"

for args in "" "build" "Demo"; do
  # shellcheck disable=SC2086 # the words are the arguments
  run_case "usage for '$args'" "apt-get" 0 "" $args
  expect 2 "usage: ./quickstart demo | test [make arguments...]" ""
done

if [ $failures -gt 0 ]; then
  echo "quickstart test: $failures case(s) failed"
  exit 1
fi
echo "quickstart test passed"
