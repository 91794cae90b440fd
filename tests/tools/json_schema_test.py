"""The JSON record against docs/json-schema.md, field for field: every field
written is documented with its type, every documented field is written, a
field documented as possibly null is null where it is not known, and the
top-level fields come in the documented order."""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

CLI = os.environ["KORIMBAL_CLI"]
EXAMPLE = os.environ["KORIMBAL_EXAMPLE"]
DOC = os.environ["KORIMBAL_SCHEMA_DOC"]


def documented():
    """{path: (allowed types, free form, written only for names that are not
    UTF-8)} in the document's order."""
    with open(DOC, encoding="utf-8") as f:
        rows = re.findall(r"^\| `([^`]+)` \| ([a-z ]+) \| (.*) \|$", f.read(), re.M)
    return {path: (set(types.split(" or ")), "*free form*" in text, "*only beside a name" in text)
            for path, types, text in rows}


def json_type(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, int):
        return "integer"
    return {float: "number", str: "string", list: "array", dict: "object"}[type(value)]


def fields(value, fields_found, schema, path=""):
    """Every field's path (`notes[].onset`) with the types seen there."""
    if path:
        fields_found.setdefault(path, set()).add(json_type(value))
    if isinstance(value, dict) and not (path in schema and schema[path][1]):
        for key, item in value.items():
            fields(item, fields_found, schema, f"{path}.{key}" if path else key)
    elif isinstance(value, list):
        for item in value:
            fields(item, fields_found, schema, path + "[]")


class JsonSchema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        folder = cls.tmp.name
        midi, wav = os.path.join(folder, "piece.mid"), os.path.join(folder, "piece.wav")
        subprocess.run([sys.executable, EXAMPLE, midi], check=True)
        subprocess.run([CLI, "synth", midi, wav], check=True, capture_output=True)
        # Dither of a few steps (-80 dBFS): nothing to hear.
        frames = [((i * 7919) % 5) - 2 for i in range(44100 * 4)]
        data = struct.pack("<%dh" % len(frames), *frames)
        dither = os.path.join(folder, "dither.wav")
        with open(dither, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt ")
            f.write(struct.pack("<IHHIIHH", 16, 1, 1, 44100, 88200, 2, 16))
            f.write(b"data" + struct.pack("<I", len(data)) + data)
        # The same under a name that is not UTF-8.
        odd = os.path.join(os.fsencode(folder), b"dither-\xe9.wav")
        with open(dither, "rb") as f, open(odd, "wb") as g:
            g.write(f.read())
        cls.records = {}
        for name, source, extra in (("model", wav, []), ("spectral", wav, ["--note-method", "spectral"]),
                                    ("dither", dither, []), ("odd name", odd, [])):
            run = subprocess.run([os.fsencode(CLI), b"transcribe", os.fsencode(source), b"--format",
                                  b"json", b"-o", b"-", *extra], capture_output=True, check=True)
            cls.records[name] = json.loads(run.stdout.decode("utf-8"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_field_is_documented_with_its_type_and_null_where_unknown(self):
        schema = documented()
        self.assertGreater(len(schema), 40)
        seen = {}
        for name, record in self.records.items():
            found = {}
            fields(record, found, schema)
            for path, types in found.items():
                with self.subTest(record=name, field=path):
                    self.assertTrue(path in schema, "written but not documented")
                    self.assertLessEqual(types - {"integer"} if "number" in schema[path][0] else types,
                                         schema[path][0])
                seen.setdefault(path, set()).update(types)
        for path, (types, _, odd_names_only) in schema.items():
            with self.subTest(field=path):
                if odd_names_only and path not in seen:
                    continue  # a weights file with a description that is not UTF-8
                self.assertTrue(path in seen, "documented but never written")
                if "null" in types:
                    self.assertIn("null", seen[path], "documented as possibly null, never null")

    def test_the_fields_come_in_the_documented_order(self):
        top = [path for path in documented() if "." not in path and "[" not in path]
        for name, record in self.records.items():
            self.assertEqual(list(record), [p for p in top if p in record], name)
            self.assertEqual([p for p in top if p not in record], [] if name == "odd name" else ["inputBytes"])

    def test_the_schema_number_is_the_documents(self):
        with open(DOC, encoding="utf-8") as f:
            number = int(re.search(r"^# .* schema (\d+)$", f.read(), re.M).group(1))
        self.assertEqual({r["schema"] for r in self.records.values()}, {number})


if __name__ == "__main__":
    unittest.main()
