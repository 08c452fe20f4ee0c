#!/usr/bin/env bash
# Whole-process figures, side by side, for the benchmark payloads: kestrabyne on
# the HEX file, `xxd -i` on the same image as a binary file, and `cat` of the
# HEX file to /dev/null (the floor: only moving the bytes). Reports callgrind's
# instruction counts (stable on a busy machine), the median wall time of
# several runs (hyperfine), their ratios, and the tool's peak memory.
#
#   bench/compare.sh [runs]     (needs valgrind, hyperfine, xxd, /usr/bin/time)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}

source bench/common.sh
needs compare.sh valgrind hyperfine xxd /usr/bin/time
build/bench/bench/kestrabyne_make_inputs "$work"

# median_ms COMMAND [PREPARE]: PREPARE runs before each run (a fresh output).
median_ms() {
  hyperfine -N --warmup 3 --runs "$runs" --output=null --export-json "$work/t.json" \
    ${2:+--prepare "$2"} "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' \
    "$work/t.json"
}
lines() {
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read()
print(d.count(b"\n") + d.count(b"\r") - d.count(b"\r\n"))' "$1"
}
ratio() { python3 -c "import sys; print('%.3f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

echo "machine: $(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
printf '%-8s %11s | %12s %12s %12s | %9s %9s | %9s %9s %9s | %9s %9s\n' payload "HEX bytes" \
  "tool instr" "xxd instr" "cat instr" "tool/xxd" "instr/B" "tool ms" "xxd ms" "cat ms" "tool/xxd" "tool/cat"
declare -A per_byte per_line tool_instr xxd_instr
for name in full largest stress objcopy app1m o18crlf o18lf o18cr srec srec18; do
  hex=$work/$name.hex bin=$work/$name.bin
  size=$(stat -c %s "$hex")
  ti=$(instructions "$tool" "$hex" "$work/$name.c")
  xi=$(instructions xxd -i "$bin" "$work/$name.xxd.c")
  ci=$(instructions cat "$hex")
  # Every run writes the C file afresh: one that holds its text already
  # would only be compared.
  tt=$(median_ms "$tool $hex $work/$name.c" "rm -f $work/$name.c")
  xt=$(median_ms "xxd -i $bin $work/$name.xxd.c")
  ct=$(median_ms "cat $hex")
  printf '%-8s %11s | %12s %12s %12s | %9s %9s | %9s %9s %9s | %9s %9s\n' "$name" "$size" "$ti" "$xi" "$ci" \
    "$(ratio "$ti" "$xi")" "$(ratio "$ti" "$size")" "$tt" "$xt" "$ct" "$(ratio "$tt" "$xt")" "$(ratio "$tt" "$ct")"
  per_byte[$name]=$(ratio "$ti" "$size")
  tool_instr[$name]=$ti
  xxd_instr[$name]=$xi
  per_line[$name]=$(ratio "$ti" "$(lines "$hex")")
done
# The three files hold the same lines; a CR or an LF file has one byte less
# in each, so a line that costs the same gives 45/44 per byte.
echo "instr/B of the 18 MB records against CR LF: LF $(ratio "${per_byte[o18lf]}" "${per_byte[o18crlf]}")," \
  "CR $(ratio "${per_byte[o18cr]}" "${per_byte[o18crlf]}");" \
  "instr/line: LF $(ratio "${per_line[o18lf]}" "${per_line[o18crlf]}")," \
  "CR $(ratio "${per_line[o18cr]}" "${per_line[o18crlf]}")"
peak=$(/usr/bin/time -f %M "$tool" "$work/stress.hex" "$work/stress.c" 2>&1 >/dev/null | tail -n 1)
echo "peak resident set on the stress input: $peak KiB"
peak=$(/usr/bin/time -f %M "$tool" "$work/app1m.hex" "$work/app1m.c" 2>&1 >/dev/null | tail -n 1)
echo "peak resident set on the 1 MiB application: $peak KiB"
peak=$(/usr/bin/time -f %M "$tool" "$work/o18crlf.hex" "$work/o18crlf.c" 2>&1 >/dev/null | tail -n 1)
echo "peak resident set on the 18 MB objcopy-shaped input: $peak KiB"

# Each form of a 16 MiB image (objcopy's records, CR LF), in one run: the
# writers stream their text, so the array form's peak is the loader's and
# its time at most twice the binary form's; the flash files (ihex, srec) likewise.
head -c 16777216 /dev/urandom >"$work/16M.bin"
objcopy -I binary -O ihex "$work/16M.bin" "$work/16M.hex"
declare -A form_ms
for form in binary incbin array ihex srec; do
  args="--quiet --max-size=0x1000000 --format=$form $work/16M.hex $work/16M.$form"
  # Each run writes its outputs afresh: an output that holds its text
  # already would only be compared.
  form_ms[$form]=$(median_ms "$tool $args" "rm -f $work/16M.$form $work/16M.$form.bin")
  # shellcheck disable=SC2086
  peak=$(/usr/bin/time -f %M "$tool" $args 2>&1 >/dev/null | tail -n 1)
  echo "16 MiB image, --format=$form: ${form_ms[$form]} ms, peak resident set $peak KiB"
done
echo "16 MiB array form against the binary form: $(ratio "${form_ms[array]}" "${form_ms[binary]}")x the time"

# The fields written into the 1 MiB application cost no more than its
# header's CRC does: the CRC is taken once, around its slot.
crc_header=$(instructions "$tool" --quiet --crc=crc32 "--header=$work/app1m-crc.h" "$work/app1m.hex" \
  "$work/app1m-crc.c")
fields=$(instructions "$tool" --quiet --crc=crc32 --crc-at=0x080FFFFC --length-at=0x080FFFF8 \
  "--header=$work/app1m-fields.h" "$work/app1m.hex" "$work/app1m-fields.c")
echo "1 MiB application, --crc --header: $crc_header instructions; with --crc-at and --length-at:" \
  "$fields ($(ratio "$fields" "$crc_header")x)"

# Merging and splitting cost what a plain conversion does for each byte of
# input: two 1 MiB applications merged against one of them alone, and an
# AVR program's flash, EEPROM and fuses split against its flash alone.
per_input_byte() {
  local count=$1
  shift
  local size=0
  for file in "$@"; do size=$((size + $(stat -c %s "$file"))); done
  ratio "$count" "$size"
}
one=$(instructions "$tool" --quiet "$work/app1m.hex" "$work/one.c")
merged=$(instructions "$tool" --quiet "$work/app1m.hex" "--merge=$work/app1m-hi.hex" "$work/merged.c")
one_b=$(per_input_byte "$one" "$work/app1m.hex")
merged_b=$(per_input_byte "$merged" "$work/app1m.hex" "$work/app1m-hi.hex")
echo "two 1 MiB applications merged: $merged instructions, $merged_b instr/B; one alone: $one," \
  "$one_b instr/B ($(ratio "$merged_b" "$one_b")x)"
flash=$(instructions "$tool" --quiet "$work/avr-flash.hex" "$work/flash.c")
split=$(instructions "$tool" --quiet --split "$work/avr-regions.hex" "$work/regions.c")
flash_b=$(per_input_byte "$flash" "$work/avr-flash.hex")
split_b=$(per_input_byte "$split" "$work/avr-regions.hex")
echo "AVR flash, EEPROM and fuses split: $split instructions, $split_b instr/B; the flash alone:" \
  "$flash, $flash_b instr/B ($(ratio "$split_b" "$flash_b")x)"

# --compress costs at most the compressor's own time on the image and the
# conversion without it, on a program's image (the tool itself, as objcopy's
# records), each run writing its output afresh.
if build/bench/bench/kestrabyne_compressor_time lz4 /dev/null >/dev/null 2>&1; then
  objcopy -O ihex "$tool" "$work/program.hex"
  "$tool" --quiet --start=lowest --max-size=0x4000000 --format=binary "$work/program.hex" \
    "$work/program.bin"
  options="--quiet --start=lowest --max-size=0x4000000"
  plain_ms=$(median_ms "$tool $options $work/program.hex $work/p0.c" "rm -f $work/p0.c")
  for algorithm in lz4 deflate; do
    packed_ms=$(median_ms "$tool $options --compress=$algorithm $work/program.hex $work/p1.c" \
      "rm -f $work/p1.c")
    # The compressor alone, a process of its own timed the same way.
    alone_ms=$(median_ms "build/bench/bench/kestrabyne_compressor_time $algorithm $work/program.bin")
    echo "--compress=$algorithm on a $(stat -c %s "$work/program.bin")-byte program: $packed_ms ms;" \
      "its compressor alone $alone_ms ms and the conversion without it $plain_ms ms" \
      "($(python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) + float(sys.argv[2])))" \
        "$alone_ms" "$plain_ms") ms together)"
  done
fi

# S-records hold the same image as objcopy's Intel HEX.
cmp -s "$work/objcopy.c" "$work/srec.c" || { echo "the S-records give another array" >&2; exit 1; }
echo "S-records: 64 KiB against xxd -i $(ratio "${xxd_instr[srec]}" "${tool_instr[srec]}")x fewer instructions;" \
  "18 MB $(ratio "${tool_instr[srec18]}" "$(stat -c %s "$work/srec18.hex")") instr/B, every checksum verified"

# The plain loops on their own, which must give the same bytes.
cmake -S . -B build/bench-plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRABYNE_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-DKESTRABYNE_NO_SIMD >/dev/null
cmake --build build/bench-plain >/dev/null
plain=()
for name in full largest stress objcopy app1m o18crlf o18lf o18cr srec srec18; do
  build/bench-plain/kestrabyne "$work/$name.hex" "$work/$name.plain.c" >/dev/null
  cmp -s "$work/$name.c" "$work/$name.plain.c" || { echo "output differs from the plain path: $name" >&2; exit 1; }
  rm -f "$work/$name.plain.c"
  plain+=("$name $(instructions build/bench-plain/kestrabyne "$work/$name.hex" "$work/$name.plain.c")")
done
echo "plain loops alone, tool instr: ${plain[*]}"
echo "outputs match the plain path byte for byte"
