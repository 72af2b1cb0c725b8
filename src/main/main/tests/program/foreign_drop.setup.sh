# Sourced by run_program_test.sh before the first start: a good package in the scratch folder, which
# another program drags onto the window while the install dialog is open, and which is dropped
# again once it has closed.
python3 - "$WORK" <<'PY'
import sys, zipfile
with zipfile.ZipFile(f"{sys.argv[1]}/good.pxm", "w") as archive:
    archive.writestr("mod.json", '{"game_id": "qx.minigame", "id": "good", "display_name": "Good", "version": "1.0.0", '
                                 '"minimum_plixo_version": "0.0.1", "authors": ["X"]}')
PY
