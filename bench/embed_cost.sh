#!/usr/bin/env bash
# What embedding costs the build: random images of 256 KiB, 2 MiB and 16 MiB
# embedded with kestrabyne_embed() in a native C project (gcc, clang), a
# native C++ project (g++, through the C++ wrapper) and an arm-none-eabi-gcc
# project, in the array form and the incbin form. Each figure is timed from
# the HEX file's change to the finished embed object (the conversion and the
# compile, as the build runs them), median of several runs; the memory is
# the compiler's peak (cc1 or cc1plus, and the assembler). Then the
# conversion of the 16 MiB image in the array form against `xxd -i` on the
# same image, in instructions (callgrind).
#
#   bench/embed_cost.sh [runs]   (needs cmake, ninja, /usr/bin/time, objcopy,
#                                 python3; valgrind and xxd for the last line)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
source_dir=$PWD

source bench/common.sh
needs embed_cost.sh cmake ninja /usr/bin/time objcopy python3

# Two images of each size, so that each run changes the HEX file's bytes;
# objcopy writes the 16-byte records with 04 records that firmware tools do.
declare -A size_of=([256K]=262144 [2M]=2097152 [16M]=16777216)
for size in 256K 2M 16M; do
  for variant in a b; do
    head -c "${size_of[$size]}" /dev/urandom >"$work/$size-$variant.bin"
    objcopy -I binary -O ihex "$work/$size-$variant.bin" "$work/$size-$variant.hex"
  done
done

# The compile's time and memory, appended to a log by the compiler launcher.
launcher=$work/launch.sh
cat >"$launcher" <<'EOF'
#!/bin/sh
exec /usr/bin/time -a -o "$KESTRABYNE_BENCH_LOG" -f "%e %M" "$@"
EOF
chmod +x "$launcher"

# project NAME LANGUAGE COMPILER FORM [toolchain file]
project() {
  local dir=$work/$1 language=$2 compiler=$3 form=$4 toolchain=${5:-}
  mkdir -p "$dir"
  local extension=c
  [[ $language == CXX ]] && extension=cpp
  echo 'int images_use;' >"$dir/use.$extension"
  cat >"$dir/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.21)
project(embed_cost $language)
add_subdirectory("$source_dir" kestrabyne)
add_library(images STATIC use.$extension)
kestrabyne_embed(images HEX image.hex NAME image MAX_SIZE 0x1000000 FORMAT $form)
EOF
  local settings=(-DKESTRABYNE_EXECUTABLE="$tool" -DCMAKE_BUILD_TYPE=
                  "-DCMAKE_${language}_COMPILER_LAUNCHER=$launcher")
  if [[ -n $toolchain ]]; then
    # Its own flags (-Os for the chip).
    settings+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  else
    settings+=("-DCMAKE_${language}_COMPILER=$compiler" "-DCMAKE_${language}_FLAGS=-O2")
  fi
  cp "$work/256K-a.hex" "$dir/image.hex"
  KESTRABYNE_BENCH_LOG=/dev/null cmake -S "$dir" -B "$dir/build" -G Ninja "${settings[@]}" >/dev/null
  KESTRABYNE_BENCH_LOG=/dev/null cmake --build "$dir/build" >/dev/null
}

# measure NAME SIZE: "seconds MiB", medians over the runs.
measure() {
  local dir=$work/$1 size=$2 object
  object=$(cd "$dir/build" && ninja -t targets all | grep -o '^[^:]*image_embed[^:]*\.o[bj]*' | head -n 1)
  : >"$work/times" && : >"$work/log"
  for ((run = 0; run < runs; ++run)); do
    local variant=a
    ((run % 2 == 0)) && variant=b
    cp "$work/$size-$variant.hex" "$dir/image.hex"
    local begin end
    begin=$(date +%s.%N)
    KESTRABYNE_BENCH_LOG=$work/log ninja -C "$dir/build" "$object" >/dev/null
    end=$(date +%s.%N)
    echo "$begin $end" >>"$work/times"
  done
  # Leave the next size's first run a change to make.
  cp "$work/$size-a.hex" "$dir/image.hex"
  KESTRABYNE_BENCH_LOG=/dev/null ninja -C "$dir/build" "$object" >/dev/null
  python3 - "$work/times" "$work/log" <<'EOF'
import statistics, sys
times = [float(e) - float(b) for b, e in (line.split() for line in open(sys.argv[1]))]
memory = [int(line.split()[1]) / 1024 for line in open(sys.argv[2]) if line.strip()]
print("%.3f %.0f" % (statistics.median(times), statistics.median(memory)))
EOF
}

echo "machine: $(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "runs: $runs; time from the HEX file's change to the embed's object (conversion and compile), compiler peak memory"
printf '%-20s %5s | %9s %9s | %9s %9s | %8s\n' compiler size "array s" "array MiB" "incbin s" "incbin MiB" "speed-up"
compilers=("gcc C gcc" "clang C clang" "g++ CXX g++" "arm-none-eabi-gcc C arm-none-eabi-gcc")
for entry in "${compilers[@]}"; do
  read -r label language compiler <<<"$entry"
  command -v "$compiler" >/dev/null || { echo "$label: not installed"; continue; }
  toolchain=
  [[ $compiler == arm-none-eabi-gcc ]] && toolchain=$source_dir/tests/firmware/cortex-m4.cmake
  for form in array incbin; do
    project "$label-$form" "$language" "$compiler" "$form" "$toolchain"
  done
  declare -A figure=()
  for size in 256K 2M 16M; do
    for form in array incbin; do
      figure[$form-$size]=$(measure "$label-$form" "$size")
    done
    read -r at am <<<"${figure[array-$size]}"
    read -r it im <<<"${figure[incbin-$size]}"
    printf '%-20s %5s | %9s %9s | %9s %9s | %7.1fx\n' "$label" "$size" "$at" "$am" "$it" "$im" \
      "$(python3 -c "print($at / $it)")"
  done
  read -r a2 _ <<<"${figure[array-2M]}"
  read -r i16 _ <<<"${figure[incbin-16M]}"
  printf '%-20s 16 MiB incbin against 2 MiB array: %.1fx less time\n' "$label" \
    "$(python3 -c "print($a2 / $i16)")"
done

if command -v valgrind >/dev/null && command -v xxd >/dev/null; then
  ti=$(instructions "$tool" --quiet --max-size=0x1000000 "$work/16M-a.hex" "$work/16M.c")
  xi=$(instructions xxd -i "$work/16M-a.bin" "$work/16M.xxd.c")
  echo "16 MiB array form: kestrabyne $ti instructions, xxd -i $xi: $(python3 -c "print('%.1f' % ($xi / $ti))")x fewer"
fi
