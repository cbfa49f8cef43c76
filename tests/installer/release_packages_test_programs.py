#!/usr/bin/python3
"""The programs as packed: stripped (no symbol table, no debug sections),
with the unstripped program of the same code kept in the symbols folder;
each with the project's icon as icon 1 and a version resource of the
project version naming the file.
  release_packages_test_programs.py STAGE_DIR SYMBOLS_DIR VERSION PROGRAM...
"""
import os
import sys

import pefile

stage, symbols, version, programs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def section_names(pe):
    # Names longer than eight characters (".debug_info", ".eh_frame") are
    # "/N": offset N into the string table after the symbols.
    names = []
    strings = pe.FILE_HEADER.PointerToSymbolTable + pe.FILE_HEADER.NumberOfSymbols * 18
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        if name.startswith(b"/") and pe.FILE_HEADER.PointerToSymbolTable:
            start = strings + int(name[1:])
            name = pe.__data__[start:pe.__data__.find(b"\0", start)]
        names.append(name.decode())
    return names


def debug_sections(pe):
    return [name for name in section_names(pe) if name.startswith(".debug")]


def resource_ids(pe, type_id):
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in directory.entries if directory else []:
        if entry.id == type_id:
            return [item.id for item in entry.directory.entries]
    return []


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


for program in programs:
    packed_path = os.path.join(stage, program)
    linked_path = os.path.join(symbols, program)
    if not os.path.exists(linked_path):
        fail(f"{program}: no unstripped copy in {symbols}")
        continue
    packed = pefile.PE(packed_path)
    linked = pefile.PE(linked_path)
    if packed.FILE_HEADER.NumberOfSymbols:
        fail(f"{program}: packed with a symbol table of {packed.FILE_HEADER.NumberOfSymbols} symbols")
    if debug_sections(packed):
        fail(f"{program}: packed with debug sections {debug_sections(packed)}")
    if not debug_sections(linked) and not linked.FILE_HEADER.NumberOfSymbols:
        fail(f"{program}: the copy in {symbols} has no symbols to read a crash report with")
    if packed.FILE_HEADER.TimeDateStamp != linked.FILE_HEADER.TimeDateStamp:
        fail(f"{program}: packed with the time stamp {packed.FILE_HEADER.TimeDateStamp}, "
             f"linked with {linked.FILE_HEADER.TimeDateStamp}")
    code = {s.Name: s.get_data() for s in packed.sections if s.Name.startswith(b".text")}
    if code != {s.Name: s.get_data() for s in linked.sections if s.Name.startswith(b".text")}:
        fail(f"{program}: the copy in {symbols} is not the same code")

    if 1 not in resource_ids(packed, pefile.RESOURCE_TYPE["RT_GROUP_ICON"]):
        fail(f"{program}: no icon group 1 (ids: {resource_ids(packed, pefile.RESOURCE_TYPE['RT_GROUP_ICON'])})")
    if not resource_ids(packed, pefile.RESOURCE_TYPE["RT_ICON"]):
        fail(f"{program}: no icon images")
    if not hasattr(packed, "VS_FIXEDFILEINFO"):
        fail(f"{program}: no version resource")
        continue
    fixed = packed.VS_FIXEDFILEINFO[0]
    numbers = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
               fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF]
    if numbers != [int(part) for part in version.split(".")] + [0]:
        fail(f"{program}: file version {numbers} is not {version}")
    strings = version_strings(packed)
    for key, wanted in (("FileVersion", version), ("ProductVersion", version),
                        ("OriginalFilename", program)):
        if strings.get(key) != wanted:
            fail(f"{program}: {key} is {strings.get(key)!r}, not {wanted!r}")
    if not strings.get("FileDescription"):
        fail(f"{program}: no FileDescription")

if failures:
    sys.exit(1)
print(f"{len(programs)} programs packed stripped, with icon 1 and version {version}")
