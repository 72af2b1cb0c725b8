# Sourced by run_program_test.sh before the first start: two good packages in the scratch folder,
# dropped on the window while the settings ask a question and while the game runs.
python3 - "$WORK" <<'PY'
import sys, zipfile
for mod_id, name in (("good", "Good"), ("other", "Other")):
    with zipfile.ZipFile(f"{sys.argv[1]}/{mod_id}.pxm", "w") as archive:
        archive.writestr("mod.json", '{"game_id": "qx.minigame", "id": "%s", "display_name": "%s", "version": "1.0.0", '
                                     '"minimum_plixo_version": "0.0.1", "authors": ["X"]}' % (mod_id, name))
PY
