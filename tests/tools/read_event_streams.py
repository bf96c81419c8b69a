#!/usr/bin/env python3
"""Reads the EventStream elements of an XML document (an outside reader of
what write_event_stream writes) and prints one line per stream and event:

  stream <schemeIdUri> <value or -> <timescale> <presentationTimeOffset or 0>
  event <presentationTime> <duration or -> <id> <content>

where content is "base64 <text>" for contentEncoding="base64", "signal
<Binary text>" for an SCTE-35 Signal, "xml <tag>" for another element, and
"empty" for none."""
import sys
import xml.etree.ElementTree as ET

MPD = "{urn:mpeg:dash:schema:mpd:2011}"
SCTE = "{http://www.scte.org/schemas/35/2016}"

root = ET.parse(sys.argv[1]).getroot()
for stream in root.iter(MPD + "EventStream"):
    print("stream", stream.get("schemeIdUri"), stream.get("value", "-"),
          stream.get("timescale"), stream.get("presentationTimeOffset", "0"))
    for event in stream.findall(MPD + "Event"):
        children = list(event)
        if event.get("contentEncoding") == "base64":
            content = "base64 " + (event.text or "")
        elif children and children[0].tag == SCTE + "Signal":
            content = "signal " + children[0].find(SCTE + "Binary").text
        elif children:
            content = "xml " + children[0].tag
        else:
            content = "empty"
        print("event", event.get("presentationTime"), event.get("duration", "-"),
              event.get("id"), content)
