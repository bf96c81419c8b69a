// Prints what a player's DASH manifest parser (the mpd-parser package) reads
// from an MPD, as JSON, so that tests check our MPDs against an independent
// reading:
// - representations: per Representation, in document order, its
//   attributes as inherited from MPD, Period and AdaptationSet (periodStart
//   in seconds, id, bandwidth, codecs, ...) and its segment information
//   (template, list or base, with the timeline);
// - playlists: per Representation that the parser turns into a playlist,
//   its name and the segments it derives (uri, the URL resolved against the
//   BaseURLs, duration in seconds, byte range, number, presentation time in
//   seconds, the start in seconds of its Period (timeline), and the
//   resolved URL of its initialization segment).
// Usage: node mpd_parse.mjs FILE
import { readFileSync } from 'node:fs';
import { inheritAttributes, parse, stringToMpdXml } from 'mpd-parser';

const text = readFileSync(process.argv[2], 'utf8');
const manifestUri = 'http://origin.test/media/presentation.mpd';

const inherited = inheritAttributes(stringToMpdXml(text), { manifestUri });
const representations = inherited.representationInfo.map(info => {
  const attributes = { ...info.attributes };
  // The parser's clock, which changes from run to run.
  delete attributes.NOW;
  return { attributes, segmentInfo: info.segmentInfo };
});

const parsed = parse(text, { manifestUri });
const groups = Object.values(parsed.mediaGroups || {})
  .flatMap(group => Object.values(group))
  .flatMap(labels => Object.values(labels))
  .flatMap(rendition => rendition.playlists || []);
const playlists = [...(parsed.playlists || []), ...groups].map(playlist => ({
  name: playlist.attributes.NAME,
  segments: (playlist.segments || []).map(segment => ({
    uri: segment.uri,
    resolvedUri: segment.resolvedUri,
    duration: segment.duration,
    presentationTime: segment.presentationTime,
    timeline: segment.timeline,
    init: segment.map ? segment.map.resolvedUri : null,
    number: segment.number,
    byterange: segment.byterange || null,
  })),
}));

process.stdout.write(JSON.stringify({ representations, playlists }));
