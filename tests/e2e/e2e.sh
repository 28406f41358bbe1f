#!/usr/bin/env bash
# End-to-end: the built plug-in driven by our host program, with the block
# published by our publisher process. Every answer is compared byte for byte.
#
#   e2e.sh windows|native BUILD_DIR AUTHOR_NOTICE CONTACT_ADDRESS x86|x64
#
# The last argument is the kind of Windows plug-in the host must refuse: the
# other bitness, or natively any.
#
# Under Wine each process start costs a little, so related questions go to
# one tbphost run, separated by "+", with -n putting a LF after each answer.
set -uo pipefail

mode=$1
build=$2
notice=$3
contact=$4
other=$5
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cd "$build" || exit 2
cp "$here/board.txt" "$work/board.txt"
if [ "$mode" = windows ]; then
  # shellcheck source=../../scripts/wine-env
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
info="V.O.Q.: MBM ver. 1.0.292 $notice\r\nBuild date: 292\r\nif you have any questions/suggestions, mail to $contact"
expect "descriptive exports" \
  "1.0.292\nV.O.Q.: MBM\nVOQ_MBM_VER\r\nMBMSENSORNAME\r\nMBMSENSORVAL\r\n\n${info//%/%%}\n1\n0\n0\n\n\n" -- \
  run $host -n $plugin version + name + macros + info + needcom + status + needconfig + init + final

# Names and the version macro; each text is exact, NUL bytes included.
expect "version macro and odd names" \
  'Voquarin: MBM 1.0.292\nVoquarin: MBM 1.0.292\nBad result \nBad result VOQ_MBM_VER\0\nBad result  VOQ_MBM_VER \nBad result GR\374\337{Z}\n' -- \
  run $host -n $plugin exec VOQ_MBM_VER + exec vOq_mBm_VeR + exec '' + exec 'VOQ_MBM_VER\0' \
  + exec ' voq_mbm_ver ' + exec 'gr\xfc\xdf{z}'

# No monitor: "---", and not a single parameter read.
expect "monitor absent" '---\n---\n' -- \
  run $host -n --trace $plugin exec MBMSENSORVAL 2 T H + exec MBMSENSORNAME 1 T
if grep -qE 'params\.(FetchData|FetchInteger)' "$work/stderr"; then
  echo "FAIL monitor absent: parameters were read: $(grep -E 'params\.Fetch' "$work/stderr" | head -3)"
  failures=$((failures + 1))
fi

# The monitor present: every kind, selector, slot rule and rounding edge.
expect "monitor present" \
  '47\n46\n44\n100\n40\n42\n1.35\n1.13\n1.63\n-12.10\n-11.88\n3.30\n0.63\n0.13\n-2.38\n2400\n2512\n4200\n0.00\n0\n---\n---\n46\n46\n46\n10\nCPU\nSystem\nABCDEFGHIJKL\n+3.3V\n-12V\nCPU Fan\nCPU Clock\n\nT10\n---\n' -- \
  run $publish "$board" -- $host -n $plugin \
  exec MBMSENSORVAL 1 T H + exec MBMSENSORVAL 1 T + exec MBMSENSORVAL 2 T + exec MBMSENSORVAL 3 T H \
  + exec MBMSENSORVAL 3 T L + exec MBMSENSORVAL 3 T h \
  + exec MBMSENSORVAL 1 V + exec MBMSENSORVAL 1 V L + exec MBMSENSORVAL 1 V H + exec MBMSENSORVAL 3 V L \
  + exec MBMSENSORVAL 3 V H + exec MBMSENSORVAL 2 V + exec MBMSENSORVAL 4 V + exec MBMSENSORVAL 4 V L \
  + exec MBMSENSORVAL 4 V H \
  + exec MBMSENSORVAL 1 F + exec MBMSENSORVAL 1 F H + exec MBMSENSORVAL 1 C H + exec MBMSENSORVAL 5 V \
  + exec MBMSENSORVAL 2 F + exec MBMSENSORVAL 1 t + exec MBMSENSORVAL 1 \
  + exec MBMSENSORVAL 0 T + exec MBMSENSORVAL -3 T + exec MBMSENSORVAL 11 T + exec MBMSENSORVAL 10 T \
  + exec MBMSENSORNAME 1 T + exec MBMSENSORNAME 2 T + exec MBMSENSORNAME 3 T + exec MBMSENSORNAME 2 V \
  + exec MBMSENSORNAME 3 V + exec MBMSENSORNAME 1 F + exec MBMSENSORNAME 1 C + exec MBMSENSORNAME 2 C \
  + exec MBMSENSORNAME 10 T + exec MBMSENSORNAME 1 v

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
  expect "comma locale" '3,30\n-12,10\n46\n' -- \
    env LC_ALL=de_DE.UTF-8 wine $publish "$board" -- $host -n $plugin \
    exec MBMSENSORVAL 2 V + exec MBMSENSORVAL 3 V L + exec MBMSENSORVAL 1 T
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
  printf '\x40\x00\x00\x00PE\x00\x00'"$machine"'\x00\x00'
  head -c 12 /dev/zero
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
