// Prints the box tree of an ISO-BMFF file as JSON, read by the mp4box
// package: a second parser that the box reader's tests compare against.
// Usage: node mp4box_tree.mjs FILE
import { readFileSync } from 'node:fs';
import * as MP4Box from 'mp4box';

const bytes = readFileSync(process.argv[2]);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
buffer.fileStart = 0;

const file = MP4Box.createFile();
file.appendBuffer(buffer);
file.flush();

// Plain fields only: numbers, strings, booleans and short number arrays.
function fields(box) {
  const out = {};
  for (const [key, value] of Object.entries(box)) {
    if (['boxes', 'data', 'type', 'size', 'start', 'hdr_size', 'uuid'].includes(key)) continue;
    if (typeof value === 'number' || typeof value === 'string' || typeof value === 'boolean' ||
        typeof value === 'bigint') {
      out[key] = typeof value === 'bigint' ? Number(value) : value;
    } else if (ArrayBuffer.isView(value) || Array.isArray(value)) {
      const list = Array.from(value);
      if (list.every(v => typeof v === 'number' || typeof v === 'string'))
        out[key] = list;
      else if (list.every(v => v && typeof v === 'object' && typeof v.type !== 'string'))
        out[key] = list.map(fields);  // table entries such as elst's edits
    }
  }
  return out;
}

function children(box) {
  const list = box.boxes || box.entries || [];
  return Array.isArray(list) ? list.filter(b => b && typeof b.type === 'string') : [];
}

function node(box) {
  return {
    type: box.type,
    start: box.start,
    size: box.size,
    hdr_size: box.hdr_size,
    fields: fields(box),
    children: children(box).map(node),
  };
}

process.stdout.write(JSON.stringify(file.boxes.map(node)));
