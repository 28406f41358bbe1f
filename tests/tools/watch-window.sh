#!/usr/bin/env bash
# tbphost watch as a user meets it in a terminal of 80 x 24 (natively, or
# through Wine's console under Wine): a tmux server of the test's own runs
# it over the board mbmpublish publishes from examples/sensors.txt. After
# several frames the title and the first temperatures are on the screen,
# every line fits the width, and no frame went into the scrollback; q ends
# it with 0.
#
#   watch-window.sh windows|native BUILD_DIR
#
# The captured screen is written to the test's output when a check fails.
set -uo pipefail

mode=$1
build=$2
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
socket=$work/tmux
trap 'tmux -S "$socket" kill-server >/dev/null 2>&1; rm -rf "$work"' EXIT

if ! command -v tmux >/dev/null 2>&1; then
  echo "FAIL tmux is not installed (scripts/bootstrap installs it)"
  exit 1
fi
cd "$build" || exit 2
example=$here/../../examples/sensors.txt
if [ "$mode" = windows ]; then
  # shellcheck source=scripts/wine-env
  source "$here/../../scripts/wine-env"
  command="wine mbmpublish.exe '$(winepath -w "$example" 2>/dev/null)' -- tbphost.exe VOQ_MBM.TBP watch --every 50"
  # Wine's first start of a console in a prefix takes its time.
  deadline=$((SECONDS + 120))
else
  command="./mbmpublish '$example' -- ./tbphost VOQ_MBM.TBP watch --every 50"
  deadline=$((SECONDS + 30))
fi

# A terminal of its own: no configuration read, its size fixed.
tmux -S "$socket" -f /dev/null new-session -d -x 80 -y 24 "$command; echo \$? >'$work/exit'"
screen() { tmux -S "$socket" capture-pane -p; }
round() { screen | sed -n 's/.*, round \([0-9]*\) .*/\1/p' | head -n 1; }
while [ "$(round)" = "" ] || [ "$(round)" -lt 8 ]; do
  if [ $SECONDS -ge $deadline ] || [ -f "$work/exit" ]; then
    echo "FAIL no eighth frame came; the screen:"
    screen
    exit 1
  fi
  sleep 0.2
done

failures=0
shown=$(screen)
history=$(tmux -S "$socket" display -p '#{history_size}')
line() { sed -n "$1p" <<<"$shown"; }
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    failures=$((failures + 1))
  fi
}
starts() { [[ "$1" == "$2"* ]]; }
check "the title is the first line" starts "$(line 1)" "tbphost watch VOQ_MBM.TBP: every 50 ms, round "
check "the header follows it" starts "$(line 2)" "kind  slot  name           current           low          high"
check "the first temperature is the next line" starts "$(line 3)" "T        1  CPU                 44 C"
check "the clocks are on the screen" starts "$(line 23)" "C        3  PCI"
check "no frame went into the scrollback (history $history)" [ "$history" -eq 0 ]
check "every line is shorter than the width" [ "$(awk 'length > 79' <<<"$shown" | wc -l)" -eq 0 ]

tmux -S "$socket" send-keys q
while [ ! -f "$work/exit" ] && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
check "q ends it with 0" [ "$(cat "$work/exit" 2>/dev/null)" = 0 ]

# A terminal says when its size changes, and a frame that fits the new size
# comes at once, however long the interval: in 140 x 14 the kinds stand
# side by side. (Wine's console keeps the size the terminal had when the
# program started.)
if [ "$mode" = native ]; then
  rm -f "$work/exit"
  tmux -S "$socket" new-session -d -s resized -x 80 -y 24 \
    "${command/--every 50/--every 600000}; echo \$? >'$work/exit'"
  screen() { tmux -S "$socket" capture-pane -p -t resized; }
  while [ "$(round)" != 1 ] && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  tmux -S "$socket" resize-window -t resized -x 140 -y 14
  while [ "$(round)" != 2 ] && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  resized=$(screen)
  check "after a resize, a frame at once" [ "$(round)" = 2 ]
  check "after a resize, the kinds side by side" [ "$(sed -n 2p <<<"$resized" | grep -o 'kind  slot' | wc -l)" -eq 2 ]
  check "after a resize, every line shorter than the width" [ "$(awk 'length > 139' <<<"$resized" | wc -l)" -eq 0 ]
  check "after a resize, the rows left out said" starts "$(sed -n 13p <<<"$resized")" "... "
  tmux -S "$socket" send-keys -t resized q
  while [ ! -f "$work/exit" ] && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  [ "$failures" -eq 0 ] || shown=$resized
fi

if [ "$failures" -ne 0 ]; then
  echo "the screen:"
  echo "$shown"
  exit 1
fi
