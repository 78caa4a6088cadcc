#!/usr/bin/python3
"""Describes a PE file as the tests need it, read by Debian's pefile (an
independent PE reader), one fact per line, fields separated by tabs:

  checksum      stored  computed
  image-size    stored  expected (last section's end, section-aligned)
  section       name  virtual-address  virtual-size  raw-pointer  raw-size
  resource      type  name  language  size  crc32
  icon-entry    group  width  height  colours  planes  bits  bytes  id
  fixed         file-ms  file-ls  product-ms  product-ls  flags-mask  flags  os  type
  string-table  key
  string        key  value (UTF-8)
  translation   language  code-page
  manifest      text with line breaks as \\n
  warning       text (pefile's own complaints)

Usage: read_pe.py FILE
"""
import struct
import sys
import zlib

import pefile


def main():
    pe = pefile.PE(sys.argv[1])
    out = []
    out.append(('checksum', pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum()))
    align = pe.OPTIONAL_HEADER.SectionAlignment
    last = pe.sections[-1]
    end = last.VirtualAddress + max(last.Misc_VirtualSize, 1)
    out.append(('image-size', pe.OPTIONAL_HEADER.SizeOfImage, (end + align - 1) // align * align))
    for s in pe.sections:
        out.append(('section', s.Name.rstrip(b'\0').decode(), s.VirtualAddress, s.Misc_VirtualSize,
                    s.PointerToRawData, s.SizeOfRawData))

    def name(entry):
        return str(entry.name) if entry.name is not None else str(entry.id)

    groups = []
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                out.append(('resource', name(t), name(n), lang.id, len(data), zlib.crc32(data)))
                if t.id == 14:
                    groups.append((name(n), data))
                if t.id == 24:
                    out.append(('manifest', data.decode('utf-8').replace('\n', '\\n')))
    for group, data in groups:
        count = struct.unpack_from('<H', data, 4)[0]
        for i in range(count):
            w, h, colours, _, planes, bits, size, ident = struct.unpack_from('<BBBBHHIH', data, 6 + 14 * i)
            out.append(('icon-entry', group, w, h, colours, planes, bits, size, ident))
    if hasattr(pe, 'VS_FIXEDFILEINFO'):
        f = pe.VS_FIXEDFILEINFO[0]
        out.append(('fixed', f.FileVersionMS, f.FileVersionLS, f.ProductVersionMS, f.ProductVersionLS,
                    f.FileFlagsMask, f.FileFlags, f.FileOS, f.FileType))
    for info in getattr(pe, 'FileInfo', []):
        for entry in info:
            if entry.Key == b'StringFileInfo':
                for table in entry.StringTable:
                    out.append(('string-table', table.LangID.decode()))
                    for key, value in table.entries.items():
                        out.append(('string', key.decode(), value.decode('utf-8')))
            if entry.Key == b'VarFileInfo':
                for var in entry.Var:
                    for key, value in var.entry.items():
                        language, codepage = value.split()
                        out.append(('translation', int(language, 16), int(codepage, 16)))
    for warning in pe.get_warnings():
        out.append(('warning', warning))
    for fields in out:
        print('\t'.join(str(f) for f in fields))


if __name__ == '__main__':
    main()
