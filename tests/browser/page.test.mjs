// zentrel-web's page in a real browser (headless Chromium, phone-sized, with
// touch), against zentrel-web and the stand-in player with the real plug-in
// and the sample playlist. The cases run in order on one page, as a person
// would use it: what a case leaves playing is where the next one starts.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { chromium } from 'playwright-core';

import {
  chromiumArguments, chromiumPath, outputDir, Program, run, sourceDir,
} from './programs.mjs';
import { accessibilityViolations } from './browser.mjs';
import { StubServer } from './stub-server.mjs';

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

function playerReceived(pattern, since = 0) {
  return player.lines.slice(since).some((line) => pattern.test(line));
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
    assert.deepEqual(await accessibilityViolations(page), [], 'axe-core, playing');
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

  test('the keyboard drives the player', async () => {
    await page.evaluate(() => document.activeElement?.blur());
    // key, what the player must receive, and the state to wait for before
    // the next key (a command's effect arrives as an event).
    const playButton = page.locator('#play-pause');
    const cases = [
      [' ', /^sent command 40046\b/, async () => (await playButton.getAttribute('aria-label')) === 'Play'],
      // A paused track resumes by the play or the pause button (the plug-in's choice).
      [' ', /^sent command 4004[56]\b/, async () => (await playButton.getAttribute('aria-label')) === 'Pause'],
      ['ArrowRight', /^sent request 106\(\d+\)/, null],
      ['ArrowLeft', /^sent request 106\(\d+\)/, null],
      ['ArrowUp', /^sent request 122\(\d+\)/, null],
      ['ArrowDown', /^sent request 122\(\d+\)/, null],
      ['n', /^sent command 40048\b/, async () => (await shownTitle()) !== 'Copper Weather'],
      ['p', /^sent command 40044\b/, async () => (await shownTitle()) === 'Copper Weather'],
    ];
    for (const [key, expected, settled] of cases) {
      const mark = player.lines.length;
      await page.keyboard.press(key);
      await eventually(() => playerReceived(expected, mark), `${JSON.stringify(key)} reached the player as ${expected}`);
      if (settled) await eventually(settled, `the state after ${JSON.stringify(key)}`);
    }
    // The keys are announced on the controls they stand for.
    assert.deepEqual(await page.locator('[aria-keyshortcuts]').evaluateAll((elements) => elements
      .map((element) => `${element.id}=${element.getAttribute('aria-keyshortcuts')}`)), [
      'seek=ArrowLeft ArrowRight', 'previous=P', 'play-pause=Space', 'next=N', 'mute=M',
      'volume=ArrowUp ArrowDown']);
    // In the search field letters are letters.
    const mark = player.lines.length;
    await page.getByRole('searchbox').fill('');
    await page.getByRole('searchbox').pressSequentially('np');
    assert.equal(await page.getByRole('searchbox').inputValue(), 'np');
    await page.getByRole('searchbox').fill('');
    assert.ok(!playerReceived(/^sent command 4004[48]\b/, mark), 'no next or previous from typing');
  });

  test('installable: the manifest, its icons, the apple-touch-icon and the service worker', async () => {
    const manifestPath = await page.locator('link[rel="manifest"]').getAttribute('href');
    const manifestResponse = await page.request.get(new URL(manifestPath, address).href);
    assert.equal(manifestResponse.headers()['content-type'], 'application/manifest+json');
    const manifest = await manifestResponse.json();
    assert.equal(manifest.display, 'standalone');
    assert.ok(manifest.name && manifest.short_name && manifest.theme_color && manifest.background_color);
    const icons = [...manifest.icons.filter((icon) => icon.type === 'image/png'),
      { src: await page.locator('link[rel="apple-touch-icon"]').getAttribute('href'), sizes: '180x180' }];
    assert.deepEqual(icons.map((icon) => icon.sizes), ['192x192', '512x512', '180x180']);
    for (const icon of icons) {
      const response = await page.request.get(new URL(icon.src, address).href);
      assert.equal(response.headers()['content-type'], 'image/png', icon.src);
      const png = await response.body();
      // The PNG's own header says its size: width and height at bytes 16 and 20.
      const [width, height] = [png.readUInt32BE(16), png.readUInt32BE(20)];
      assert.equal(`${width}x${height}`, icon.sizes, icon.src);
    }
    // Chromium's own verdict, the one behind its install prompt; it installs
    // nothing from a private window, so this asks a profile of its own.
    const profile = fs.mkdtempSync(path.join(outputDir, 'profile-'));
    const installContext = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath(), args: chromiumArguments(), viewport: { width: 360, height: 740 },
    });
    try {
      const installPage = installContext.pages()[0] ?? await installContext.newPage();
      await installPage.goto(address);
      await eventually(() => installPage.evaluate(async () => {
        const registration = await navigator.serviceWorker.getRegistration();
        return registration?.active?.state === 'activated' && navigator.serviceWorker.controller !== null;
      }), 'the service worker active and in control');
      const cdp = await installContext.newCDPSession(installPage);
      const { errors } = await cdp.send('Page.getAppManifest');
      assert.deepEqual(errors, []);
      const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
      assert.deepEqual(installabilityErrors, []);
    } finally {
      await installContext.close();
      fs.rmSync(profile, { recursive: true, force: true });
    }
  });

  test('the pairing page\'s code decodes to the phone link, which logs a fresh browser in', async () => {
    // A second zentrel-web that needs the token, as phones use it; its printed
    // phone link is what the pairing page must show.
    const phoneServer = new Program('zentrel-web.exe', ['--listen', '0.0.0.0:0']);
    const stub = new StubServer({ pageDirs: [path.join(sourceDir, 'tools/web/page'), process.env.ZENTREL_BUILT_PAGE_DIR] });
    try {
      const printed = await phoneServer.waitForLine(/^phone link: http:\/\//);
      const link = printed.slice('phone link: '.length).trim();
      const linkUrl = new URL(link);
      stub.pairing = { phonesOn: true, phoneLinks: [link], addresses: [linkUrl.hostname], canSwitch: true, message: null };
      await stub.start();
      const pairContext = await browser.newContext({ viewport: { width: 800, height: 1000 } });
      const pairPage = await pairContext.newPage();
      await pairPage.goto(`${stub.origin}/pair`);
      const code = pairPage.getByRole('img', { name: 'QR code of the phone link' });
      await code.waitFor({ state: 'visible', timeout: WAIT_MS });
      const shot = path.join(outputDir, 'pair-qr.png');
      await code.screenshot({ path: shot });
      await pairContext.close();
      const decoded = execFileSync('zbarimg', ['--quiet', '--raw', shot], { encoding: 'utf8' }).trim();
      assert.equal(decoded, link);

      // Without the link's cookie the page says what to do.
      const phone = await browser.newContext({ viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true });
      const phonePage = await phone.newPage();
      await phonePage.goto(linkUrl.origin);
      await phonePage.getByRole('heading', { name: 'Open this page with the phone link' })
        .waitFor({ state: 'visible', timeout: WAIT_MS });
      assert.deepEqual(await accessibilityViolations(phonePage), [], 'axe-core, locked');
      // A wrong or old link: the same prompt, which says so, and the token gone from the address bar.
      await phonePage.goto(`${linkUrl.origin}/?token=0123456789abcdef0123456789abcdef`);
      await phonePage.getByRole('heading', { name: 'Open this page with the phone link' })
        .waitFor({ state: 'visible', timeout: WAIT_MS });
      assert.match(await phonePage.locator('#locked-reason').textContent(), /^This phone link is not the server's/);
      assert.equal(phonePage.url(), `${linkUrl.origin}/`);
      // The decoded link: the cookie, the page, live, the token gone from the address bar.
      await phonePage.goto(decoded);
      assert.equal(phonePage.url(), `${linkUrl.origin}/`);
      await eventually(async () => (await phonePage.locator('#connection').textContent()) === 'Live', 'the phone live');
      await eventually(async () => (await phonePage.locator('#track-title').textContent()) === (await shownTitle()),
        'the phone shows the playing title');
      assert.equal(await phonePage.locator('#locked').isHidden(), true);
      await phone.close();

      // On this computer itself no link is needed: refused, the page takes it
      // from the pairing API, which answers this computer alone.
      const local = await browser.newContext({ viewport: { width: 360, height: 740 } });
      const localPage = await local.newPage();
      await localPage.goto(`http://127.0.0.1:${linkUrl.port}/`);
      await eventually(async () => (await localPage.locator('#connection').textContent()) === 'Live', 'this computer live');
      assert.equal(await localPage.locator('#locked').isHidden(), true);
      assert.deepEqual((await local.cookies()).map((cookie) => cookie.name), [`zentrel_token_${linkUrl.port}`]);
      await local.close();
    } finally {
      await stub.stop().catch(() => {});
      await phoneServer.stop();
    }
  });

  test('the player exiting shows "not running"', async () => {
    const result = await run('remotectl.exe', ['exit-player']);
    assert.equal(result.code, 0, result.output);
    await player.exited;
    await page.getByRole('heading', { name: 'Player not running' })
      .waitFor({ state: 'visible', timeout: WAIT_MS });
    assert.equal(await shownTitle(), 'Nothing playing');
    assert.ok(await page.getByRole('button', { name: 'Next' }).isDisabled(), 'the controls are off');
    assert.deepEqual(await accessibilityViolations(page), [], 'axe-core, no player');
  });
});
