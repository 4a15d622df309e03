"""jvmp_msgtool against an independent model of the conference message bodies.

The model knows each class's fields (position or named, kind, default) and
writes and reads bodies by the protocol's rules: positional values joined by
"$", then, when the class has an extended part, the named fields as
name=value joined by "?" in byte order of their names; texts escaped.  It
draws random field values (seeded), and the tool must write the body the
model writes and read back the values the model drew.
"""

import datetime
import json
import random
import subprocess
import sys
import unittest

TOOL = None

SEPARATORS = [("$", "__S.S__"), ("\xa7", "__P.P__"), ("~", "__Z.Z__"), ("\xa3", "__E.E__")]
NAMED_SEPARATORS = [("?", "__A.A__"), ("=", "__U.U__")]

INT, TEXT, DATE, TEXT_LIST = "int", "text", "date", "text_list"

# class type id: (positional count, extended part, [(name, kind, default, named)])
def p(name, kind, default):
    return (name, kind, default, False)


def n(name, kind, default):
    return (name, kind, default, True)


IDS = [p("SrcId", INT, -1), p("DstId", INT, -1)]
VID_TID = [n("vid", INT, -1), n("tid", INT, -1)]
GENERIC = IDS + [n("Msg", TEXT, ""), *VID_TID, n("Date", DATE, 0), n("IVCversion", TEXT, "22082025"),
                 n("Tipo", INT, -1)]
DELEGATE = IDS + [p("Funz", INT, -1), p("Mode", INT, -1)]

CLASSES = {
    7: (False, [p("SrcId", INT, -1), p("Status", INT, -1)]),
    9: (False, [p("SrcId", INT, -1)]),
    10: (False, [p("SrcId", INT, -1), p("Channel", INT, -1), p("UserId", INT, -1)]),
    12: (False, [p("SrcId", INT, -1)]),
    13: (False, [p("SrcId", INT, -1)]),
    14: (False, [p("SrcId", INT, -1), p("Resp", TEXT, "0")]),
    48: (True, [p("SrcId", INT, -1), p("Status", INT, -1), n("MODE", INT, -1)]),
    49: (True, [p("SrcId", INT, -1), p("Status", INT, -1), n("filename", TEXT, ""), n("curpage", INT, 1)]),
    55: (True, IDS + [p("Cmd", INT, 2), p("List", TEXT, "")]),
    56: (False, [p("Timeout", INT, -1), p("Body", TEXT, "")]),
    83: (True, DELEGATE),
    84: (True, DELEGATE),
    86: (True, [p("SrcId", INT, -1), p("RecStatus", INT, 1)]),
    87: (True, [p("RecList", TEXT_LIST, [])]),
    93: (True, [p("SrcId", INT, -1), p("Cmd", INT, -1), p("Desk", TEXT, "EMPTY")]),
    96: (True, [p("SrcId", INT, -1), p("UserId", INT, -1)]),
    105: (True, IDS + VID_TID),
    106: (True, IDS + [p("Info", TEXT, "")] + VID_TID),
    107: (True, IDS + VID_TID),
    108: (True, IDS + [p("Info", TEXT, "22082025")] + VID_TID),
    109: (True, IDS + [n("SetBitRate", INT, 350)] + VID_TID),
    111: (True, GENERIC),
    112: (True, GENERIC),
    115: (True, [n("SrvPort", INT, 9010), n("SrvHost", TEXT, "10.0.0.1"), n("SrvMode", INT, 1),
                 n("SrvVersion", TEXT, "22082025"), n("Cookie", TEXT, ""), n("SrvTunPort", INT, 443)]),
    116: (False, IDS + [p("Op", INT, -1), p("Dir", INT, 0), p("Data", DATE, 0), p("Msg", TEXT, "")]),
    135: (True, IDS + [n("mk", TEXT, ""), n("ms", TEXT, ""), n("mki", INT, 0), n("kd", INT, 30000),
                       n("cmver", INT, 1)]),
}


def escape(text, named):
    for separator, token in SEPARATORS + (NAMED_SEPARATORS if named else []):
        text = text.replace(separator, token)
    return text


def value_text(kind, value, named):
    if kind == INT:
        return str(value)
    if kind == DATE:
        moment = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(microseconds=value)
        return moment.strftime("%Y-%m-%d %H-%M-%S-") + "%03d" % (moment.microsecond // 1000)
    if kind == TEXT_LIST:
        return escape("\xa7".join(value) if value else "=", named)
    return escape(value, named)


def model_encode(type_id, values):
    extended, fields = CLASSES[type_id]
    elements = [value_text(kind, values[name], False) for name, kind, _, named in fields if not named]
    if extended:
        pairs = sorted((name.encode("latin-1"), name + "=" + value_text(kind, values[name], True))
                       for name, kind, _, named in fields if named)
        elements.append("?".join(pair for _, pair in pairs))
    return "$".join(elements)


ALPHABET = "ab7 ,.-\r\n$\xa7~\xa3?=\xe9"


def random_value(rng, kind):
    if kind == INT:
        return rng.choice([0, -1, 1, 2**31 - 1, -2**31, rng.randint(-100000, 100000)])
    if kind == DATE:
        return rng.randint(0, 4102444800000) * 1000  # whole milliseconds up to 2100
    if kind == TEXT_LIST:
        return [str(rng.randint(0, 5000)) for _ in range(rng.randint(0, 4))]
    text = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 12)))
    # "--" alone is the codec's mark of an empty named element.
    return "x" if text == "--" else text


def run(*args, data=b""):
    return subprocess.run([TOOL, *args], input=data, capture_output=True, timeout=30)


def tool_decode(which, body):
    result = run("decode", str(which), data=body.encode("latin-1"))
    return result.returncode, json.loads(result.stdout.decode("utf-8"))


def tool_encode(which, fields):
    result = run("encode", str(which), data=json.dumps(fields).encode("utf-8"))
    if result.returncode != 0:
        raise AssertionError(result.stdout + result.stderr)
    return result.stdout.decode("latin-1")


class Differential(unittest.TestCase):
    def test_defaults_match_the_model(self):
        for type_id, (_, fields) in CLASSES.items():
            with self.subTest(type_id=type_id):
                defaults = {name: default for name, _, default, _ in fields}
                self.assertEqual(tool_encode(type_id, {}), model_encode(type_id, defaults))

    def test_random_values_both_ways(self):
        rng = random.Random(20261216)
        for type_id, (_, fields) in CLASSES.items():
            for _ in range(3):
                values = {name: random_value(rng, kind) for name, kind, _, _ in fields}
                body = model_encode(type_id, values)
                with self.subTest(type_id=type_id, body=body):
                    self.assertEqual(tool_encode(type_id, values), body)
                    code, decoded = tool_decode(type_id, body)
                    self.assertEqual(code, 0)
                    self.assertEqual(decoded, values)

    def test_delegation_list_matches_the_model(self):
        entries = [{"UserId": 7, "Funz": 0}, {"UserId": 9, "Funz": 3}]
        body = "$".join("%d\xa7%d\xa7" % (e["UserId"], e["Funz"]) for e in entries)
        self.assertEqual(tool_encode(85, {"Elements": entries}), body)
        self.assertEqual(tool_decode(85, body), (0, {"Elements": entries}))
        self.assertEqual(tool_encode(85, {"Elements": []}), "=")

    def test_decode_errors_give_the_code_and_text(self):
        cases = [(56, "5", 4, "The number of parameters is not correct"),
                 (115, "SrvPort", 4, "Extended parameter wrong format"),
                 (10, "1$x$3", None, "stoi")]
        for type_id, body, code, text in cases:
            with self.subTest(body=body):
                status, error = tool_decode(type_id, body)
                self.assertEqual(status, 1)
                self.assertEqual((error["code"], error["error"]), (code, text))

    def test_usage_errors(self):
        self.assertEqual(run("decode", "8").returncode, 2)  # a type id without a class
        self.assertEqual(run("decode", "no_such_record").returncode, 2)
        self.assertEqual(run("encode", "109", data=b"{").returncode, 2)
        self.assertEqual(run("encode", "109", data=b'{"SetBitRate": "x"}').returncode, 2)
        result = run("encode", "109", data=b'{"Colour": 1}')
        self.assertEqual(result.returncode, 1)
        self.assertEqual(json.loads(result.stdout)["code"], 5)


class RoundTrip(unittest.TestCase):
    def test_every_class_and_record(self):
        listing = json.loads(run("list").stdout)
        subjects = [c["type_id"] for c in listing["classes"]] + listing["records"]
        self.assertGreaterEqual(len(listing["classes"]), 38)
        for which in subjects:
            with self.subTest(which=which):
                body = tool_encode(which, {})
                code, fields = tool_decode(which, body)
                self.assertEqual(code, 0)
                self.assertEqual(tool_encode(which, fields), body)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=1)
