#!/usr/bin/env python3
"""Writes a C++ source that holds a file's bytes as a const array.

usage: embed_binary.py <input> <output.cpp> <symbol>
Defines `const unsigned char <symbol>[]` and `const unsigned int <symbol>_len`.
"""
import sys


def main() -> int:
    source, target, symbol = sys.argv[1:4]
    with open(source, "rb") as f:
        data = f.read()
    lines = []
    for i in range(0, len(data), 24):
        lines.append("    " + ", ".join(str(b) for b in data[i:i + 24]) + ",")
    text = (
        "// Generated from %s; do not edit.\n"
        "extern const unsigned char %s[];\n"
        "extern const unsigned int %s_len;\n"
        "alignas(16) const unsigned char %s[] = {\n%s\n};\n"
        "const unsigned int %s_len = %d;\n"
        % (source.split("/")[-1], symbol, symbol, symbol, "\n".join(lines), symbol, len(data))
    )
    with open(target, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
