#!/usr/bin/env python3
"""Builds the decoder's reference: every VR4300 instruction form with random operands.

Writes an assembly file, assembles and links it at a KSEG0 address with the MIPS binutils,
and stores `objdump -d -M no-aliases` of the result. The decoder test decodes every word of
that listing and compares it with binutils' reading. The seed makes the file reproducible.
"""
import argparse
import random
import subprocess
from pathlib import Path

LINK_ADDRESS = 0x80001000

# (mnemonic, operand template). Placeholders are filled by `operand` below.
FORMS = []


def forms(template, *mnemonics):
    FORMS.extend((m, template) for m in mnemonics)


forms("{j}", "j", "jal")
forms("{rs},{rt},{br}", "beq", "bne", "beql", "bnel")
forms("{rs},{br}", "blez", "bgtz", "blezl", "bgtzl", "bltz", "bgez", "bltzl", "bgezl")
# The assembler refuses $ra as the tested register of a linking branch.
forms("{rs_not_ra},{br}", "bltzal", "bgezal", "bltzall", "bgezall")
forms("{rt},{rs},{simm}", "addi", "addiu", "slti", "sltiu", "daddi", "daddiu")
forms("{rt},{rs},{uimm}", "andi", "ori", "xori")
forms("{rt},{uimm}", "lui")
forms("{rt},{mem}", "ldl", "ldr", "lb", "lh", "lwl", "lw", "lbu", "lhu", "lwr", "lwu", "sb", "sh",
      "swl", "sw", "sdl", "sdr", "swr", "ll", "lld", "ld", "sc", "scd", "sd")
forms("{ft},{mem}", "lwc1", "ldc1", "swc1", "sdc1")
forms("{op5},{mem}", "cache")
forms("{rd},{rt},{sa}", "sll", "srl", "sra", "dsll", "dsrl", "dsra", "dsll32", "dsrl32", "dsra32")
forms("{rd},{rt},{rs}", "sllv", "srlv", "srav", "dsllv", "dsrlv", "dsrav")
forms("{rs}", "jr", "mthi", "mtlo")
forms("{jalr}", "jalr")
forms("{code20}", "syscall")
forms("{code10},{code10}", "break")
forms("", "sync", "tlbr", "tlbwi", "tlbwr", "tlbp", "eret", "nop")
forms("{rd}", "mfhi", "mflo")
forms("{rd},{rs},{rt}", "add", "addu", "sub", "subu", "and", "or", "xor", "nor", "slt", "sltu",
      "dadd", "daddu", "dsub", "dsubu")
forms("{rs},{rt}", "mult", "multu", "dmult", "dmultu")
forms("$0,{rs},{rt}", "div", "divu", "ddiv", "ddivu")
forms("{rs},{rt},{code10}", "tge", "tgeu", "tlt", "tltu", "teq", "tne")
forms("{rs},{simm}", "tgei", "tgeiu", "tlti", "tltiu", "teqi", "tnei")
forms("{rt},{c0}", "mfc0", "dmfc0", "mtc0", "dmtc0")
forms("{rt},{fs}", "mfc1", "dmfc1", "mtc1", "dmtc1")
forms("{rt},{c1cs}", "cfc1", "ctc1")
forms("{br}", "bc1f", "bc1t", "bc1fl", "bc1tl")
for fmt in ("s", "d"):
    forms("{fd},{fs},{ft}", *(f"{op}.{fmt}" for op in ("add", "sub", "mul", "div")))
    forms("{fd},{fs}", *(f"{op}.{fmt}" for op in (
        "sqrt", "abs", "mov", "neg", "round.l", "trunc.l", "ceil.l", "floor.l",
        "round.w", "trunc.w", "ceil.w", "floor.w", "cvt.w", "cvt.l")))
    forms("{fs},{ft}", *(f"c.{cond}.{fmt}" for cond in (
        "f", "un", "eq", "ueq", "olt", "ult", "ole", "ule",
        "sf", "ngle", "seq", "ngl", "lt", "nge", "le", "ngt")))
forms("{fd},{fs}", "cvt.d.s", "cvt.s.d", "cvt.s.w", "cvt.d.w", "cvt.s.l", "cvt.d.l")

# Words that the decoder's pseudo forms are about, whatever the random operands give.
FIXED = [
    "beq $0,$0,.+8", "beq $5,$0,.+8", "beq $0,$5,.+8", "bne $5,$0,.+8", "bne $0,$0,.+8",
    "beql $0,$0,.+8", "or $4,$5,$0", "or $4,$0,$5", "nor $4,$5,$0", "bgezal $0,.+8",
    "bgezal $5,.+8", "subu $4,$0,$6", "subu $4,$6,$0", "sub $4,$0,$6", "dsubu $4,$0,$6",
    "dsub $4,$0,$6", "sll $0,$0,1", "sll $4,$4,0", "jalr $31,$5", "jalr $5", "cfc1 $4,$31",
    "cfc1 $4,$0", "mfc0 $4,$12", "syscall", "break", "teq $4,$5",
]


def operand(kind, rng):
    if kind in ("rs", "rt", "rd"):
        return f"${rng.randrange(32)}"
    if kind == "rs_not_ra":
        return f"${rng.randrange(31)}"
    if kind in ("fs", "ft", "fd"):
        return f"$f{rng.randrange(32)}"
    if kind in ("c0", "c1cs"):
        return f"${rng.randrange(32)}"
    if kind == "sa" or kind == "op5":
        return str(rng.randrange(32))
    if kind == "simm":
        return str(rng.randrange(-0x8000, 0x8000))
    if kind == "uimm":
        return hex(rng.randrange(0x10000))
    if kind == "mem":
        return f"{rng.randrange(-0x8000, 0x8000)}(${rng.randrange(32)})"
    if kind == "br":
        return f".+4+{4 * rng.randrange(-0x8000, 0x8000)}"
    if kind == "j":
        return hex(0x80000000 | (rng.randrange(1 << 26) << 2))
    if kind == "code20":
        return hex(rng.randrange(1 << 20))
    if kind == "code10":
        return str(rng.randrange(1 << 10))
    if kind == "jalr":
        rd, rs = rng.sample(range(32), 2)
        return f"${rd},${rs}"
    raise ValueError(kind)


def fill(template, rng):
    out, rest = "", template
    while "{" in rest:
        head, tail = rest.split("{", 1)
        kind, rest = tail.split("}", 1)
        out += head + operand(kind, rng)
    return out + rest


def assembly(seed, per_form):
    rng = random.Random(seed)
    lines = [".set noreorder", ".set noat", ".set nomacro", ".set gp=64", ".set fp=64", ".text"]
    for mnemonic, template in FORMS:
        for _ in range(per_form if template else 1):
            lines.append(f"    {mnemonic} {fill(template, rng)}".rstrip())
    lines.extend(f"    {line}" for line in FIXED)
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, default=4300)
    parser.add_argument("--per-form", type=int, default=8)
    parser.add_argument("--as", dest="assembler", default="mips-linux-gnu-as")
    parser.add_argument("--ld", dest="linker", default="mips-linux-gnu-ld")
    parser.add_argument("--objdump", default="mips-linux-gnu-objdump")
    parser.add_argument("--output", required=True, help="the objdump listing to write")
    args = parser.parse_args()

    output = Path(args.output)
    source = output.with_suffix(".s")
    obj = output.with_suffix(".o")
    elf = output.with_suffix(".elf")
    source.write_text(assembly(args.seed, args.per_form))
    subprocess.run([args.assembler, "-march=vr4300", "-mabi=32", "-EB", "-o", str(obj), str(source)], check=True)
    subprocess.run([args.linker, f"-Ttext=0x{LINK_ADDRESS:08X}", f"--entry=0x{LINK_ADDRESS:08X}",
                    "--build-id=none", "-o", str(elf), str(obj)], check=True)
    listing = subprocess.run([args.objdump, "-d", "-z", "-j", ".text",
                              "-M", "no-aliases,gpr-names=numeric,cp0-names=numeric", str(elf)],
                             check=True, capture_output=True, text=True).stdout
    output.write_text(listing)


if __name__ == "__main__":
    main()
