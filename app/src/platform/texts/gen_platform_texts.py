#!/usr/bin/env python3
"""Turns the "native" part of platform_texts.json into the C++ table behind texts.h.

Usage: gen_platform_texts.py TEXTS_JSON TEXTS_H OUTPUT_CPP
Fails (exit 1, one line on stderr) when the data does not hold together: an entry that is not
a text, a PlatformText name without a text or a text without a name, or a text that lost or
gained a {{placeholder}} against the wording it replaces. The pages read the same file.
A snake_case PlatformText enumerator names the CamelCase "native" key (os_name: "OsName").
"""
import json
import re
import sys

NAME_RE = re.compile(r"^[a-z][a-z0-9_]*$")
KEY_RE = re.compile(r"^[A-Z][A-Za-z0-9]*$")
PAGE_KEY_RE = re.compile(r"^[A-Za-z0-9_]+(\.[A-Za-z0-9_]+)+$")
PLACEHOLDER_RE = re.compile(r"\{\{\s*([^}]*?)\s*\}\}")
ENUM_RE = re.compile(r"enum\s+class\s+PlatformText\b[^{]*\{(.*?)\}", re.S)


def fail(msg):
    sys.stderr.write(f"platform texts: {msg}\n")
    sys.exit(1)


def check_entry(where, entry):
    if not isinstance(entry, dict):
        fail(f"{where}: expected an object with \"text\" and \"windows\"")
    unknown = set(entry) - {"text", "windows", "note"}
    if unknown:
        fail(f"{where}: unknown field(s) {sorted(unknown)}")
    for field in ("text", "windows"):
        if not isinstance(entry.get(field), str):
            fail(f"{where}: \"{field}\" must be text")
    if "\0" in entry["text"]:
        fail(f"{where}: the text holds a NUL character")
    have = sorted(PLACEHOLDER_RE.findall(entry["text"]))
    want = sorted(PLACEHOLDER_RE.findall(entry["windows"]))
    if have != want:
        fail(f"{where}: placeholders {have} differ from the original's {want}")


def enum_names(header_text):
    m = ENUM_RE.search(header_text)
    if not m:
        fail("texts.h holds no `enum class PlatformText`")
    body = re.sub(r"//[^\n]*", "", m.group(1))
    body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
    names = [part.strip() for part in body.split(",") if part.strip()]
    for n in names:
        if not NAME_RE.match(n):
            fail(f"texts.h: PlatformText entry {n!r} is not a plain name")
    return names


def json_key(name):
    """The "native" key of an enumerator: started_at_sign_in -> StartedAtSignIn."""
    return "".join(part.capitalize() for part in name.split("_"))


def cstr(text):
    # Printable ASCII as it is, every other byte as a three-digit octal escape (which, unlike a
    # hex escape, cannot swallow the characters after it).
    out = []
    for b in text.encode("utf-8"):
        c = chr(b)
        if c in "\\\"":
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append(f"\\{b:03o}")
    return '"' + "".join(out) + '"'


def main():
    if len(sys.argv) != 4:
        fail("usage: gen_platform_texts.py TEXTS_JSON TEXTS_H OUTPUT_CPP")
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        fail(f"cannot read {sys.argv[1]}: {e}")
    with open(sys.argv[2], encoding="utf-8") as f:
        names = enum_names(f.read())

    if not isinstance(data, dict) or not isinstance(data.get("native"), dict):
        fail("expected an object with a \"native\" object")
    native = data["native"]
    pages = data.get("pages", {})
    if not isinstance(pages, dict):
        fail("\"pages\" must be an object")
    for name, entry in native.items():
        if not KEY_RE.match(name):
            fail(f"native: {name!r} is not a PlatformText name")
        check_entry(f"native.{name}", entry)
    for key, entry in pages.items():
        if not PAGE_KEY_RE.match(key):
            fail(f"pages: {key!r} is not a dotted text key")
        check_entry(f"pages.{key}", entry)

    missing = [n for n in names if json_key(n) not in native]
    extra = [k for k in native if k not in {json_key(n) for n in names}]
    if missing:
        fail(f"PlatformText name(s) without a text: {', '.join(missing)}")
    if extra:
        fail(f"text(s) without a PlatformText name in texts.h: {', '.join(extra)}")

    lines = [
        "// Generated from platform_texts.json by gen_platform_texts.py: edit the JSON, not this file.",
        '#include "platform/texts/texts.h"',
        "",
        "namespace ov::platform::texts {",
        "",
        "std::string_view platform_text(PlatformText id) {",
        "    switch (id) {",
    ]
    for n in names:
        lines.append(f"        case PlatformText::{n}: return {cstr(native[json_key(n)]['text'])};")
    lines += ["    }", "    return {};", "}", "", "}  // namespace ov::platform::texts", ""]
    out = "\n".join(lines)
    try:
        with open(sys.argv[3], encoding="utf-8") as f:
            if f.read() == out:
                return
    except OSError:
        pass
    with open(sys.argv[3], "w", encoding="utf-8") as f:
        f.write(out)


if __name__ == "__main__":
    main()
