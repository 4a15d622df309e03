"""Reference texts of instants, computed with Python's datetime, for the
date tests of the message codec.

Reads lines "<microseconds since 1970> <day shift> <hour shift>" and writes
one tab-separated line per instant:
  dash form, UTC form, minute form, date, display text, milliseconds,
  %Y%m%d, and the UTC seconds (calendar.timegm) of the instant's broken-down
  time with its day and hour moved by the shifts, unnormalised.
"""
import calendar
import sys
from datetime import datetime, timedelta, timezone

EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)

for line in sys.stdin:
    micros, day_shift, hour_shift = (int(x) for x in line.split())
    t = EPOCH + timedelta(microseconds=micros)
    ms = t.microsecond // 1000
    shifted = calendar.timegm((t.year, t.month, t.day + day_shift, t.hour + hour_shift, t.minute, t.second))
    print("\t".join([
        t.strftime("%Y-%m-%d %H-%M-%S-") + f"{ms:03d}",
        t.strftime("%Y-%m-%d %H:%M:%S.") + f"{ms:03d}Z",
        t.strftime("%Y-%m-%d %H-%M"),
        t.strftime("%Y-%m-%d"),
        t.strftime("%Y-%m-%d %H:%M (UTC)"),
        str(micros // 1000),
        t.strftime("%Y%m%d"),
        str(shifted),
    ]))
