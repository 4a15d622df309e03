#!/usr/bin/env python3
"""Independent reader and checker of ".ivc" recordings.

Layout (little-endian):
  file header, 32 bytes: "ORVS", version 3, 3 reserved, duration u32,
      4 reserved, index offset u64, end offset u64
  records: kind u32, time u32, value i32, length u32, then length bytes
      kind 0 tunnel packet (value = tunnel port), 1 external packet,
      2 external header (first record, time 0, value -1),
      3 index (last record, value -1, (N + 1) u64 file offsets)
  N = min(duration // 5000, 17279); entry k is a record boundary at or before
  the first record whose time is k * 5000 ms or more.

A recording that was never closed keeps its provisional header (duration 0,
index offset 0, end offset all bits set); with --provisional such a file is
accepted when every complete record reads and at most one cut record ends it.

Prints one JSON summary on stdout; exits with 1 and the faults on stderr
when the file breaks the format.
"""

import argparse
import json
import struct
import sys

FILE_HEADER = struct.Struct("<4sB3sI4sQQ")
RECORD = struct.Struct("<IIiI")
SLOT_MS = 5000
MAX_ENTRIES = 17280
PROVISIONAL_END = (1 << 64) - 1


def read(path, allow_provisional=False, dump=False):
    with open(path, "rb") as f:
        data = f.read()
    faults = []
    summary = {"size": len(data)}
    if len(data) < FILE_HEADER.size:
        return summary, ["file shorter than its header"]
    magic, version, res1, duration, res2, index_offset, end_offset = FILE_HEADER.unpack_from(data)
    summary.update(duration=duration, index_offset=index_offset, end_offset=end_offset)
    if magic != b"ORVS":
        faults.append("magic %r" % magic)
    if version != 3:
        faults.append("version %d" % version)
    if res1 != bytes(3) or res2 != bytes(4):
        faults.append("reserved header bytes not zero")
    provisional = index_offset == 0 and end_offset == PROVISIONAL_END
    summary["provisional"] = provisional
    if provisional:
        if duration != 0:
            faults.append("provisional header with duration %d" % duration)
        if not allow_provisional:
            faults.append("recording was not closed (provisional header)")
    elif end_offset != len(data):
        faults.append("end offset %d, file size %d" % (end_offset, len(data)))

    records = []
    offset = FILE_HEADER.size
    limit = len(data) if provisional else index_offset
    while offset < limit:
        if offset + RECORD.size > len(data):
            if provisional:
                summary["cut_bytes"] = len(data) - offset
                break
            faults.append("record header cut at %d" % offset)
            break
        kind, time, value, length = RECORD.unpack_from(data, offset)
        end = offset + RECORD.size + length
        if end > len(data):
            if provisional:
                summary["cut_bytes"] = len(data) - offset
                break
            faults.append("record at %d runs past the file" % offset)
            break
        records.append((offset, kind, time, value, data[offset + RECORD.size:end]))
        offset = end
    if not provisional and offset != index_offset:
        faults.append("records end at %d, index offset is %d" % (offset, index_offset))

    if not records or records[0][1] != 2 or records[0][2] != 0 or records[0][3] != -1:
        faults.append("first record is not the external header (kind 2, time 0, value -1)")
    body = records[1:]
    for rec in body:
        if rec[1] not in (0, 1):
            faults.append("record of kind %d at %d" % (rec[1], rec[0]))
        if rec[1] == 0 and not 0 <= rec[3] <= 0xFFFF:
            faults.append("tunnel packet at %d with port %d" % (rec[0], rec[3]))
    times = [rec[2] for rec in body]
    if any(b < a for a, b in zip(times, times[1:])):
        faults.append("record times go backwards")
    last_time = times[-1] if times else 0

    kinds = {}
    ports = {}
    for rec in body:
        kinds[str(rec[1])] = kinds.get(str(rec[1]), 0) + 1
        if rec[1] == 0:
            ports[str(rec[3])] = ports.get(str(rec[3]), 0) + 1
    summary.update(records=len(body), kinds=kinds, ports=ports, header_length=len(records[0][4]) if records else 0)

    if not provisional and index_offset >= FILE_HEADER.size:
        if duration != last_time:
            faults.append("duration %d, last record time %d" % (duration, last_time))
        if index_offset + RECORD.size > len(data):
            faults.append("index record cut")
        else:
            kind, time, value, length = RECORD.unpack_from(data, index_offset)
            entries_n = min(duration // SLOT_MS, MAX_ENTRIES - 1) + 1
            summary["index_time"] = time
            if kind != 3 or value != -1:
                faults.append("index record kind %d value %d" % (kind, value))
            if length != entries_n * 8:
                faults.append("index length %d, expected %d entries" % (length, entries_n))
            elif index_offset + RECORD.size + length != end_offset:
                faults.append("index record does not end at the end offset")
            else:
                entries = list(struct.unpack_from("<%dQ" % entries_n, data, index_offset + RECORD.size))
                summary["index"] = entries
                check_index(entries, records, index_offset, faults)
    if dump:
        summary["dump"] = [[rec[1], rec[2], rec[3], rec[4].hex()] for rec in body]
    return summary, faults


def check_index(entries, records, index_offset, faults):
    boundaries = {rec[0] for rec in records[1:]}
    boundaries.add(index_offset)
    first_body = records[1][0] if len(records) > 1 else index_offset
    if entries[0] != first_body:
        faults.append("index entry 0 is %d, first record at %d" % (entries[0], first_body))
    for k, entry in enumerate(entries):
        if entry not in boundaries:
            faults.append("index entry %d (%d) is not a record boundary" % (k, entry))
            continue
        if k == 0:
            continue
        if entry < entries[k - 1]:
            faults.append("index entry %d goes backwards" % k)
        # Every record before the entry belongs to an earlier slot, and the
        # first record of slot k or later lies at or after it.
        for rec in records[1:]:
            if rec[0] >= entry:
                break
            if rec[2] >= k * SLOT_MS:
                faults.append("index entry %d (%d) lies after record at %d of time %d" % (k, entry, rec[0], rec[2]))
                break


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file")
    parser.add_argument("--provisional", action="store_true", help="accept a recording that was never closed")
    parser.add_argument("--dump", action="store_true", help="list every record (kind, time, value, payload hex)")
    args = parser.parse_args()
    summary, faults = read(args.file, args.provisional, args.dump)
    print(json.dumps(summary))
    for fault in faults:
        print(fault, file=sys.stderr)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
