#!/usr/bin/env python3
"""Makes one random program of the translator's random-program differential and its reference.

    random_program.py --seed N --opt O1 [--float] --out DIR --name NAME
                      --csmith PATH --csmith-include DIR --cc PATH --qemu PATH
                      --linker-script PATH [--qemu-timeout SECONDS] [--depfile PATH]

csmith writes the C program for the seed (--float allows floating point); the MIPS cross
compiler builds it once, at the optimisation level given, with entry.c around it, into one
object; that object is linked twice with support.c: at a KSEG0 address with the guest linker
script (NAME.elf, for guest-runner: csmith_entry leaves the checksum in csmith_checksum) and as
a static Linux program with start_qemu.s (run under qemu-mips, which prints the checksum).
NAME.expected receives "checksum XXXXXXXX", or "skip REASON" when qemu cannot run the program:
it did not finish within the timeout (csmith's programs may loop for very long), or it stopped
on a misaligned access (SIGBUS), which the console would not raise where the program was
compiled for packed data. Anything else that goes wrong ends the script with a message and a
non-zero status.

The same seed, level and tools make the same files: the build makes the default cases with it
and the slow sweep makes its programs at run time.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# The console's compiler settings for game code, and what freestanding random programs need on
# top: no C library (support.c stands in), no calls the library would make for loops.
GUEST_FLAGS = [
    "-march=vr4300", "-mabi=32", "-mfix4300", "-mno-abicalls", "-fno-pic", "-G0", "-ffreestanding",
    "-nostdlib", "-fno-builtin", "-fno-tree-loop-distribute-patterns", "-mno-check-zero-division",
    "-fno-math-errno", "-EB",
]
CSMITH_FLAGS = ["--no-argc", "--max-array-len-per-dim", "8"]


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, errors="replace", **kwargs)
    if result.returncode != 0:
        sys.exit(f"random_program.py: {' '.join(args)} failed ({result.returncode}):\n{result.stderr}")
    return result


def reference(qemu, program, timeout):
    """The expected line: the checksum qemu prints, or why qemu cannot give one."""
    try:
        result = subprocess.run([qemu, program], capture_output=True, text=True, errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        return f"skip qemu-mips did not finish within {timeout:g} s"
    # qemu-user ends itself with the host's number of the guest's fatal signal.
    if result.returncode == -signal.SIGBUS:
        return "skip qemu-mips stopped on a misaligned access (SIGBUS)"
    output = result.stdout.strip()
    if result.returncode != 0 or len(output) != 8:
        sys.exit(f"random_program.py: qemu-mips {program} ended with status {result.returncode} and printed "
                 f"{result.stdout!r} {result.stderr!r}")
    int(output, 16)
    return f"checksum {output}"


def keep_lasting_dependencies(depfile, work):
    """Drops the generated source, which lives only in the working folder, from the depfile."""
    with open(depfile) as f:
        text = f.read().replace("\\\n", " ")
    target, _, dependencies = text.partition(": ")
    kept = [d for d in dependencies.split() if not os.path.abspath(d).startswith(os.path.join(work, ""))]
    with open(depfile, "w") as f:
        f.write(target + ": " + " \\\n  ".join(kept) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--opt", choices=["O0", "O1", "O2", "Os"], required=True)
    parser.add_argument("--float", action="store_true")
    parser.add_argument("--out", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--csmith", required=True)
    parser.add_argument("--csmith-include", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--linker-script", required=True)
    parser.add_argument("--qemu-timeout", type=float, default=10.0)
    parser.add_argument("--depfile", help="write the headers the program's compile read (for the build)")
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    elf = os.path.join(args.out, args.name + ".elf")
    expected = os.path.join(args.out, args.name + ".expected")
    with tempfile.TemporaryDirectory(dir=args.out, prefix=args.name + ".") as work:
        # csmith writes platform.info into its working folder.
        source = os.path.join(work, "program.c")
        run([args.csmith, *CSMITH_FLAGS, *(["--float"] if args.float else []), "--seed", str(args.seed),
             "-o", source], cwd=work)
        program = os.path.join(work, "program.o")
        depfile = [] if not args.depfile else ["-MD", "-MF", args.depfile, "-MT", elf]
        run([args.cc, *GUEST_FLAGS, "-" + args.opt, "-w", "-I", args.csmith_include, "-DNOT_PRINT_CHECKSUM",
             '-DPROGRAM="program.c"', "-I", work, *depfile, "-c", "-o", program, os.path.join(HERE, "entry.c")])
        support = os.path.join(work, "support.o")
        run([args.cc, *GUEST_FLAGS, "-O2", "-c", "-o", support, os.path.join(HERE, "support.c")])
        start = os.path.join(work, "start.o")
        run([args.cc, *GUEST_FLAGS, "-c", "-o", start, os.path.join(HERE, "start_qemu.s")])
        guest = os.path.join(work, "guest.elf")
        run([args.cc, *GUEST_FLAGS, "-static", "-no-pie", "-Wl,-T," + args.linker_script, "-Wl,--build-id=none",
             "-o", guest, program, support])
        qemu_program = os.path.join(work, "qemu.elf")
        run([args.cc, *GUEST_FLAGS, "-static", "-Wl,-e,__start", "-o", qemu_program, start, program, support])
        line = reference(args.qemu, qemu_program, args.qemu_timeout)
        shutil.move(guest, elf)
        if args.depfile:
            keep_lasting_dependencies(args.depfile, work)
    with open(expected + ".tmp", "w") as out:
        out.write(line + "\n")
    os.replace(expected + ".tmp", expected)


if __name__ == "__main__":
    main()
