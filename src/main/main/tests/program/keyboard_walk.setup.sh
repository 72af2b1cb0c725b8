# The same mods, disabled, as the mods-tab session, and the debug switch on, so that the debug
# tab shows.
. "$FIXTURES/mods_order.setup.sh"
printf '%s\n' '{"debug_mode": true}' >"$DATA/general.json"
