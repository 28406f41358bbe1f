#!/bin/sh
# Run by BridgeProcess.AFullShmIsWaitedOutAndFaultsNoReader inside a mount
# namespace of its own (as its root): a /dev/shm of five pages (the block's
# two and its slot map's three), full, first
# with a sparse block no memory stands behind, then with the bridge waiting
# for room. Says what it saw, a line each step, for the test to compare.
#
# From the environment: TBPHOST, PLUGIN, BRIDGE, HWMON, CPU (the bridge's
# fixture trees) and LOG (its standard error).
mount -t tmpfs -o size=20k,mode=1777 tmpfs /dev/shm || exit 90
# shellcheck disable=SC2016 # the block's name holds dollar signs
block='/dev/shm/$M$B$M$5$S$D$'
ask() { "$TBPHOST" -n "$PLUGIN" exec MBMSENSORVAL 1 T; }
dd if=/dev/zero of=/dev/shm/filler bs=4096 count=8 2>/dev/null
truncate -s 8088 "$block"
answer=$(ask)
echo "sparse block: $? $answer"
rm -f "$block"
"$BRIDGE" --hwmon "$HWMON" --cpufreq "$CPU" --every 20 2>"$LOG" &
pid=$!
i=0
while [ $i -lt 500 ] && ! grep -q "no space" "$LOG"; do
  sleep 0.02
  i=$((i + 1))
done
sleep 0.3
kill -0 $pid && echo "bridge running"
rm /dev/shm/filler
i=0
while [ $i -lt 500 ] && [ "$(ask)" != 45 ]; do
  sleep 0.02
  i=$((i + 1))
done
echo "with room: $(ask)"
kill -TERM $pid
wait $pid
echo "bridge: $?"
