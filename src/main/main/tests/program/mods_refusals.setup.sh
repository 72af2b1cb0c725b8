# The fixture mods of the mods-tab session, and two packages a player may install that the scan
# then refuses: a mod made for another game, and a second package of alpha, which is installed.
. "$FIXTURES/mods_order.setup.sh"
python3 - "$WORK" <<'PY'
import sys, zipfile
def package(name, game_id, mod_id, display_name):
    with zipfile.ZipFile(f"{sys.argv[1]}/{name}", "w") as archive:
        archive.writestr("mod.json", '{"game_id": "%s", "id": "%s", "display_name": "%s", "version": "1.0.0", '
                                     '"minimum_plixo_version": "0.0.1", "authors": ["X"]}' % (game_id, mod_id, display_name))
package("other.pxm", "other.game", "other", "Other")
package("dup.pxm", "qx.minigame", "alpha", "Alpha Again")
PY
