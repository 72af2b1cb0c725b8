# Sourced by run_program_test.sh before the first start: a good package in the scratch folder, which
# another program drags onto the window while the install dialog is open, and which is dropped
# again once it has closed; two more that two programs drag onto it during a second dialog, and one
# dropped while a question waits as the window closes.
python3 - "$WORK" <<'PY'
import sys, zipfile
for mod_id, name in (("good", "Good"), ("first", "First"), ("second", "Second"), ("third", "Third")):
    with zipfile.ZipFile(f"{sys.argv[1]}/{mod_id}.pxm", "w") as archive:
        archive.writestr("mod.json", '{"game_id": "qx.minigame", "id": "%s", "display_name": "%s", "version": "1.0.0", '
                                     '"minimum_plixo_version": "0.0.1", "authors": ["X"]}' % (mod_id, name))
PY
