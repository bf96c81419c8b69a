// Prints the samples the mp4box package extracts from fragmented MP4 as
// JSON: per track its id, timescale and its edit's media time and, per sample, its decode time,
// duration, composition offset, size, sync flag and the SHA-256 of its
// bytes. The files given are read as one stream, in order: an init segment
// (ftyp and moov) first, then fragments (moof and mdat).
// Usage: node mp4box_samples.mjs INIT FRAGMENT...
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import * as MP4Box from 'mp4box';

const file = MP4Box.createFile();
let info = null;
let error = null;
const tracks = new Map();
file.onReady = i => {
  info = i;
  for (const track of i.tracks) {
    // Where the track's edit list starts its presentation (media time of
    // its first entry; 0 without one).
    const trak = file.moov.traks.find(t => t.tkhd.track_id === track.id);
    const entry = trak && trak.edts && trak.edts.elst && trak.edts.elst.entries[0];
    const editMediaTime = entry && entry.media_time > 0 ? entry.media_time : 0;
    tracks.set(track.id, { id: track.id, timescale: track.timescale,
                           edit_media_time: editMediaTime, samples: [] });
    file.setExtractionOptions(track.id, null, { nbSamples: 1 << 20 });
  }
  file.start();
};
file.onError = e => { error = String(e); };
file.onSamples = (id, user, samples) => {
  for (const s of samples) {
    tracks.get(id).samples.push({
      dts: s.dts,
      duration: s.duration,
      cts_offset: s.cts - s.dts,
      size: s.size,
      sync: Boolean(s.is_sync),
      sha256: createHash('sha256').update(s.data).digest('hex'),
    });
  }
};

let at = 0;
for (const name of process.argv.slice(2)) {
  const bytes = readFileSync(name);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  buffer.fileStart = at;
  at += bytes.byteLength;
  file.appendBuffer(buffer);
}
file.flush();

if (!info)
  process.stdout.write(JSON.stringify({ error: error || 'no moov' }));
else
  process.stdout.write(JSON.stringify({ tracks: [...tracks.values()] }));
