# Sourced by run_program_test.sh before the first start: in the mods folder an enabled texture
# pack, flat.vlz, of four preloaded textures: three 8192 x 8190 PNGs of one colour (some 270 KB
# each, under 3 KB in the archive), each of whose decoding and upload takes far more work than its
# few stored bytes buy and the load's shared floor allows, and one small good PNG.
mkdir -p "$DATA/mods"
python3 - "$DATA/mods/flat.vlz" <<'PY'
import json, struct, sys, zipfile, zlib

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def png(width, height, rgba):
    # RGBA, 8 bits a channel, every row unfiltered.
    row = b"\0" + bytes(rgba) * width
    packer = zlib.compressobj(9)
    data = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b"")

images = {f"flat{i}": png(8192, 8190, colour)
          for i, colour in enumerate([(200, 40, 40, 255), (40, 200, 40, 255), (40, 40, 200, 255)])}
images["good"] = png(4, 4, (255, 255, 255, 255))
database = {"configuration": {"configurationVersion": 3, "hashVersion": 5},
            "textures": [{"path": name, "hashes": {"vaelo": "%016x" % (0x5000 + i), "rice": ""}, "operation": "preload"}
                         for i, name in enumerate(images)]}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    archive.writestr("vaelo.json", json.dumps(database))
    for name, image in images.items():
        archive.writestr(name + ".png", image)
PY
printf '%s\n' '{"enabled_mods": ["flat"], "mod_order": ["flat"]}' >"$DATA/mods.json"
