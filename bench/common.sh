# What the benchmark scripts share, sourced from the project's root: the
# check for the programs they need, the release tool they measure (in
# $tool), a scratch folder removed at exit (in $work), and callgrind's count.

# needs SCRIPT PROGRAM...: stops unless every PROGRAM is found.
needs() {
  local script=$1
  shift
  for program in "$@"; do
    command -v "$program" >/dev/null || { echo "$script: needs $program" >&2; exit 1; }
  done
}

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRABYNE_BUILD_BENCH=ON \
  -DKESTRABYNE_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench >/dev/null
tool=$PWD/build/bench/kestrabyne

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# instructions COMMAND...: the instructions COMMAND runs, as callgrind counts them.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected/ {print $4}'
}
