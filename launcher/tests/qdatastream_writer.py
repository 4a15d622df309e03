#!/usr/bin/env python3
"""An independent writer of Qt's data-stream form (Qt 6, big-endian), used to
check the launcher's event records against something we did not write.

Usage: qdatastream_writer.py '<json>'   with  {"type": N, "payload": [[kind, value], ...]}
Kinds: QString (value null for a null string), qlonglong, int, uint, bool, double,
QByteArray (hex text), QVariantList (a list of [kind, value]).
Writes the record as hexadecimal text to standard output.
"""
import json
import struct
import sys

TYPE_IDS = {
    "bool": 1,
    "int": 2,
    "uint": 3,
    "qlonglong": 4,
    "double": 6,
    "QVariantList": 9,
    "QString": 10,
    "QByteArray": 12,
}


def qstring(value):
    if value is None:
        return struct.pack(">I", 0xFFFFFFFF)
    data = value.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data


def value_bytes(kind, value):
    if kind == "QString":
        return qstring(value)
    if kind == "qlonglong":
        return struct.pack(">q", value)
    if kind == "int":
        return struct.pack(">i", value)
    if kind == "uint":
        return struct.pack(">I", value)
    if kind == "bool":
        return struct.pack(">?", value)
    if kind == "double":
        return struct.pack(">d", value)
    if kind == "QByteArray":
        data = bytes.fromhex(value)
        return struct.pack(">I", len(data)) + data
    if kind == "QVariantList":
        return variant_list(value)
    raise ValueError("unknown kind " + kind)


def variant(kind, value):
    # QVariant: type id (quint32), null flag (qint8), then the value itself.
    return struct.pack(">Ib", TYPE_IDS[kind], 0) + value_bytes(kind, value)


def variant_list(items):
    return struct.pack(">I", len(items)) + b"".join(variant(k, v) for k, v in items)


def record(description):
    return struct.pack(">i", description["type"]) + variant_list(description["payload"])


if __name__ == "__main__":
    sys.stdout.write(record(json.loads(sys.argv[1])).hex())
