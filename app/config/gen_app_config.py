#!/usr/bin/env python3
"""Turns app.json and permissions.json into the C++ table behind app_config.h.

Usage: gen_app_config.py APP_JSON PERMISSIONS_JSON ICONS_DIR OUTPUT_CPP [UPDATE_PUBKEY_FILE]
Fails (exit 1, one line on stderr) when the data does not hold together, so a bad
configuration stops the build instead of the program.
"""
import json
import os
import re
import struct
import sys

# The window icon in the sizes the desktop picks from (PNG files of the icons folder).
WINDOW_ICONS = [(32, "32x32.png"), (128, "128x128.png"), (256, "128x128@2x.png")]


def fail(msg):
    sys.stderr.write(f"app config: {msg}\n")
    sys.exit(1)


def cstr(s):
    if not isinstance(s, str):
        fail(f"expected text, got {s!r}")
    out = s.replace("\\", "\\\\").replace('"', '\\"')
    return f'"{out}"'


def cbool(v):
    if not isinstance(v, bool):
        fail(f"expected true or false, got {v!r}")
    return "true" if v else "false"


def resolve(catalogue, name, seen=()):
    """Returns (allowed, denied) operation sets of one permission, following includes."""
    if name not in catalogue:
        fail(f"unknown permission {name!r}")
    if name in seen:
        fail(f"permission {name!r} includes itself")
    entry = catalogue[name]
    allow, deny = set(entry.get("allow", [])), set(entry.get("deny", []))
    for inc in entry.get("include", []):
        a, d = resolve(catalogue, inc, seen + (name,))
        allow |= a
        deny |= d
    return allow, deny


OP_RE = re.compile(r"^[a-z][a-z0-9-]*:[a-z][a-z0-9_]*$")
LABEL_RE = re.compile(r"^[a-zA-Z0-9_-]+$")


def main():
    if len(sys.argv) not in (5, 6):
        fail("usage: gen_app_config.py APP_JSON PERMISSIONS_JSON ICONS_DIR OUTPUT_CPP [UPDATE_PUBKEY_FILE]")
    with open(sys.argv[1], encoding="utf-8") as f:
        app = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        perms = json.load(f)

    ident = app["identity"]
    m = re.fullmatch(r"(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)", ident["version"])
    if not m:
        fail(f"version {ident['version']!r} is not major.minor.patch")
    major, minor, patch = (int(x) for x in m.groups())

    win = app["mainWindow"]
    if not LABEL_RE.match(win["label"]):
        fail(f"window label {win['label']!r} is not a valid label")
    bg = win["background"]
    if len(bg) != 4 or any(not isinstance(c, int) or not 0 <= c <= 255 for c in bg):
        fail("background must be four numbers 0..255")
    for key in ("width", "height", "minWidth", "minHeight"):
        if not isinstance(win[key], int) or win[key] <= 0:
            fail(f"window {key} must be a positive number")

    csp = "; ".join(f"{d} {s}" for d, s in app["security"]["csp"])
    if "script-src" in csp:
        fail("script-src is added from the embedded scripts; do not store it")

    catalogue = perms["catalogue"]
    all_ops = set()
    for name, entry in catalogue.items():
        for key in entry:
            if key not in ("allow", "deny", "include"):
                fail(f"permission {name!r} has unknown key {key!r}")
        for op in entry.get("allow", []) + entry.get("deny", []):
            if not OP_RE.match(op):
                fail(f"operation {op!r} of {name!r} is not facility:operation")
            all_ops.add(op)
        resolve(catalogue, name)

    grants = {}  # label -> (allowed, denied)
    for grant in perms["grants"]:
        for label in grant["windows"]:
            if not LABEL_RE.match(label):
                fail(f"window label {label!r} is not a valid label")
            allow, deny = grants.setdefault(label, (set(), set()))
            for p in grant["permissions"]:
                a, d = resolve(catalogue, p)
                allow |= a
                deny |= d
    rows = []
    for label in sorted(grants):
        allow, deny = grants[label]
        for op in sorted(allow - deny):
            rows.append((label, op))

    icons = []
    for size, name in WINDOW_ICONS:
        with open(os.path.join(sys.argv[3], name), "rb") as f:
            data = f.read()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            fail(f"{name} is not a PNG image")
        width, height = struct.unpack(">II", data[16:24])
        if (width, height) != (size, size):
            fail(f"{name} is {width}x{height}, not {size}x{size}")
        icons.append((size, data))

    upd = app["updater"]
    # A build's own update key (the OV_UPDATE_PUBKEY build option) replaces the shipped one.
    if len(sys.argv) == 6:
        with open(sys.argv[5], encoding="utf-8") as f:
            build_key = f.read().strip()
        if build_key:
            if not re.fullmatch(r"[A-Za-z0-9+/=]+", build_key):
                fail("OV_UPDATE_PUBKEY must be one line of Base64")
            upd["pubkey"] = build_key
    endpoints = upd["endpoints"]
    if not endpoints or any(not e.startswith("https://") for e in endpoints):
        fail("updater endpoints must be https addresses")
    data_origin = app["dataService"]["origin"]
    if not re.fullmatch(r"https://[A-Za-z0-9.-]+(:[0-9]+)?", data_origin):
        fail("the data service origin must be an https origin without a path")

    out = []
    w = out.append
    w("// Generated by app/config/gen_app_config.py from app.json and permissions.json. Do not edit.")
    w('#include "app_config.h"')
    w("")
    w("#include <algorithm>")
    w("#include <array>")
    w("#include <iterator>")
    w("")
    w("namespace ov::config {")
    w("namespace {")
    w("")
    w("constexpr Identity kIdentity{")
    w(f"    {cstr(ident['identifier'])}, {cstr(ident['productName'])}, {cstr(ident['version'])},")
    w(f"    {major}, {minor}, {patch},")
    w(f"    {cstr(ident['description'])}, {cstr(ident['authors'])}, {cstr(ident['packageName'])}}};")
    w("")
    w("constexpr MainWindow kMainWindow{")
    w(f"    {cstr(win['label'])}, {cstr(win['page'])}, {cstr(win['title'])},")
    w(f"    {win['width']}, {win['height']}, {win['minWidth']}, {win['minHeight']},")
    w(f"    {cbool(win['center'])}, {cbool(win['visible'])}, {cbool(win['decorations'])},")
    w(f"    Rgba{{{bg[0]}, {bg[1]}, {bg[2]}, {bg[3]}}},")
    w(f"    {cbool(win['resizable'])}, {cbool(win['maximizable'])}, {cbool(win['minimizable'])}, {cbool(win['closable'])},")
    w(f"    {cbool(win['focus'])}, {cbool(win['focusable'])}, {cbool(win['shadow'])},")
    w(f"    {cbool(win['fullscreen'])}, {cbool(win['maximized'])}, {cbool(win['alwaysOnTop'])}, {cbool(win['alwaysOnBottom'])},")
    w(f"    {cbool(win['transparent'])}, {cbool(win['skipTaskbar'])}, {cbool(win['contentProtected'])}, {cbool(win['incognito'])},")
    w(f"    {cbool(win['dragDropEnabled'])}}};")
    w("")
    w(f"constexpr std::array<std::string_view, {len(endpoints)}> kEndpoints{{")
    for e in endpoints:
        w(f"    {cstr(e)},")
    w("};")
    w("")
    w(f"constexpr std::string_view kCsp = {cstr(csp)};")
    w("")
    w("struct Grant {")
    w("  std::string_view label;")
    w("  std::string_view operation;")
    w("};")
    w("// Sorted by label, then operation.")
    w(f"constexpr std::array<Grant, {len(rows)}> kGrants{{{{")
    for label, op in rows:
        w(f"    {{{cstr(label)}, {cstr(op)}}},")
    w("}};")
    w("")
    w(f"constexpr std::array<std::string_view, {len(all_ops)}> kOperations{{")
    for op in sorted(all_ops):
        w(f"    {cstr(op)},")
    w("};")
    w("")
    for i, (size, data) in enumerate(icons):
        w(f"// {size} x {size}")
        w(f"const unsigned char kIcon{i}[] = {{")
        for j in range(0, len(data), 24):
            w("    " + ",".join(str(b) for b in data[j:j + 24]) + ",")
        w("};")
    w(f"const std::array<IconImage, {len(icons)}> kIcons{{{{")
    for i, (size, data) in enumerate(icons):
        w(f"    {{{size}, {{kIcon{i}, {len(data)}}}}},")
    w("}};")
    w("")
    w("}  // namespace")
    w("")
    w("const Identity& identity() { return kIdentity; }")
    w("std::span<const IconImage> window_icons() { return kIcons; }")
    w("const MainWindow& main_window() { return kMainWindow; }")
    w("")
    w("const Updater& updater() {")
    w(f"  static const Updater u{{kEndpoints, {cstr(upd['pubkey'])}, {cbool(upd['requireSignedVersion'])}, {cstr(upd['installMode'])}}};")
    w("  return u;")
    w("}")
    w("")
    w("const DataService& data_service() {")
    w(f"  static const DataService d{{{cstr(data_origin)}}};")
    w("  return d;")
    w("}")
    w("")
    w("std::string_view base_content_security_policy() { return kCsp; }")
    w("")
    w("bool is_facility_operation(std::string_view name) {")
    w("  const auto colon = name.find(':');")
    w("  return colon != std::string_view::npos && colon > 0 && colon + 1 < name.size();")
    w("}")
    w("")
    w("bool is_known_operation(std::string_view operation) {")
    w("  return std::binary_search(kOperations.begin(), kOperations.end(), operation);")
    w("}")
    w("")
    w("bool window_may(std::string_view label, std::string_view operation) {")
    w("  const Grant key{label, operation};")
    w("  return std::binary_search(kGrants.begin(), kGrants.end(), key, [](const Grant& a, const Grant& b) {")
    w("    return a.label != b.label ? a.label < b.label : a.operation < b.operation;")
    w("  });")
    w("}")
    w("")
    w("}  // namespace ov::config")
    text = "\n".join(out) + "\n"
    out_path = sys.argv[4]
    try:
        with open(out_path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
