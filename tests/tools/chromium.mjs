// Starts headless Chromium as the player runs need it: autoplay without a
// gesture, sound off, no sandbox as root (Chromium refuses to run as root
// with one). Used by play.mjs when it runs alone and by browser.mjs, which
// keeps one browser for a whole test executable.

import puppeteer from 'puppeteer-core';
import process from 'node:process';

export function launchChromium(executablePath, protocolTimeoutMs) {
  const args = ['--autoplay-policy=no-user-gesture-required', '--mute-audio',
                '--disable-dev-shm-usage', '--no-first-run', '--disable-extensions'];
  if (typeof process.getuid === 'function' && process.getuid() === 0)
    args.push('--no-sandbox');
  return puppeteer.launch({
    executablePath,
    headless: true,
    args,
    protocolTimeout: protocolTimeoutMs,
  });
}
