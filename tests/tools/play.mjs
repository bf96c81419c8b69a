// Plays one stream in a real player (dash.js or hls.js) in headless
// Chromium and says what happened, as one JSON line on standard output:
//
//   node play.mjs --page http://127.0.0.1:8080/player/index.html
//                 --src http://127.0.0.1:8080/vod/Manifest --player dash
//                 [--target 10] [--timeout 60] [--live]
//                 [--start-level 0] [--switch-level 1 --switch-at 3]
//                 [--clearkeys <kid hex>:<key hex>,...]
//                 [--event-schemes <scheme id URI>,...]
//                 [--thumbnail-times <seconds>,...]
//                 [--browser <DevTools WebSocket URL> | --chromium /usr/bin/chromium]
//
// With --browser the run opens its page in a browser context of its own in
// a browser already running (browser.mjs keeps one per test executable) and
// leaves the browser running; without it, it starts Chromium and closes it
// at the end.
//
// The page (player_page.html) must be served from the same origin as the
// media; requests to any other origin are refused and listed in the
// report. Playback counts only when the decoded video frames rise: success
// is the media time reaching the target (with --live: advancing by the
// target from where playback began) while the video element's decoded
// frame count goes up, with no error from the video element or the player
// (a dash.js ERROR event, a fatal hls.js error, a critical shaka-player
// error), and, when a rendition switch is asked for, the player switching
// to it (dash.js and shaka-player: and then frames of the new picture size
// being decoded). With --thumbnail-times, once playback succeeded, the
// report's "thumbnails" lists what dash.js's thumbnail API gives for each
// of those media times (url, x, y, width, height). The report also gives
// the media time at which decoded frames first rose (startTime), the start
// of the first range the video element buffered (firstBufferedStart) and
// its buffered ranges at the end (buffered), and per source buffer (video,
// audio) the start of its first buffered range (firstSourceBufferedStart),
// and the page's latest console warnings and errors (console).
// Exit status 0 on success, 1 on failure (a timeout
// included), 2 on bad arguments or when the browser cannot be started or
// reached (the reason then begins "cannot reach the browser").

import puppeteer from 'puppeteer-core';
import process from 'node:process';
import { launchChromium } from './chromium.mjs';

function parseArguments(argv) {
  const options = {
    page: '',
    src: '',
    player: '',
    target: 10,
    timeout: 60,
    live: false,
    untilEnded: false,
    switchLevel: -1,
    switchAt: 3,
    startLevel: -1,
    track: '',
    textLanguage: '',
    textMimeType: '',
    clearkeys: '',
    eventSchemes: '',
    thumbnailTimes: '',
    chromium: '/usr/bin/chromium',
    browser: '',
  };
  const numbers = { '--target': 'target', '--timeout': 'timeout',
                    '--switch-level': 'switchLevel', '--switch-at': 'switchAt',
                    '--start-level': 'startLevel' };
  const texts = { '--page': 'page', '--src': 'src', '--player': 'player',
                  '--track': 'track', '--chromium': 'chromium', '--browser': 'browser',
                  '--text-language': 'textLanguage', '--text-mime-type': 'textMimeType',
                  '--clearkeys': 'clearkeys', '--event-schemes': 'eventSchemes',
                  '--thumbnail-times': 'thumbnailTimes' };
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i];
    if (name === '--live') {
      options.live = true;
    } else if (name === '--until-ended') {
      options.untilEnded = true;
    } else if (name in numbers && i + 1 < argv.length) {
      const value = Number(argv[++i]);
      if (!Number.isFinite(value))
        throw new Error(`${name} needs a number`);
      options[numbers[name]] = value;
    } else if (name in texts && i + 1 < argv.length) {
      options[texts[name]] = argv[++i];
    } else {
      throw new Error(`unknown or incomplete argument ${name}`);
    }
  }
  if (!options.page || !options.src || !['dash', 'hls', 'shaka'].includes(options.player))
    throw new Error('--page, --src and --player dash|hls|shaka are required');
  if (options.timeout <= 0 || options.target < 0)
    throw new Error('--timeout must be positive and --target not negative');
  options.thumbnailTimes = options.thumbnailTimes ? options.thumbnailTimes.split(',').map(Number) : [];
  if (!options.thumbnailTimes.every(Number.isFinite))
    throw new Error('--thumbnail-times needs numbers');
  return options;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The browser, and the context the run's page is in when the browser is
// shared, so that a timeout can close them too.
let browser = null;
let context = null;

// Gets the run a browser: the shared one (a context of its own in it) or
// one of its own.
async function openBrowser(options, report) {
  const protocolTimeout = Math.ceil(options.timeout * 1000);
  if (!options.browser) {
    browser = await launchChromium(options.chromium, protocolTimeout);
    return browser;
  }
  try {
    browser = await puppeteer.connect({ browserWSEndpoint: options.browser, protocolTimeout });
    context = await browser.createBrowserContext();
  } catch (error) {
    report.reachable = false;
    throw error;
  }
  return context;
}

// Ends the run's hold on the browser: closes its context and lets the
// shared browser be, or closes its own browser.
async function closeBrowser() {
  if (!browser)
    return;
  if (context) {
    await context.close().catch(() => {});
    await browser.disconnect().catch(() => {});
  } else {
    await browser.close().catch(() => {});
  }
}

async function play(options, report) {
  const owner = await openBrowser(options, report);
  report.browser = await browser.version();
  try {
    const page = await owner.newPage();
    page.on('pageerror', (error) => {
      report.errors.push(`page script error: ${String(error && (error.stack || error.message) || error).slice(0, 1200)}`);
    });
    // Everything the page asks for must come from the test's own server:
    // a request elsewhere (a player's default time server, say) is refused
    // and noted, so that no test depends on the network outside.
    const origin = new URL(options.page).origin;
    await page.setRequestInterception(true);
    page.on('request', (request) => {
      const url = request.url();
      if (url.startsWith('data:') || new URL(url).origin === origin) {
        request.continue();
        return;
      }
      if (report.offOriginRequests.length < 20)
        report.offOriginRequests.push(url);
      request.abort('blockedbyclient');
    });
    page.on('requestfailed', (request) => {
      if (report.offOriginRequests.includes(request.url()))
        return;
      const error = request.failure() ? request.failure().errorText : '';
      // A request the player itself cancels (a rendition switch, a seek) is
      // its own decision, not an answer that failed.
      const list = error === 'net::ERR_ABORTED' ? report.abortedRequests : report.failedRequests;
      if (list.length < 20)
        list.push(`${request.url()} ${error}`);
    });
    // The player's own warnings and errors, the latest 60: dash.js says
    // there how it jumped a gap or changed Period, so that a run that
    // stopped somewhere tells what the player did last.
    page.on('console', (message) => {
      if (!['warn', 'warning', 'error'].includes(message.type()))
        return;
      report.console.push(`${new Date().toISOString().slice(11, 23)} ${message.text().slice(0, 300)}`);
      if (report.console.length > 60)
        report.console.shift();
    });
    page.on('response', (response) => {
      if (response.status() >= 400 && report.failedRequests.length < 20)
        report.failedRequests.push(`${response.url()} ${response.status()}`);
    });

    const url = new URL(options.page);
    url.searchParams.set('player', options.player);
    url.searchParams.set('src', options.src);
    if (options.startLevel >= 0)
      url.searchParams.set('startLevel', String(options.startLevel));
    if (options.track)
      url.searchParams.set('track', options.track);
    if (options.textLanguage)
      url.searchParams.set('textLanguage', options.textLanguage);
    if (options.textMimeType)
      url.searchParams.set('textMimeType', options.textMimeType);
    if (options.clearkeys)
      url.searchParams.set('clearkeys', options.clearkeys);
    if (options.eventSchemes)
      url.searchParams.set('eventSchemes', options.eventSchemes);
    if (options.switchLevel >= 0) {
      url.searchParams.set('switchLevel', String(options.switchLevel));
      url.searchParams.set('switchAt', String(options.switchAt));
    }
    await page.goto(url.toString(), { waitUntil: 'load', timeout: options.timeout * 1000 });

    let start = null;       // media time when decoded frames first rose
    let firstFrames = null; // decoded frames then
    let framesInNewSize = null; // decoded frames when the picture asked for first showed
    // dash.js and shaka-player say they switched when they choose the
    // rendition; it counts once its pictures are decoded: the picture
    // asked for showing, and frames rising after that.
    const switchShows = (state, sample) => {
      if (options.player === 'hls')
        return true;
      const size = `${sample.width}x${sample.height}`;
      if (framesInNewSize === null && state.switchRequested && size === state.switchSize)
        framesInNewSize = sample.frames;
      return framesInNewSize !== null && sample.frames > framesInNewSize;
    };
    for (;;) {
      const sample = await page.evaluate(() => window.playerSample());
      const state = await page.evaluate(() => window.playerState);
      report.currentTime = sample.currentTime;
      report.frames = sample.frames;
      report.droppedFrames = sample.dropped;
      report.videoSize = `${sample.width}x${sample.height}`;
      if (sample.width > 0 && !report.videoSizes.includes(report.videoSize))
        report.videoSizes.push(report.videoSize);
      report.player = state.player;
      report.playerVersion = state.version;
      report.live = state.live;
      report.latency = state.latency;
      report.levels = state.levels;
      report.switches = state.switches;
      report.warnings = state.warnings;
      report.events = state.events;
      report.id3Samples = state.id3Samples || [];
      report.dateRanges = state.dateRanges || {};
      report.timedEvents = state.timedEvents || [];
      // A player drops cues behind the playhead: keep every cue seen.
      for (const cue of await page.evaluate(() => window.playerMetadataCues())) {
        const seen = report.metadataCues.some((c) => c.start === cue.start && c.key === cue.key &&
                                                     c.data === cue.data);
        if (!seen && report.metadataCues.length < 100)
          report.metadataCues.push(cue);
      }
      for (const cue of await page.evaluate(() => window.playerTextCues())) {
        const seen = report.textCues.some((c) => c.start === cue.start && c.end === cue.end &&
                                                 c.text === cue.text && c.track === cue.track);
        if (!seen && report.textCues.length < 200)
          report.textCues.push(cue);
      }
      report.errors = report.errors.filter((e) => e.startsWith('page script error'))
                                   .concat(state.errors);
      if (start === null && sample.frames > 0) {
        start = sample.currentTime;
        firstFrames = sample.frames;
      }
      // Where the buffer began when something was first buffered: the
      // first media the player placed on the element's timeline.
      if (report.firstBufferedStart === null && sample.buffered.length > 0)
        report.firstBufferedStart = sample.buffered[0][0];
      report.buffered = sample.buffered;
      // Per source buffer ("video"/"audio", from its MIME type): where its
      // first buffered range began.
      for (const entry of sample.sourceBuffered) {
        const kind = entry.type.split('/')[0];
        if (report.firstSourceBufferedStart[kind] === undefined && entry.ranges.length > 0)
          report.firstSourceBufferedStart[kind] = entry.ranges[0][0];
      }
      report.startTime = start;
      report.played = start === null ? 0 : sample.currentTime - start;
      report.framesRose = firstFrames !== null && sample.frames > firstFrames;
      if (options.switchLevel >= 0)
        report.switched = state.switchedAfterRequest.includes(options.switchLevel) &&
                          switchShows(state, sample);

      if (report.errors.length > 0) {
        report.reason = 'the player or the video element reported an error';
        return false;
      }
      const reached = options.live ? report.played >= options.target
                                   : sample.currentTime >= options.target;
      const switchDone = options.switchLevel < 0 || report.switched;
      // With --until-ended the goal is the media's end, past the target.
      const endDone = !options.untilEnded || sample.ended;
      report.ended = sample.ended;
      if (reached && report.framesRose && switchDone && endDone) {
        report.reason = 'played';
        if (options.thumbnailTimes.length > 0)
          report.thumbnails = await page.evaluate((times) => window.playerThumbnails(times),
                                                  options.thumbnailTimes);
        return true;
      }
      if (reached && !report.framesRose && sample.currentTime > 0) {
        // Time went on but no frame was decoded: no picture, whatever the
        // clock says.
        report.reason = 'media time reached the target without decoded video frames rising';
        return false;
      }
      if (sample.ended && !(options.untilEnded && reached)) {
        report.reason = 'the media ended before playback reached its goal';
        return false;
      }
      await sleep(250);
    }
  } finally {
    await closeBrowser();
  }
}

async function main() {
  const report = {
    ok: false,
    reason: '',
    player: '',
    playerVersion: '',
    browser: '',
    currentTime: 0,
    startTime: null,
    firstBufferedStart: null,
    firstSourceBufferedStart: {},
    buffered: [],
    played: 0,
    frames: 0,
    droppedFrames: 0,
    framesRose: false,
    ended: false,
    videoSize: '',
    videoSizes: [],
    live: null,
    latency: null,
    id3Samples: [],
    dateRanges: {},
    timedEvents: [],
    metadataCues: [],
    textCues: [],
    thumbnails: [],
    levels: [],
    switches: [],
    switched: null,
    events: [],
    warnings: [],
    errors: [],
    failedRequests: [],
    abortedRequests: [],
    offOriginRequests: [],
    console: [],
  };
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (error) {
    report.reason = `bad arguments: ${error.message}`;
    process.stdout.write(JSON.stringify(report) + '\n');
    return 2;
  }
  report.target = options.target;

  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve('timeout'), options.timeout * 1000);
  });
  let outcome;
  try {
    outcome = await Promise.race([play(options, report), timeout]);
  } catch (error) {
    const why = report.reachable === false ? 'cannot reach the browser' : 'cannot play';
    report.reason = `${why}: ${String(error && error.message || error).slice(0, 400)}`;
    report.errors.push(report.reason);
    process.stdout.write(JSON.stringify(report) + '\n');
    return report.browser ? 1 : 2;
  } finally {
    clearTimeout(timer);
  }
  if (outcome === 'timeout') {
    const missing = [];
    if (!report.framesRose)
      missing.push('decoded video frames did not rise');
    missing.push(options.live ? `played ${report.played.toFixed(2)} s of ${options.target} s`
                              : `media time ${report.currentTime.toFixed(2)} s of ${options.target} s`);
    if (options.switchLevel >= 0 && !report.switched)
      missing.push(`no switch to level ${options.switchLevel}`);
    report.reason = `timed out after ${options.timeout} s: ${missing.join(', ')}`;
    await Promise.race([closeBrowser(), sleep(5000)]);
  }
  report.ok = outcome === true;
  process.stdout.write(JSON.stringify(report) + '\n');
  return report.ok ? 0 : 1;
}

// Exit explicitly: a browser left behind by a timeout must not keep node
// waiting.
main().then((code) => process.exit(code), (error) => {
  process.stdout.write(JSON.stringify({ ok: false, reason: String(error) }) + '\n');
  process.exit(1);
});
