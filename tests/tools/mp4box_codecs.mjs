// Prints the codecs text that the mp4box package gives each track of an
// ISO-BMFF file, as JSON [{"id":..,"codec":".."}]: a player-side reading of
// the sample entries to compare the track descriptions with.
// Usage: node mp4box_codecs.mjs FILE
import { readFileSync } from 'node:fs';
import * as MP4Box from 'mp4box';

const bytes = readFileSync(process.argv[2]);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
buffer.fileStart = 0;

const file = MP4Box.createFile();
let info = null;
file.onReady = i => { info = i; };
file.appendBuffer(buffer);
file.flush();
const tracks = info ? info.tracks : [];
process.stdout.write(JSON.stringify(tracks.map(t => ({ id: t.id, codec: t.codec }))));
