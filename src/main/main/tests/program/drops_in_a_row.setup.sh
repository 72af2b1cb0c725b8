# Sourced by run_program_test.sh before the first start: good packages in the scratch folder, and a
# text file that is no mod, dropped on the window one after the other while the settings ask a
# question.
python3 - "$WORK" <<'PY'
import sys, zipfile
for mod_id in ("one", "two", "three", "four", "five"):
    with zipfile.ZipFile(f"{sys.argv[1]}/{mod_id}.pxm", "w") as archive:
        archive.writestr("mod.json", '{"game_id": "qx.minigame", "id": "%s", "display_name": "%s", "version": "1.0.0", '
                                     '"minimum_plixo_version": "0.0.1", "authors": ["X"]}' % (mod_id, mod_id.title()))
with open(f"{sys.argv[1]}/notes.txt", "w") as notes:
    notes.write("not a mod\n")
PY
