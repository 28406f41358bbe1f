#!/usr/bin/env bash
# End-to-end: the built plug-in driven by our host program, with the block
# published by our publisher process. Every answer is compared byte for byte.
#
#   e2e.sh windows|native BUILD_DIR AUTHOR_NOTICE CONTACT_ADDRESS x86|x64 VERSION
#
# x86|x64 is the kind of Windows plug-in the host must refuse: the other
# bitness, or natively any. VERSION is the project's (1.0.292), whose last
# part the info text shows as its build date.
#
# Under Wine each process start costs a little, so related questions go to
# one tbphost run, separated by "+", with -n putting a LF after each answer:
# a table of calls and their answers (see answers below).
set -uo pipefail

mode=$1
build=$2
notice=$3
contact=$4
other=$5
version=$6
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cd "$build" || exit 2
cp "$here/board.txt" "$work/board.txt"
if [ "$mode" = windows ]; then
  # shellcheck source=scripts/wine-env
  source "$here/../../scripts/wine-env"
  run() { wine "$@"; }
  host=tbphost.exe
  publish=mbmpublish.exe
  board="$(winepath -w "$work/board.txt" 2>/dev/null)"
else
  run() { "$@"; }
  host=./tbphost
  publish=./mbmpublish
  board="$work/board.txt"
fi
plugin=VOQ_MBM.TBP

failures=0
check() {  # check NAME EXPECTED_FILE ACTUAL_FILE
  if cmp -s "$2" "$3"; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    echo "  expected: $(od -An -c "$2" | tr -s ' ' | head -c 600)"
    echo "  actual:   $(od -An -c "$3" | tr -s ' ' | head -c 600)"
    failures=$((failures + 1))
  fi
}
expect() {  # expect NAME PRINTF_FORMAT -- COMMAND...
  local name=$1 format=$2
  shift 3
  # shellcheck disable=SC2059 # the expected answer is written in printf's notation
  printf -- "$format" >"$work/expected"
  "$@" >"$work/actual" 2>"$work/stderr"
  local rc=$?
  if [ $rc -ne 0 ]; then
    echo "FAIL $name: exit $rc: $(head -c 400 "$work/stderr")"
    failures=$((failures + 1))
    return
  fi
  check "$name" "$work/expected" "$work/actual"
}
# answers NAME "HOST_OPTIONS" COMMAND... <<TABLE
# Each line of the table is one call and its answer, "CALL | ANSWER": CALL is
# a tbphost command with its arguments as the shell quotes them, ANSWER the
# exact bytes in printf notation (\0, \r, \x20 for a space at the end). All
# calls of the table go to one tbphost run, joined by "+", started by
# COMMAND (run, or a publisher that runs it).
answers() {
  local name=$1 options=$2 line call answer
  shift 2
  local calls=() expected=""
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    call=${line%%|*}
    answer=${line#*|}
    answer=${answer# }
    [ ${#calls[@]} -gt 0 ] && calls+=(+)
    eval "calls+=($call)"
    expected+="$answer\n"
  done
  # shellcheck disable=SC2086  # the options are words
  expect "$name" "$expected" -- "$@" $host $options $plugin "${calls[@]}"
}
fails() {  # fails NAME STDERR_PATTERN -- COMMAND...
  local name=$1 pattern=$2
  shift 3
  "$@" >"$work/actual" 2>"$work/stderr"
  local rc=$?
  if [ $rc -ne 0 ] && grep -q -- "$pattern" "$work/stderr"; then
    echo "ok   $name (exit $rc)"
  else
    echo "FAIL $name: exit $rc, stderr: $(head -c 400 "$work/stderr")"
    failures=$((failures + 1))
  fi
}

# The descriptive exports, one process.
info="V.O.Q.: MBM ver. $version ${notice//%/%%}\r\nBuild date: ${version##*.}\r\nif you have any questions/suggestions, mail to ${contact//%/%%}"
answers "descriptive exports" -n run <<TABLE
version    | $version
name       | V.O.Q.: MBM
macros     | VOQ_MBM_VER\r\nMBMSENSORNAME\r\nMBMSENSORVAL\r\n
info       | $info
needcom    | 1
status     | 0
needconfig | 0
init       |
final      |
TABLE

# Names and the version macro; each text is exact, NUL bytes included.
answers "version macro and odd names" -n run <<TABLE
exec VOQ_MBM_VER        | Voquarin: MBM $version
exec vOq_mBm_VeR        | Voquarin: MBM $version
exec ''                 | Bad result\x20
exec 'VOQ_MBM_VER\0'    | Bad result VOQ_MBM_VER\0
exec ' voq_mbm_ver '    | Bad result  VOQ_MBM_VER\x20
exec 'gr\xfc\xdf{z}'    | Bad result GR\374\337{Z}
TABLE

# No monitor: "---", and not a single parameter read.
answers "monitor absent" "-n --trace" run <<'TABLE'
exec MBMSENSORVAL 2 T H | ---
exec MBMSENSORNAME 1 T  | ---
TABLE
if grep -qE 'params\.(FetchData|FetchInteger)' "$work/stderr"; then
  echo "FAIL monitor absent: parameters were read: $(grep -E 'params\.Fetch' "$work/stderr" | head -3)"
  failures=$((failures + 1))
fi

# The monitor present: every kind, selector, slot rule and rounding edge.
answers "monitor present" -n run $publish "$board" -- <<'TABLE'
exec MBMSENSORVAL 1 T H  | 47
exec MBMSENSORVAL 1 T    | 46
exec MBMSENSORVAL 2 T    | 44
exec MBMSENSORVAL 3 T H  | 100
exec MBMSENSORVAL 3 T L  | 40
exec MBMSENSORVAL 3 T h  | 42
exec MBMSENSORVAL 1 V    | 1.35
exec MBMSENSORVAL 1 V L  | 1.13
exec MBMSENSORVAL 1 V H  | 1.63
exec MBMSENSORVAL 3 V L  | -12.10
exec MBMSENSORVAL 3 V H  | -11.88
exec MBMSENSORVAL 2 V    | 3.30
exec MBMSENSORVAL 4 V    | 0.63
exec MBMSENSORVAL 4 V L  | 0.13
exec MBMSENSORVAL 4 V H  | -2.38
exec MBMSENSORVAL 1 F    | 2400
exec MBMSENSORVAL 1 F H  | 2512
exec MBMSENSORVAL 1 C H  | 4200
exec MBMSENSORVAL 5 V    | 0.00
exec MBMSENSORVAL 2 F    | 0
exec MBMSENSORVAL 1 t    | ---
exec MBMSENSORVAL 1      | ---
exec MBMSENSORVAL 0 T    | 46
exec MBMSENSORVAL -3 T   | 46
exec MBMSENSORVAL 11 T   | 46
exec MBMSENSORVAL 10 T   | 10
exec MBMSENSORNAME 1 T   | CPU
exec MBMSENSORNAME 2 T   | System
exec MBMSENSORNAME 3 T   | ABCDEFGHIJKL
exec MBMSENSORNAME 2 V   | +3.3V
exec MBMSENSORNAME 3 V   | -12V
exec MBMSENSORNAME 1 F   | CPU Fan
exec MBMSENSORNAME 1 C   | CPU Clock
exec MBMSENSORNAME 2 C   |
exec MBMSENSORNAME 10 T  | T10
exec MBMSENSORNAME 1 v   | ---
TABLE

# The value macro asks for items 0, 2 and 1, in this order.
expect "parameter order" '36' -- \
  run $publish "$board" -- $host --trace $plugin exec MBMSENSORVAL 2 T H
grep -oE 'params\.Fetch[A-Za-z]+\([0-9]+' "$work/stderr" | tr '\n' ' ' >"$work/actual"
printf 'params.FetchInteger(0 params.FetchData(2 params.FetchData(1 ' >"$work/expected"
check "parameter order: 0, 2, 1" "$work/expected" "$work/actual"

# The monitor gone again.
expect "monitor gone again" '---' -- run $host $plugin exec MBMSENSORVAL 1 T

if [ "$mode" = windows ]; then
  # The separator comes from the locale of the thread that loads the plug-in.
  answers "comma locale" -n env LC_ALL=de_DE.UTF-8 wine $publish "$board" -- <<'TABLE'
exec MBMSENSORVAL 2 V    | 3,30
exec MBMSENSORVAL 3 V L  | -12,10
exec MBMSENSORVAL 1 T    | 46
TABLE
  # A short mapping is not read. The reader sees the view, which covers
  # whole pages: one page is short; 5,000 bytes come as two pages whose tail
  # past the mapping is zeros, so the records inside it are read.
  expect "short block" '---' -- run $publish --size 4096 "$board" -- $host $plugin exec MBMSENSORVAL 1 T
  expect "block ending inside its second page" '47' -- \
    run $publish --size 5000 "$board" -- $host $plugin exec MBMSENSORVAL 1 T H
else
  expect "short block" '---' -- run $publish --size 8087 "$board" -- $host $plugin exec MBMSENSORVAL 1 T
fi

# Our host's own errors.
fails "missing plug-in file" "cannot" -- run $host no-such-plugin.TBP info
if [ "$mode" = windows ]; then
  fails "library without the exports" "TBP_" -- run $host 'C:\windows\system32\version.dll' info
else
  libm="$(ldconfig -p 2>/dev/null | awk '/libm\.so\.6 .*x86-64/ {print $NF; exit}')"
  fails "library without the exports" "TBP_" -- run $host "${libm:-/lib/x86_64-linux-gnu/libm.so.6}" info
fi

# A plug-in of the other kind, as far as the host reads it before loading: a
# DOS header pointing to "PE\0\0", the COFF header with the machine and the
# DLL flag, the optional header's magic (PE32 or PE32+). The host refuses it
# with exit code 4 (the wrong kind of file) and says what it is.
if [ "$other" = x64 ]; then
  machine='\x64\x86' optional='\xf0\x00' flags='\x22\x20' magic='\x0b\x02' bits=64
else
  machine='\x4c\x01' optional='\xe0\x00' flags='\x02\x21' magic='\x0b\x01' bits=32
fi
{
  printf 'MZ'
  head -c 58 /dev/zero
  # shellcheck disable=SC2059 # the header's bytes are escapes of printf's
  printf '\x40\x00\x00\x00PE\x00\x00'"$machine"'\x00\x00'
  head -c 12 /dev/zero
  # shellcheck disable=SC2059
  printf "$optional$flags$magic"
  head -c 512 /dev/zero
} >"$work/other.TBP"
if [ "$mode" = windows ]; then
  other_arg="$(winepath -w "$work/other.TBP" 2>/dev/null)"
  other_says="is a $bits-bit plug-in; this tbphost is"
else
  other_arg="$work/other.TBP"
  other_says="is a $bits-bit Windows plug-in; this tbphost is a native"
fi
run $host "$other_arg" info >"$work/actual" 2>"$work/stderr"
rc=$?
if [ $rc -eq 4 ] && grep -qF -- "$other_says" "$work/stderr"; then
  echo "ok   plug-in of the other kind (exit $rc)"
else
  echo "FAIL plug-in of the other kind: exit $rc (expected 4), stderr: $(head -c 400 "$work/stderr")"
  failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
  echo "$failures end-to-end check(s) failed"
  exit 1
fi
echo "all end-to-end checks passed"
