// Prints what the mux.js transport-stream inspector (the player-side probe
// of hls.js-style players) reads from a segment, as JSON: the PMT PID and
// the PID of each stream type it knows, the first and last PES times of
// video and audio, and the first key frame's times.
// Usage: node muxjs_ts_inspect.js FILE
'use strict';
const fs = require('fs');
const inspector = require('mux.js/lib/tools/ts-inspector.js');
const probe = require('mux.js/lib/m2ts/probe.js');

const bytes = new Uint8Array(fs.readFileSync(process.argv[2]));

// The PSI as the probe reads it, packet by packet.
const pmt = {};
let pmtPid = null;
for (let i = 0; i + 188 <= bytes.length; i += 188) {
  const packet = bytes.subarray(i, i + 188);
  const type = probe.parseType(packet, pmtPid);
  if (type === 'pat') pmtPid = probe.parsePat(packet);
  else if (type === 'pmt') Object.assign(pmt, probe.parsePmt(packet));
}

const info = inspector.inspect(bytes) || {};
const byType = {};
for (const pid of Object.keys(pmt)) {
  if (pmt[pid] === 0x1b) byType.video = Number(pid);
  if (pmt[pid] === 0x0f) byType.audio = Number(pid);
}
const times = (list) => list && {
  first: { pts: list[0].pts, dts: list[0].dts },
  last: { pts: list[list.length - 1].pts, dts: list[list.length - 1].dts },
};
process.stdout.write(JSON.stringify({
  pmtPid: pmtPid,
  pmt: byType,
  video: times(info.video),
  audio: times(info.audio),
  firstKeyFrame: info.firstKeyFrame && { pts: info.firstKeyFrame.pts, dts: info.firstKeyFrame.dts },
}));
