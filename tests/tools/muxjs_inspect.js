// Prints the boxes of an ISO-BMFF file as the mux.js transmuxer reads them,
// as JSON: a player-side reader that the box writers' tests compare
// against. The inspector leaves emsg as raw data; such boxes get an "emsg"
// field with what the player's own event parser reads from them.
// Usage: node muxjs_inspect.js FILE
'use strict';
const fs = require('fs');
const muxjs = require('mux.js');
const emsg = require('mux.js/lib/mp4/emsg.js');

const bytes = new Uint8Array(fs.readFileSync(process.argv[2]));
const boxes = muxjs.mp4.tools.inspect(bytes);
for (const box of boxes) {
  if (box.type === 'emsg' && box.data)
    box.emsg = emsg.parseEmsgBox(new Uint8Array(box.data));  // reads from offset 0 of the buffer
}

// Byte views become plain arrays and 64-bit values numbers, so that JSON
// can hold them.
process.stdout.write(JSON.stringify(boxes, (key, value) => {
  if (typeof value === 'bigint') return Number(value);
  if (ArrayBuffer.isView(value)) return Array.from(value);
  return value;
}));
