/* Section layout of the plug-in module. The default layout gives every kind
   of content its own section, each padded to 512 bytes in the file; here
   there are only the code and the four sections by whose names the linker
   finds the loader's tables (.edata exports, .idata imports, .rsrc
   resources, .reloc relocations). The constants ride after the export
   table, read-only like it; the module's few writable bytes (the plug-in
   record that the player writes, and the endpoint window handle) ride after
   the import tables, which are writable anyway because the loader fills
   them. Each table starts its section, where the linker points the loader.
   The export table's recorded size then covers the constants too; the
   loader only uses it to tell forwarded exports, and the one export is code.
   Relocations stay: the player may load the module at any base. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .edata BLOCK(__section_alignment__) :
  {
    *(.edata)
    . = ALIGN(4);
    *(.rdata)
    *(SORT(.rdata$*))
  }
  .idata BLOCK(__section_alignment__) :
  {
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
    . = ALIGN(4);
    *(.data)
    *(SORT(.data$*))
    *(.bss)
    *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) :
  {
    *(.rsrc)
    *(SORT(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.debug$S)
    *(.debug$T)
    *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
    *(.eh_frame*)
  }
}
