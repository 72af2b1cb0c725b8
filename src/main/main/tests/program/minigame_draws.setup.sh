# Sourced by run_program_test.sh before the first start: the picture keeps the console's 4:3
# shape in the 16:9 window, so every draw lands where the game put it.
printf '%s\n' '{"ar_option": "Original"}' >"$DATA/graphics.json"
