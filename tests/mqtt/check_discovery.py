#!/usr/bin/env python3
"""Checks a sign's discovery document as Home Assistant would read it.

    check_discovery.py SCHEMA DOCUMENT CHARSET

SCHEMA is the JSON Schema of Home Assistant's discovery rules, DOCUMENT the document the
service published, CHARSET a file of the sign's characters (its table's bytes). Beyond the
schema: every text's length limit within the sign's 120 and at least its minimum, its pattern
compiled by Python's `re` as Home Assistant compiles it, accepting every character of the set
and refusing every other byte (Home Assistant anchors only the start: the pattern must end in
`$`), every number's range within the sign's levels 1 to 9. Exits 0 when all hold.
"""
import json
import re
import sys

import jsonschema

SIGN_TEXT_LIMIT = 120


def problems_of(document, charset):
    found = []
    components = document.get("cmps", document.get("components", {}))
    for key, component in components.items():
        platform = component["p"]
        if platform == "text":
            low, high = component.get("min", 0), component.get("max", 255)
            if high > SIGN_TEXT_LIMIT or low > high:
                found.append(f"{key}: min {low} and max {high} do not fit the sign's 120")
            pattern = component.get("pattern")
            if pattern is None:
                found.append(f"{key}: no pattern")
                continue
            try:
                compiled = re.compile(pattern)
            except re.error as error:
                found.append(f"{key}: the pattern does not compile: {error}")
                continue
            if not pattern.endswith("$"):
                found.append(f"{key}: the pattern does not end in $")
            if not compiled.match(charset):
                found.append(f"{key}: the pattern refuses the whole character set")
            for character in charset:
                if not compiled.match(character):
                    found.append(f"{key}: the pattern refuses {character!r}")
            for code in range(1, 256):
                character = chr(code)
                if character not in charset and compiled.match("OK" + character):
                    found.append(f"{key}: the pattern accepts {character!r}")
        if platform == "number":
            low, high, step = component.get("min", 1), component.get("max", 100), component.get("step", 1)
            if not (1 <= low < high <= 9) or step != 1:
                found.append(f"{key}: min {low}, max {high}, step {step} are not the levels 1 to 9")
    ids = [component["unique_id"] for component in components.values()]
    if len(set(ids)) != len(ids):
        found.append("two components share a unique_id")
    return found


def main():
    schema_file, document_file, charset_file = sys.argv[1:4]
    with open(schema_file, encoding="utf-8") as stream:
        schema = json.load(stream)
    with open(document_file, encoding="utf-8") as stream:
        document = json.load(stream)
    with open(charset_file, "rb") as stream:
        charset = stream.read().decode("ascii")
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    found = [f"schema: {'/'.join(map(str, error.path))}: {error.message}"
             for error in validator.iter_errors(document)]
    found += problems_of(document, charset)
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
