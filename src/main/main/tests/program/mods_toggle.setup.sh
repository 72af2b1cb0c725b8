# The same mods, disabled, as the mods-tab session.
. "$FIXTURES/mods_order.setup.sh"
