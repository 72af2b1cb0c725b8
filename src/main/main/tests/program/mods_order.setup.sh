# Sourced by run_program_test.sh before the first start: the three fixture mods (alpha with a
# thumbnail; beta without one; gamma with configuration options), all disabled, in the order
# alpha, beta, gamma.
mkdir -p "$DATA/mods"
cp -R "$FIXTURES/mods_fixture/." "$DATA/mods/"
printf '%s\n' '{"enabled_mods": [], "mod_order": ["alpha", "beta", "gamma"]}' >"$DATA/mods.json"
