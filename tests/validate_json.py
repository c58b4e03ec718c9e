#!/usr/bin/env python3
"""Checks aptx-decode's output against its JSON Schema: a --json document, or with --events
each line of an events file against the schema's event_line. Exit 0 when all of it holds."""
import json
import sys

import jsonschema


def main():
    events = sys.argv[1] == "--events"
    schema_path, data_path = sys.argv[2:4] if events else sys.argv[1:3]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    if events:
        schema = dict(schema, **{"$ref": "#/$defs/event_line"})
        for key in ("type", "required", "additionalProperties", "properties"):
            schema.pop(key, None)
    validator = jsonschema.Draft202012Validator(schema)
    with open(data_path, encoding="utf-8") as f:
        items = [json.loads(line) for line in f] if events else [json.load(f)]
    errors = [e for item in items for e in validator.iter_errors(item)]
    for e in errors[:10]:
        print("%s: %s at %s" % (data_path, e.message, list(e.absolute_path)), file=sys.stderr)
    return 1 if errors or (events and not items) else 0


if __name__ == "__main__":
    sys.exit(main())
