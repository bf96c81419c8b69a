// Prints what the mp4box package reports for the tracks of a progressive
// MP4 file (its onReady information) as JSON: [{id, type, codec}], or an
// error object when it cannot parse the file.
// Usage: node mp4box_info.mjs FILE
import { readFileSync } from 'node:fs';
import * as MP4Box from 'mp4box';

const bytes = readFileSync(process.argv[2]);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
buffer.fileStart = 0;

const file = MP4Box.createFile();
let info = null;
let error = null;
file.onReady = i => { info = i; };
file.onError = e => { error = String(e); };
file.appendBuffer(buffer);
file.flush();

if (!info) {
  process.stdout.write(JSON.stringify({ error: error || 'no moov' }));
} else {
  process.stdout.write(JSON.stringify({
    tracks: info.tracks.map(t => ({ id: t.id, type: t.type || '', codec: t.codec })),
  }));
}
