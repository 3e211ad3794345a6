#!/bin/sh
# relocs on a two-word fixture linked with its relocations kept: a word holding a defined
# symbol's address moves with the image; a word holding an undefined weak symbol (0) and a word
# holding an absolute constant must not.
set -eu
relocs=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/fixture.s" <<'ASM'
	.weak absent
	.globl _start
	.set constant, 0x1234
	.text
_start:
	ret
	.data
	.globl words
words:
	.long _start
	.long absent
	.long constant
ASM
as --32 -o "$work/fixture.o" "$work/fixture.s"
ld -m elf_i386 -q -Ttext=0xc1000000 -o "$work/fixture.elf" "$work/fixture.o"
"$relocs" "$work/fixture.elf" "$work/table"
words=$(nm "$work/fixture.elf" | awk '$3 == "words" { print $1 }')
expected=$(printf '00000000%s' "$(echo "$words" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/')")
actual=$(od -An -tx1 -v "$work/table" | tr -d ' \n')
if [ "$actual" != "$expected" ]; then
	echo "relocation table $actual, expected $expected (only the word at 0x$words)"
	exit 1
fi
echo "relocs: only the defined symbol's word is listed"
