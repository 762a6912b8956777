#!/usr/bin/python3
"""Reads one JSON document (a file, or standard input with "-") with
Python's json module, refusing anything else after it, and prints every
leaf as one line "path=value": the path of object keys and list indexes
joined by '.', the value as JSON (strings quoted, non-ASCII escaped), and
for every list "path.#=length". A document that is not valid JSON exits 1.

Usage: json_fields.py FILE|-"""
import json
import sys


def walk(path, value):
    if isinstance(value, dict):
        if not value:
            print(f"{path}={{}}")
        for key, item in value.items():
            walk(f"{path}.{key}" if path else key, item)
    elif isinstance(value, list):
        print(f"{path}.#={len(value)}")
        for i, item in enumerate(value):
            walk(f"{path}.{i}", item)
    else:
        print(f"{path}={json.dumps(value)}")


text = sys.stdin.read() if sys.argv[1] == "-" else open(sys.argv[1], encoding="utf-8").read()
try:
    document = json.loads(text)
except ValueError as e:
    print(f"invalid JSON: {e}", file=sys.stderr)
    sys.exit(1)
walk("", document)
