#!/usr/bin/env python3
"""resource_of.py <program.exe> manifest | message <id>: prints what a Windows program carries:
its application manifest, or the text of one message of its message table (as the event log
reads it to describe a line the program wrote).

Reads the program as the loader does: the PE headers, the resource directory, resource 1 of
type 24 (RT_MANIFEST) or 11 (RT_MESSAGETABLE) in its first language, and that resource's bytes.
Fails with one line when the program has no such resource or message.
"""
import struct
import sys

RT_MESSAGETABLE = 11
RT_MANIFEST = 24


def resource(path, kind_id, what):
    """The bytes of resource 1 of the given type, in its first language."""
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

    kind = find(root, kind_id)
    if kind is None or not kind & 0x80000000:
        sys.exit(f"{path} carries no {what}")
    one = find(root + (kind & 0x7FFFFFFF), 1)
    if one is None or not one & 0x80000000:
        sys.exit(f"{path} carries no {what} 1")
    language = find(root + (one & 0x7FFFFFFF), None)
    entry = root + (language & 0x7FFFFFFF)
    rva, size = struct.unpack_from("<II", data, entry)
    start = offset(rva)
    return data[start:start + size]


def message(path, wanted):
    """One message's text: the table is its blocks of numbered messages (lowest and highest
    number, where the block's entries start), each entry its length, its flags (1: UTF-16) and
    its text."""
    table = resource(path, RT_MESSAGETABLE, "message table")
    blocks, = struct.unpack_from("<I", table, 0)
    for b in range(blocks):
        low, high, at = struct.unpack_from("<III", table, 4 + 12 * b)
        if not low <= wanted <= high:
            continue
        for _ in range(wanted - low):
            length, = struct.unpack_from("<H", table, at)
            at += length
        length, flags = struct.unpack_from("<HH", table, at)
        text = table[at + 4:at + length]
        return text.decode("utf-16-le" if flags & 1 else "latin-1").rstrip("\0")
    sys.exit(f"{path} carries no message {wanted}")


def main(path, what, *rest):
    if what == "manifest":
        sys.stdout.write(resource(path, RT_MANIFEST, "manifest").decode("utf-8"))
    elif what == "message" and len(rest) == 1:
        sys.stdout.write(message(path, int(rest[0], 0)))
    else:
        sys.exit("usage: resource_of.py <program.exe> manifest | message <id>")


if __name__ == "__main__":
    main(*sys.argv[1:])
