// Prints what a player's HLS playlist parser (the m3u8-parser package)
// reads from a playlist, as JSON: the parser's manifest object, so that
// tests check our playlists against an independent reading.
// Usage: node m3u8_parse.mjs FILE
import { readFileSync } from 'node:fs';
import { Parser } from 'm3u8-parser';

const parser = new Parser();
const warnings = [];
parser.on('warn', w => warnings.push(w.message));
parser.push(readFileSync(process.argv[2], 'utf8'));
parser.end();
process.stdout.write(JSON.stringify({ manifest: parser.manifest, warnings }));
