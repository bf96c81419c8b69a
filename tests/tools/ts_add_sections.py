#!/usr/bin/env python3
"""Adds a PID of private sections (SCTE-35 splice_info_sections by default)
to a transport stream of one program, with the standard library only.

    ts_add_sections.py IN.ts OUT.ts PID HEX [HEX ...]

The program map gains an elementary stream of type 0x86 on PID and the
program-level registration descriptor "CUEI" that announces SCTE-35
carriage; every PMT of the input is rewritten that way, with its CRC-32. Each
HEX is one section, written as given (no check: damaged sections make
damaged fixtures) into packets of its own that follow the first PMT: the
first with payload_unit_start_indicator and a pointer_field of 0, the rest
continuing it, all padded with 0xFF; continuity counters count from 0.
Options (before IN.ts): --stream-type N (default 0x86), --no-cuei.
"""

import sys

PACKET = 188


def crc32_mpeg2(data):
    """CRC-32 of MPEG-2 sections: polynomial 0x04C11DB7, MSB first, start
    all ones, no reflection, no final XOR."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def pid_of(packet):
    return (packet[1] & 0x1F) << 8 | packet[2]


def payload_offset(packet):
    """Where the payload of a packet begins (after any adaptation field)."""
    control = (packet[3] >> 4) & 3
    if control & 1 == 0:
        return None
    offset = 4
    if control & 2:
        offset += 1 + packet[4]
    return offset


def section_of(packet):
    """The section that starts in a packet with payload_unit_start_indicator."""
    offset = payload_offset(packet)
    start = offset + 1 + packet[offset]
    length = 3 + ((packet[start + 1] & 0x0F) << 8 | packet[start + 2])
    section = packet[start:start + length]
    if len(section) != length:
        raise SystemExit("a PSI section spans packets; only single-packet tables are rewritten")
    return section


def pmt_pid_of(pat):
    """The PMT PID of the first program of a PAT section."""
    body = pat[8:-4]
    for i in range(0, len(body), 4):
        number = body[i] << 8 | body[i + 1]
        if number != 0:
            return (body[i + 2] & 0x1F) << 8 | body[i + 3]
    raise SystemExit("no program in the PAT")


def rewritten_pmt(pmt, pid, stream_type, cuei):
    """The PMT section with the new stream and the registration descriptor."""
    info_length = (pmt[10] & 0x0F) << 8 | pmt[11]
    info = pmt[12:12 + info_length]
    streams = pmt[12 + info_length:-4]
    if cuei:
        info += bytes([0x05, 0x04]) + b"CUEI"
    streams += bytes([stream_type, 0xE0 | pid >> 8, pid & 0xFF, 0xF0, 0x00])
    body = (pmt[3:10] + bytes([0xF0 | len(info) >> 8, len(info) & 0xFF]) + info + streams)
    length = len(body) + 4
    section = bytes([pmt[0], 0xB0 | length >> 8, length & 0xFF]) + body
    return section + crc32_mpeg2(section).to_bytes(4, "big")


def packet_with(header, payload):
    """A packet of a 4-byte header and a payload, padded with 0xFF."""
    packet = header + payload
    if len(packet) > PACKET:
        raise SystemExit("payload too long for one packet")
    return packet + b"\xff" * (PACKET - len(packet))


def section_packets(section, pid, counter):
    """The packets of one section; returns them and the next counter."""
    data = b"\x00" + section
    packets = []
    first = True
    while data:
        piece, data = data[:PACKET - 4], data[PACKET - 4:]
        header = bytes([0x47, (0x40 if first else 0x00) | pid >> 8, pid & 0xFF,
                        0x10 | counter])
        packets.append(packet_with(header, piece))
        counter = (counter + 1) & 15
        first = False
    return packets, counter


def main(argv):
    stream_type = 0x86
    cuei = True
    while argv and argv[0].startswith("--"):
        option = argv.pop(0)
        if option == "--stream-type":
            stream_type = int(argv.pop(0), 0)
        elif option == "--no-cuei":
            cuei = False
        else:
            raise SystemExit("unknown option " + option)
    if len(argv) < 4:
        raise SystemExit(__doc__)
    source, target, pid = argv[0], argv[1], int(argv[2], 0)
    sections = [bytes.fromhex(text) for text in argv[3:]]
    data = open(source, "rb").read()
    if len(data) % PACKET:
        raise SystemExit("input is not a whole number of 188-byte packets")
    pmt_pid = None
    added = False
    counter = 0
    out = bytearray()
    for at in range(0, len(data), PACKET):
        packet = data[at:at + PACKET]
        if packet[0] != 0x47:
            raise SystemExit("lost sync at byte %d" % at)
        this_pid = pid_of(packet)
        if this_pid == pid:
            raise SystemExit("PID %#x is taken" % pid)
        starts = packet[1] & 0x40
        if this_pid == 0 and starts and pmt_pid is None:
            pmt_pid = pmt_pid_of(section_of(packet))
        if this_pid == pmt_pid and starts:
            section = rewritten_pmt(section_of(packet), pid, stream_type, cuei)
            # Payload only: the rewritten table fills what an adaptation
            # field held.
            header = bytes([0x47, packet[1], packet[2], 0x10 | (packet[3] & 0x0F)])
            packet = packet_with(header, b"\x00" + section)
            out += packet
            if not added:
                for s in sections:
                    packets, counter = section_packets(s, pid, counter)
                    for p in packets:
                        out += p
                added = True
            continue
        out += packet
    if not added:
        raise SystemExit("no PMT found")
    open(target, "wb").write(out)


if __name__ == "__main__":
    main(sys.argv[1:])
