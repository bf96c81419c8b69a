#!/usr/bin/env python3
"""Summarises HDS documents as plain lines, read apart from the module's own
readers (standard library only), so that tests compare them line by line.

  hds_summary.py f4m FILE        the manifest: its elements and attributes,
                                 every inline bootstrap decoded
  hds_summary.py abst FILE       one bootstrap box decoded
  hds_summary.py onmetadata FILE the AMF0 onMetaData of every media (names)

Bootstrap lines:
  abst live=L timescale=T current=C
  segments FIRST:COUNT ...       the segment runs
  fragments FIRST@TIME+DURATION ... (a zero duration adds /DISCONTINUITY)
"""

import base64
import struct
import sys
import xml.etree.ElementTree as ET


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, size):
        if self.pos + size > len(self.data):
            raise ValueError("bootstrap runs past its end")
        chunk = self.data[self.pos:self.pos + size]
        self.pos += size
        return chunk

    def u8(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def u64(self):
        return struct.unpack(">Q", self.take(8))[0]

    def string(self):
        end = self.data.index(b"\0", self.pos)
        text = self.data[self.pos:end].decode()
        self.pos = end + 1
        return text

    def strings(self):
        return [self.string() for _ in range(self.u8())]

    def box(self, kind):
        size = self.u32()
        if self.take(4) != kind:
            raise ValueError("expected a %s box" % kind.decode())
        return Reader(self.take(size - 8))


def decode_asrt(box):
    box.u32()  # version and flags
    box.strings()  # quality segment URL modifiers
    return ["%d:%d" % (box.u32(), box.u32()) for _ in range(box.u32())]


def decode_afrt(box):
    box.u32()
    box.u32()  # timescale
    box.strings()
    entries = []
    for _ in range(box.u32()):
        first, time, duration = box.u32(), box.u64(), box.u32()
        entry = "%d@%d+%d" % (first, time, duration)
        if duration == 0:
            entry += "/%d" % box.u8()
        entries.append(entry)
    return entries


def decode_abst(data):
    top = Reader(data)
    abst = top.box(b"abst")
    if top.pos != len(data):
        raise ValueError("bytes after the abst box")
    abst.u32()  # version and flags
    abst.u32()  # bootstrap info version
    flags = abst.u8()
    timescale = abst.u32()
    current = abst.u64()
    abst.u64()  # SMPTE time code offset
    abst.string()  # movie identifier
    abst.strings()  # servers
    abst.strings()  # qualities
    abst.string()  # DRM data
    abst.string()  # metadata
    lines = ["abst live=%d timescale=%d current=%d" % ((flags >> 5) & 1, timescale, current)]
    for _ in range(abst.u8()):
        lines.append("segments " + " ".join(decode_asrt(abst.box(b"asrt"))))
    for _ in range(abst.u8()):
        lines.append("fragments " + " ".join(decode_afrt(abst.box(b"afrt"))))
    return lines


def local(tag):
    return tag.split("}")[-1]


def child_text(root, name):
    for child in root:
        if isinstance(child.tag, str) and local(child.tag) == name:
            return (child.text or "").strip()
    return ""


def summarise_f4m(path):
    parser = ET.XMLParser(target=ET.TreeBuilder(insert_comments=True))
    root = ET.parse(path, parser).getroot()
    lines = ["manifest %s" % root.tag.split("}")[0].lstrip("{")]
    for name in ("id", "streamType", "baseURL", "duration"):
        lines.append("%s %s" % (name, child_text(root, name)))
    for child in root:
        if child.tag is ET.Comment:
            lines.append("comment " + (child.text or "").strip())
            continue
        name = local(child.tag)
        attrs = " ".join("%s=%s" % (k, v) for k, v in sorted(child.attrib.items()))
        if name == "dvrInfo":
            lines.append("dvrInfo " + attrs)
        elif name == "drmAdditionalHeader":
            data = (child.text or "").strip()
            lines.append("drm " + attrs + (" data=" + base64.b64decode(data).hex() if data else ""))
        elif name == "bootstrapInfo":
            lines.append("bootstrap " + attrs)
            data = (child.text or "").strip()
            if data:
                lines.extend("  " + line for line in decode_abst(base64.b64decode(data)))
        elif name == "media":
            has_metadata = any(local(m.tag) == "metadata" for m in child)
            lines.append("media " + attrs + (" metadata" if has_metadata else ""))
    return lines


def amf0_value(reader):
    marker = reader.u8()
    if marker == 0:
        return struct.unpack(">d", reader.take(8))[0]
    if marker == 1:
        return reader.u8() != 0
    if marker == 2:
        return reader.take(struct.unpack(">H", reader.take(2))[0]).decode()
    if marker in (3, 8):
        if marker == 8:
            reader.u32()
        values = {}
        while True:
            key = reader.take(struct.unpack(">H", reader.take(2))[0]).decode()
            if not key and reader.data[reader.pos] == 9:
                reader.u8()
                return values
            values[key] = amf0_value(reader)
    raise ValueError("AMF0 marker %d" % marker)


def summarise_onmetadata(path):
    root = ET.parse(path).getroot()
    lines = []
    for media in root:
        if local(media.tag) != "media":
            continue
        for meta in media:
            if local(meta.tag) == "metadata":
                reader = Reader(base64.b64decode((meta.text or "").strip()))
                name = amf0_value(reader)
                values = amf0_value(reader)
                lines.append(name + " " + " ".join(
                    "%s=%s" % (k, round(v, 2) if isinstance(v, float) else v)
                    for k, v in sorted(values.items())))
    return lines


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "f4m":
        lines = summarise_f4m(path)
    elif kind == "abst":
        with open(path, "rb") as f:
            lines = decode_abst(f.read())
    else:
        lines = summarise_onmetadata(path)
    print("\n".join(lines))


if __name__ == "__main__":
    main()
