// Keeps one headless Chromium for the runs of play.mjs that a test
// executable makes, so that each run opens a page of its own in a context
// of its own instead of starting a browser:
//
//   node browser.mjs <endpoint file> [--chromium /usr/bin/chromium]
//
// Once the browser is up its DevTools WebSocket URL and, on the next line,
// Chromium's process id are written to the endpoint file (whole: written
// aside, then renamed). The browser is
// closed, and this process ends, on SIGTERM, when the process that started
// this one is gone (a test executable killed on a timeout leaves no browser
// behind), or when the browser itself ends (it crashed: the test side
// starts a new one). Exit status 2 when the browser cannot be started.

import fs from 'node:fs';
import process from 'node:process';
import { launchChromium } from './chromium.mjs';

const [endpointFile, ...rest] = process.argv.slice(2);
let chromium = '/usr/bin/chromium';
if (rest.length === 2 && rest[0] === '--chromium')
  chromium = rest[1];
else if (rest.length !== 0 || !endpointFile) {
  process.stderr.write('usage: node browser.mjs <endpoint file> [--chromium <path>]\n');
  process.exit(2);
}

const parent = process.ppid;
let browser = null;

async function stop(code) {
  if (browser) {
    const closing = browser;
    browser = null;
    await Promise.race([closing.close().catch(() => {}),
                        new Promise((resolve) => setTimeout(resolve, 5000))]);
    closing.process()?.kill('SIGKILL');
  }
  process.exit(code);
}

process.on('SIGTERM', () => stop(0));
process.on('SIGINT', () => stop(0));

try {
  // A run waits on the browser no longer than its own timeout; each run
  // connects with that timeout itself.
  browser = await launchChromium(chromium, 600 * 1000);
} catch (error) {
  process.stderr.write(`cannot start the browser: ${error && error.message || error}\n`);
  process.exit(2);
}
browser.on('disconnected', () => {
  browser = null;
  process.exit(1);
});
const aside = `${endpointFile}.${process.pid}`;
fs.writeFileSync(aside, `${browser.wsEndpoint()}\n${browser.process()?.pid ?? 0}\n`);
fs.renameSync(aside, endpointFile);
setInterval(() => {
  if (process.ppid !== parent)
    stop(0);
}, 1000);
