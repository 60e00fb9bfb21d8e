#!/usr/bin/env python3
"""manifest_of.py <program.exe>: prints the application manifest a Windows program carries.

Reads the program as the loader does: the PE headers, the resource directory, resource 1 of
type 24 (RT_MANIFEST) in its first language, and that resource's bytes. Fails with one line
when the program has no manifest.
"""
import struct
import sys

RT_MANIFEST = 24


def main(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path} is not a PE program")
    sections_count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if resource_size == 0:
        sys.exit(f"{path} has no resources")
    sections = []
    at = optional + optional_size
    for _ in range(sections_count):
        _, virtual_size, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, at)
        sections.append((rva, max(virtual_size, raw_size), raw))
        at += 40

    def offset(rva):
        for start, size, raw in sections:
            if start <= rva < start + size:
                return raw + rva - start
        sys.exit(f"{path}: address {rva:#x} lies in no section")

    root = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            yield name, target

    def find(directory, wanted):
        for name, target in entries(directory):
            if wanted is None or name == wanted:
                return target
        return None

    kind = find(root, RT_MANIFEST)
    if kind is None or not kind & 0x80000000:
        sys.exit(f"{path} carries no manifest")
    one = find(root + (kind & 0x7FFFFFFF), 1)
    if one is None or not one & 0x80000000:
        sys.exit(f"{path} carries no manifest 1")
    language = find(root + (one & 0x7FFFFFFF), None)
    entry = root + (language & 0x7FFFFFFF)
    rva, size = struct.unpack_from("<II", data, entry)
    start = offset(rva)
    sys.stdout.write(data[start:start + size].decode("utf-8"))


if __name__ == "__main__":
    main(sys.argv[1])
