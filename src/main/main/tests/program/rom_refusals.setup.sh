# Files a player may pick by mistake, each refused for its own reason, made from the mini-game's ROM.
: >"$WORK/empty.z64"
head -c 4096 "$ROM" >"$WORK/first_4k.z64"
printf 'Shopping list: eggs, milk, a cartridge\n' >"$WORK/notes.txt"
# The right header and a cartridge's size, but not the release the program supports.
cp "$ROM" "$WORK/other_release.z64"
truncate -s 2M "$WORK/other_release.z64"
# The same with another game's name in the header.
cp "$WORK/other_release.z64" "$WORK/other_game.z64"
printf 'X' | dd of="$WORK/other_game.z64" bs=1 seek=32 conv=notrunc status=none
