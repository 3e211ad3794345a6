#!/bin/sh
# The five class tables lie adjacent in the kernel image, stop to idle, 28 pointers (112 bytes)
# each; the scheduler and CPU-idle text sections exist.
set -e
kernel="$1"
tables=$(nm -n "$kernel" | grep -E ' (stop|dl|rt|fair|idle)_sched_class$')
names=$(echo "$tables" | cut -d' ' -f3 | tr '\n' ' ')
if [ "$names" != "stop_sched_class dl_sched_class rt_sched_class fair_sched_class idle_sched_class " ]; then
	echo "class tables out of order: $names"
	exit 1
fi
prev=
for addr in $(echo "$tables" | cut -d' ' -f1); do
	if [ -n "$prev" ] && [ $((0x$addr - 0x$prev)) -ne 112 ]; then
		echo "table at $addr is not 112 bytes after $prev"
		exit 1
	fi
	prev=$addr
done
readelf -SW "$kernel" | grep -q " sched_text " || { echo "no sched_text section"; exit 1; }
readelf -SW "$kernel" | grep -q " cpuidle_text " || { echo "no cpuidle_text section"; exit 1; }
echo "class tables adjacent, scheduler text sections present"
