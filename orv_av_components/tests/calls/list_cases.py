#!/usr/bin/env python3
"""Prints the tests of a unittest script, one "<entry> <Class.test_method>"
line each, for CTest to run them one by one (calls.cmake reads it at
configure time). <entry> is the method's name without "test_", with its
class before it where two classes share a method name.
  list_cases.py SCRIPT
"""

import collections
import importlib.util
import os
import sys
import unittest


def tests(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from tests(item)
        else:
            yield item


def main():
    path = os.path.abspath(sys.argv[1])
    sys.path.insert(0, os.path.dirname(path))
    spec = importlib.util.spec_from_file_location(os.path.splitext(os.path.basename(path))[0], path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    ids = [t.id().split(".", 1)[1] for t in tests(unittest.defaultTestLoader.loadTestsFromModule(module))]
    methods = collections.Counter(i.split(".")[1] for i in ids)
    for i in ids:
        cls, method = i.split(".")
        entry = method[len("test_"):]
        print("%s %s" % (entry if methods[method] == 1 else "%s.%s" % (cls, entry), i))


if __name__ == "__main__":
    main()
