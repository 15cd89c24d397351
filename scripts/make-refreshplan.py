#!/usr/bin/env python3
"""Writes the refresh power plan "refreshplan": a power-plan export (a registry hive file, regf
version 1.5) holding one plan that keeps the machine awake on AC during a refresh.

    scripts/make-refreshplan.py [OUTPUT]      (default: resources/refresh/refreshplan)
    scripts/make-refreshplan.py --dump FILE   (prints the plan read back from FILE)

The output is byte-for-byte reproducible. Layout: docs/refreshplan.md.
"""
import os
import struct
import sys
import uuid

PLAN_GUID = "c112aae6-9692-45a9-9130-0abf580f06a5"
FRIENDLY_NAME = "バッテリ・リフレッシュ"
DESCRIPTION = "バッテリ・リフレッシュ中にコンピューターがスリープしないようにします。"
ROOT_NAME = "PowerPlan"

# (subgroup, setting, AC index, DC index, comment). Times in seconds, 0 = never.
SETTINGS = [
    ("7516b95f-f776-4464-8c53-06167f40cc99", "3c0bc021-c8a8-4e07-a973-6b14cbcb2b7e", 0, 300, "display off"),
    ("0012ee47-9041-4b5d-9b77-535fba8b1442", "6738e2c4-e8a5-4a42-b16a-e040e769756e", 1200, 600, "disk off"),
    ("238c9fa8-0aad-41ed-83f4-97be242c8f20", "29f6c1db-86da-48c5-9fdb-f2b67b1f44da", 0, 1800, "sleep"),
    ("238c9fa8-0aad-41ed-83f4-97be242c8f20", "9d7815a6-7ee4-497e-8888-515a05f02364", 0, 3600, "hibernate"),
    ("4f971e89-eebd-4455-a8de-9e59040e7347", "5ca83367-6e45-459f-a27b-476b1d01c936", 0, 1, "lid: nothing / sleep"),
    ("fea3413e-7e05-4911-9a71-700331f1c294", "0e796bdb-100d-47d6-a2d5-f7d2daa51f51", 1, 1, "lock on wake"),
]

# 2026-01-01 00:00:00 UTC as a FILETIME, so that every run writes the same bytes.
TIMESTAMP = (1767225600 + 11644473600) * 10_000_000

REG_SZ = 1
REG_DWORD = 4
KEY_HIVE_ENTRY = 0x0004
KEY_NO_DELETE = 0x0008
KEY_COMP_NAME = 0x0020
VALUE_COMP_NAME = 0x0001
NONE = 0xFFFFFFFF
HBIN_HEADER = 0x20
BLOCK = 4096


def sid(authority, *subs):
    return struct.pack("<BB", 1, len(subs)) + authority.to_bytes(6, "big") + b"".join(
        struct.pack("<I", s) for s in subs)


def security_descriptor():
    system, admins, everyone = sid(5, 18), sid(5, 32, 544), sid(1, 0)
    aces = b""
    for mask, who in ((0x000F003F, system), (0x000F003F, admins), (0x00020019, everyone)):
        # ACCESS_ALLOWED_ACE, inherited by subkeys
        aces += struct.pack("<BBHI", 0, 0x02, 8 + len(who), mask) + who
    dacl = struct.pack("<BBHHH", 2, 0, 8 + len(aces), 3, 0) + aces
    header_len = 20
    owner_off = header_len
    group_off = owner_off + len(admins)
    dacl_off = group_off + len(system)
    header = struct.pack("<BBHIIII", 1, 0, 0x8004, owner_off, group_off, 0, dacl_off)
    return header + admins + system + dacl


class Hive:
    """Cells laid out one after another in a single hive bin."""

    def __init__(self):
        self.data = bytearray()

    def alloc(self, payload_len):
        size = (4 + payload_len + 7) & ~7
        offset = HBIN_HEADER + len(self.data)
        self.data += struct.pack("<i", -size) + bytes(size - 4)
        return offset

    def put(self, offset, payload):
        start = offset - HBIN_HEADER + 4
        self.data[start:start + len(payload)] = payload

    def cell(self, payload):
        offset = self.alloc(len(payload))
        self.put(offset, payload)
        return offset


class Key:
    def __init__(self, name, values=(), subkeys=()):
        self.name, self.values, self.subkeys = name, list(values), list(subkeys)


def lh_hash(name):
    h = 0
    for ch in name.upper():
        h = (h * 37 + ord(ch)) & 0xFFFFFFFF
    return h


def write_value(hive, name, kind, data):
    raw_name = name.encode("ascii")
    if len(data) <= 4:
        size_field = len(data) | 0x80000000
        data_field = int.from_bytes(data.ljust(4, b"\0"), "little")
    else:
        size_field = len(data)
        data_field = hive.cell(data)
    return hive.cell(struct.pack("<2sHIIIHH", b"vk", len(raw_name), size_field, data_field, kind,
                                 VALUE_COMP_NAME, 0) + raw_name)


def write_key(hive, key, parent, sk, root=False):
    raw_name = key.name.encode("ascii")
    nk = hive.alloc(0x4C + len(raw_name))
    subkeys = sorted(key.subkeys, key=lambda k: k.name.upper())
    children = [write_key(hive, k, nk, sk) for k in subkeys]
    subkey_list = NONE
    if children:
        subkey_list = hive.cell(struct.pack("<2sH", b"lh", len(children)) + b"".join(
            struct.pack("<II", off, lh_hash(k.name)) for off, k in zip(children, subkeys)))
    value_cells = [write_value(hive, *v) for v in key.values]
    value_list = hive.cell(b"".join(struct.pack("<I", v) for v in value_cells)) if value_cells else NONE
    flags = KEY_COMP_NAME | (KEY_HIVE_ENTRY | KEY_NO_DELETE if root else 0)
    max_subkey = max((len(k.name) * 2 for k in subkeys), default=0)
    max_value_name = max((len(v[0]) * 2 for v in key.values), default=0)
    max_value_data = max((len(v[2]) for v in key.values), default=0)
    hive.put(nk, struct.pack(
        "<2sHQIIIIIIIIIIIIIIIHH", b"nk", flags, TIMESTAMP, 0, parent, len(children), 0, subkey_list,
        NONE, len(value_cells), value_list, sk, NONE, max_subkey, 0, max_value_name, max_value_data, 0,
        len(raw_name), 0) + raw_name)
    return nk


def count_keys(key):
    return 1 + sum(count_keys(k) for k in key.subkeys)


def sz(text):
    return (text + "\0").encode("utf-16-le")


def plan_tree():
    groups = {}
    for subgroup, setting, ac, dc, _ in SETTINGS:
        groups.setdefault(subgroup, []).append(Key("{%s}" % setting, [
            ("ACSettingIndex", REG_DWORD, struct.pack("<I", ac)),
            ("DCSettingIndex", REG_DWORD, struct.pack("<I", dc))]))
    plan = Key("{%s}" % PLAN_GUID, [
        ("FriendlyName", REG_SZ, sz(FRIENDLY_NAME)),
        ("Description", REG_SZ, sz(DESCRIPTION))],
        [Key("{%s}" % g, [], keys) for g, keys in groups.items()])
    return Key(ROOT_NAME, [], [plan])


def build():
    tree = plan_tree()
    hive = Hive()
    descriptor = security_descriptor()
    sk = hive.alloc(0x14 + len(descriptor))
    root = write_key(hive, tree, NONE, sk, root=True)
    # One descriptor for every key: a list of one, linked to itself.
    hive.put(sk, struct.pack("<2sHIIII", b"sk", 0, sk, sk, count_keys(tree), len(descriptor)) + descriptor)

    bin_size = (HBIN_HEADER + len(hive.data) + BLOCK - 1) // BLOCK * BLOCK
    free = bin_size - HBIN_HEADER - len(hive.data)
    cells = bytes(hive.data) + (struct.pack("<i", free) + bytes(free - 4) if free else b"")
    hbin = struct.pack("<4sIIQQI", b"hbin", 0, bin_size, 0, TIMESTAMP, 0) + cells

    base = bytearray(BLOCK)
    struct.pack_into("<4sIIQIIIIIII", base, 0, b"regf", 1, 1, TIMESTAMP, 1, 5, 0, 1, root, bin_size, 1)
    name = "refreshplan".encode("utf-16-le")
    base[0x30:0x30 + len(name)] = name
    checksum = 0
    for (word,) in struct.iter_unpack("<I", bytes(base[:0x1FC])):
        checksum ^= word
    checksum = {0: 1, 0xFFFFFFFF: 0xFFFFFFFE}.get(checksum, checksum)
    struct.pack_into("<I", base, 0x1FC, checksum)
    return bytes(base) + hbin


# --- reading back (a check of what was written) -----------------------------------------------

def dump(path):
    blob = open(path, "rb").read()
    if blob[:4] != b"regf":
        raise SystemExit("not a hive")
    bins = blob[BLOCK:]

    def cell(off):
        (size,) = struct.unpack_from("<i", bins, off)
        return bins[off + 4:off - size]

    def key(off, depth):
        nk = cell(off)
        (nsub, sub_list, nval, val_list) = struct.unpack_from("<I4xI4xII", nk, 0x14)
        (name_len,) = struct.unpack_from("<H", nk, 0x48)
        print("  " * depth + nk[0x4C:0x4C + name_len].decode("ascii"))
        for i in range(nval):
            (vk_off,) = struct.unpack_from("<I", cell(val_list), 4 * i)
            vk = cell(vk_off)
            (nlen, dsize, doff, kind) = struct.unpack_from("<HIII", vk, 2)
            vname = vk[0x14:0x14 + nlen].decode("ascii")
            if dsize & 0x80000000:
                data = struct.pack("<I", doff)[:dsize & 0x7FFFFFFF]
            else:
                data = cell(doff)[:dsize]
            shown = data.decode("utf-16-le").rstrip("\0") if kind == REG_SZ else struct.unpack("<I", data)[0]
            print("  " * (depth + 1) + "%s = %s" % (vname, shown))
        if nsub:
            lst = cell(sub_list)
            for i in range(nsub):
                (child,) = struct.unpack_from("<I", lst, 4 + 8 * i)
                key(child, depth + 1)

    key(struct.unpack_from("<I", blob, 0x24)[0], 0)


def main(argv):
    if len(argv) == 3 and argv[1] == "--dump":
        dump(argv[2])
        return
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = argv[1] if len(argv) > 1 else os.path.join(top, "resources", "refresh", "refreshplan")
    uuid.UUID(PLAN_GUID)  # a typo in the constant must not reach the file
    with open(out, "wb") as f:
        f.write(build())


if __name__ == "__main__":
    main(sys.argv)
