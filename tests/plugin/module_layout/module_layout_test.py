#!/usr/bin/python3
"""The plug-in module as its layout (plugin/gen_ZentrelRemoteWA.ld) means
it: the five sections in order with their flags, the pinned base, each
loader table at the start of its section, the one export, and relocations
only for addresses inside the sections they belong to.
  module_layout_test.py MODULE IMAGE_BASE
"""
import sys

import pefile

module_path, image_base = sys.argv[1], int(sys.argv[2], 0)
pe = pefile.PE(module_path)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)


S = pefile.SECTION_CHARACTERISTICS
CODE = S["IMAGE_SCN_CNT_CODE"] | S["IMAGE_SCN_MEM_EXECUTE"] | S["IMAGE_SCN_MEM_READ"]
DATA = S["IMAGE_SCN_CNT_INITIALIZED_DATA"] | S["IMAGE_SCN_MEM_READ"]
WRITABLE = DATA | S["IMAGE_SCN_MEM_WRITE"]
DISCARDABLE = DATA | S["IMAGE_SCN_MEM_DISCARDABLE"]
D = pefile.DIRECTORY_ENTRY
# section, its flags, the loader table that must start it (None: the code)
LAYOUT = [
    (".text", CODE, None),
    (".edata", DATA, D["IMAGE_DIRECTORY_ENTRY_EXPORT"]),       # + the constants
    (".idata", WRITABLE, D["IMAGE_DIRECTORY_ENTRY_IMPORT"]),   # + the writable data
    (".rsrc", WRITABLE, D["IMAGE_DIRECTORY_ENTRY_RESOURCE"]),
    (".reloc", DISCARDABLE, D["IMAGE_DIRECTORY_ENTRY_BASERELOC"]),
]
# Tables that a module of no runtime has no use for; one would mean that
# something the layout does not expect was linked in.
ABSENT = ["IMAGE_DIRECTORY_ENTRY_TLS", "IMAGE_DIRECTORY_ENTRY_EXCEPTION",
          "IMAGE_DIRECTORY_ENTRY_DEBUG", "IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG",
          "IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]

sections = {s.Name.rstrip(b"\0").decode(): s for s in pe.sections}
names = [s.Name.rstrip(b"\0").decode() for s in pe.sections]
check(names == [name for name, _, _ in LAYOUT], f"sections {names}, not the layout's")
check(pe.OPTIONAL_HEADER.ImageBase == image_base,
      f"image base {pe.OPTIONAL_HEADER.ImageBase:#x}, not the pinned {image_base:#x}")
check(pe.FILE_HEADER.NumberOfSymbols == 0, "the module carries symbols")
directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
for name, flags, table in LAYOUT:
    section = sections.get(name)
    if section is None:
        continue
    check(section.Characteristics == flags,
          f"{name}: flags {section.Characteristics:#x}, not {flags:#x}")
    if table is not None:
        check(directories[table].VirtualAddress == section.VirtualAddress,
              f"{name} does not start with {directories[table].name}")
for name in ABSENT:
    check(directories[D[name]].Size == 0, f"the module has a {name}")
iat = directories[D["IMAGE_DIRECTORY_ENTRY_IAT"]]
if ".idata" in sections:
    check(sections[".idata"].contains_rva(iat.VirtualAddress),
          "the import address table is not in .idata")

exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
check(exports is not None, "no export directory")
if exports is not None:
    check(exports.name == b"gen_ZentrelRemoteWA.dll", f"export directory names {exports.name}")
    symbols = [(e.ordinal, e.name) for e in exports.symbols]
    check(symbols == [(1, b"winampGetGeneralPurposePlugin")], f"exports {symbols}")
    for export in exports.symbols:
        check(export.forwarder is None, f"{export.name} is forwarded")
        check(".text" in sections and sections[".text"].contains_rva(export.address),
              f"{export.name} does not point into .text")

# Every relocated address lies in one of the sections before .reloc: a
# section after it would be loaded unrelocated at any other base.
relocated = [entry.rva for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])
             for entry in block.entries if entry.type != 0]
check(relocated, "no relocations: the player could not load the module at another base")
outside = [rva for rva in relocated
           if not any(sections[name].contains_rva(rva) for name, _, _ in LAYOUT[:-1]
                      if name in sections)]
check(not outside, f"relocations outside the sections: {[hex(rva) for rva in outside]}")
end_of_image = max(s.VirtualAddress + s.Misc_VirtualSize for s in pe.sections)
check(all(rva < end_of_image for rva in relocated), "a relocation beyond the image")

if failures:
    sys.exit(1)
print(f"{len(names)} sections as laid out, base {image_base:#x}, one export, "
      f"{len(relocated)} relocations inside their sections")
