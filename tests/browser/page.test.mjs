// zentrel-web's page in a real browser (headless Chromium, phone-sized, with
// touch), against zentrel-web and the stand-in player with the real plug-in
// and the sample playlist. The cases run in order on one page, as a person
// would use it: what a case leaves playing is where the next one starts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { chromium } from 'playwright-core';

import {
  chromiumArguments, chromiumPath, outputDir, Program, run, sourceDir,
} from './programs.mjs';

const SCREENSHOT = path.join(outputDir, 'zentrel-web-360x740.png');
// Generous: a fresh Wine prefix or a loaded machine is slow. Each wait ends
// as soon as its condition holds.
const WAIT_MS = 20000;

function samplePicture(relative) {
  return fs.readFileSync(path.join(sourceDir, 'samples', 'music', relative));
}

let player;
let server;
let browser;
let page;
let address;
const consoleErrors = [];
// Every picture the page received, in order.
const pictures = [];

// Resolves once fn returns something truthy; fails with its last result.
async function eventually(fn, what, timeoutMs = WAIT_MS) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > deadline) assert.fail(`${what}: still ${JSON.stringify(last)} after ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function shownTitle() {
  return page.locator('#track-title').textContent();
}

function playerReceived(pattern) {
  return player.lines.some((line) => pattern.test(line));
}

describe('zentrel-web page', () => {
  before(async () => {
    fs.mkdirSync(outputDir, { recursive: true });
    player = new Program('standin-player.exe', ['--playlist', 'samples/playlist.m3u', '--play', '--log']);
    await player.waitForLine(/^ready$/);

    // Port 0: the program picks a free one and prints it.
    server = new Program('zentrel-web.exe', ['--listen', '127.0.0.1:0']);
    address = (await server.waitForLine(/^listening on http:\/\//)).slice('listening on '.length);

    browser = await chromium.launch({ executablePath: chromiumPath(), args: chromiumArguments() });
    const context = await browser.newContext({
      viewport: { width: 360, height: 740 }, hasTouch: true, isMobile: true, deviceScaleFactor: 1,
    });
    page = await context.newPage();
    page.on('console', (message) => {
      if (message.type() === 'error') consoleErrors.push(message.text());
    });
    page.on('pageerror', (error) => consoleErrors.push(String(error)));
    page.on('response', async (response) => {
      if (new URL(response.url()).pathname === '/api/v1/art' && response.status() === 200
          && response.request().method() === 'GET') {
        pictures.push(await response.body().catch(() => Buffer.alloc(0)));
      }
    });
    await page.goto(address);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (player?.running) {
      await run('remotectl.exe', ['exit-player']);
      await player.stop();
    }
  });

  afterEach(() => {
    assert.deepEqual(consoleErrors, [], 'the page logged errors');
  });

  test('shows the current title and picture', async () => {
    await eventually(async () => (await shownTitle()) === 'Harbour Lights', 'the title');
    assert.equal(await page.locator('#track-artist').textContent(), 'The Lantern Quartet');
    await page.locator('#art').waitFor({ state: 'visible', timeout: WAIT_MS });
    assert.ok(await page.locator('#art').evaluate((image) => image.naturalWidth > 0), 'the picture is drawn');
    // The album's own picture, not the folder's.
    await eventually(() => pictures.at(-1)?.equals(samplePicture('lantern-quartet/Blue Hours.jpg')),
      'the picture of entry 0');
  });

  test('Next changes the title without a reload', async () => {
    await page.evaluate(() => { window.sameDocument = true; });
    const started = Date.now();
    await page.getByRole('button', { name: 'Next' }).click();
    await eventually(async () => (await shownTitle()) === 'Slow Tide', 'the title after Next');
    console.log(`# the title changed ${Date.now() - started} ms after the click`);
    assert.equal(await page.evaluate(() => window.sameDocument), true, 'the page was not reloaded');
    assert.ok(playerReceived(/^sent command 40048\b/), 'the player received next');
  });

  test('the volume slider sets the player\'s volume', async () => {
    const slider = page.getByRole('slider', { name: 'Volume' });
    await slider.fill('100');
    await eventually(() => playerReceived(/^sent request 122\(100\)/), 'the player received volume 100');
    // Keyboard: one step down from there.
    await slider.press('ArrowLeft');
    await eventually(() => playerReceived(/^sent request 122\(99\)/), 'the player received volume 99');
  });

  test('tapping an entry plays it', async () => {
    const entry = page.getByRole('button', { name: /Copper Weather/ });
    await entry.tap();
    await eventually(() => playerReceived(/^sent request 121\(2\)/), 'the player received entry 2');
    await eventually(async () => (await shownTitle()) === 'Copper Weather', 'the title of entry 2');
    await eventually(async () => (await entry.getAttribute('aria-current')) === 'true', 'entry 2 marked');
    assert.equal(await page.locator('#playlist [aria-current]').count(), 1, 'one entry marked');
    await eventually(() => pictures.at(-1)?.equals(samplePicture('juniper-static/folder.jpg')),
      'the picture of entry 2');
    await page.locator('#art').waitFor({ state: 'visible', timeout: WAIT_MS });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: SCREENSHOT });
  });

  test('the player exiting shows "not running"', async () => {
    const result = await run('remotectl.exe', ['exit-player']);
    assert.equal(result.code, 0, result.output);
    await player.exited;
    await page.getByRole('heading', { name: 'Player not running' })
      .waitFor({ state: 'visible', timeout: WAIT_MS });
    assert.equal(await shownTitle(), 'Nothing playing');
    assert.ok(await page.getByRole('button', { name: 'Next' }).isDisabled(), 'the controls are off');
  });
});
