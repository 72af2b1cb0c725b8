# Sourced by run_program_test.sh before the first start: in the mods folder a package put there
# by hand that the scan refuses (a mod for another game) and a texture pack, enabled, whose
# "vaelo.json" does not parse; in the scratch folder a good package and 5 KB of random bytes
# named as a zip, to drop on the window together.
mkdir -p "$DATA/mods"
python3 - "$DATA/mods" "$WORK" <<'PY'
import os, sys, zipfile
mods, work = sys.argv[1], sys.argv[2]
def package(path, game_id, mod_id, display_name):
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("mod.json", '{"game_id": "%s", "id": "%s", "display_name": "%s", "version": "1.0.0", '
                                     '"minimum_plixo_version": "0.0.1", "authors": ["X"]}' % (game_id, mod_id, display_name))
package(f"{mods}/other.pxm", "other.game", "other", "Other")
with zipfile.ZipFile(f"{mods}/broken.vlz", "w") as archive:
    archive.writestr("vaelo.json", '{"configuration": {"hashAlgorithm": ')
package(f"{work}/good.pxm", "qx.minigame", "good", "Good")
with open(f"{work}/random.zip", "wb") as random_file:
    random_file.write(os.urandom(5 * 1024))
PY
printf '%s\n' '{"enabled_mods": ["broken"], "mod_order": ["broken"]}' >"$DATA/mods.json"
