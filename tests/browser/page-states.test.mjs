// The page in states the real program cannot be put into on demand, against
// the stub server (stub-server.mjs) that serves the page's real files: a
// 10,000-entry playlist, a refused token, a player that does not answer,
// another player taking over; and its colours, measured as drawn.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import { chromium } from 'playwright-core';

import { accessibilityViolations, chromiumArguments, chromiumPath } from './browser.mjs';
import { playlistOf, runningState, StubServer } from './stub-server.mjs';

const WAIT_MS = 20000;
const sourceDir = process.env.ZENTREL_SOURCE_DIR;
const builtPageDir = process.env.ZENTREL_BUILT_PAGE_DIR;
if (!sourceDir || !builtPageDir) throw new Error('ZENTREL_SOURCE_DIR and ZENTREL_BUILT_PAGE_DIR: run through CTest');

let stub;
let browser;
let context;
let page;
let pageErrors;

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

// Opens the page afresh on the stub as it is now.
async function openPage({ colorScheme = 'dark', viewport = { width: 360, height: 740 } } = {}) {
  await context?.close();
  context = await browser.newContext({ viewport, colorScheme, hasTouch: true, isMobile: true });
  page = await context.newPage();
  pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  await page.goto(stub.origin);
}

// axe-core finds nothing wrong with the page as it is now, light or dark.
async function assertAccessible(what) {
  assert.deepEqual(await accessibilityViolations(page), [], what);
}

async function waitLive() {
  await eventually(async () => (await page.locator('#connection').textContent()) === 'Live', 'the page live');
}

// The rows the list has drawn, as [index, title, current].
function drawnRows() {
  return page.locator('#playlist button').evaluateAll((buttons) => buttons.map((button) => [
    Number(button.dataset.index), button.querySelector('.entry-title').textContent,
    button.getAttribute('aria-current') === 'true']));
}

// Whether the current row lies wholly inside the list's view.
function currentRowInView() {
  return page.evaluate(() => {
    const row = document.querySelector('#playlist button[aria-current="true"]');
    if (!row) return false;
    const box = row.getBoundingClientRect();
    const view = document.getElementById('playlist-scroller').getBoundingClientRect();
    return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
  });
}

// Runs in the page: every visible text whose contrast with what lies behind
// it is under WCAG AA, as "text (class): ratio < needed".
const contrastFailures = () => {
  const parse = (color) => {
    const numbers = color.match(/[\d.]+/g).map(Number);
    return { rgb: numbers.slice(0, 3), alpha: numbers.length > 3 ? numbers[3] : 1 };
  };
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((value) => {
      const c = value / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const blend = (top, bottom) => top.rgb.map((value, i) => value * top.alpha + bottom[i] * (1 - top.alpha));
  // The colour behind an element: its own and its ancestors' backgrounds, laid over each other.
  const backgroundOf = (element) => {
    const layers = [];
    for (let at = element; at; at = at.parentElement) {
      const layer = parse(getComputedStyle(at).backgroundColor);
      if (layer.alpha > 0) layers.push(layer);
      if (layer.alpha === 1) break;
    }
    let color = [255, 255, 255];
    for (const layer of layers.reverse()) color = blend(layer, color);
    return color;
  };
  const results = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!node.textContent.trim() || element.closest('[hidden], .visually-hidden, svg')) continue;
    if (element.closest('button:disabled, input:disabled, fieldset:disabled')) continue;
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    const style = getComputedStyle(element);
    const background = backgroundOf(element);
    // A dimmed part (opacity) lets its background through its text too.
    const text = parse(style.color);
    for (let at = element; at; at = at.parentElement) text.alpha *= Number(getComputedStyle(at).opacity);
    const foreground = blend(text, background);
    const [lighter, darker] = [luminance(foreground), luminance(background)].sort((a, b) => b - a);
    const ratio = (lighter + 0.05) / (darker + 0.05);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const needed = large ? 3 : 4.5;
    if (ratio < needed) {
      results.push(`${node.textContent.trim().slice(0, 30)} (${element.className || element.tagName}): ${ratio.toFixed(2)}:1 < ${needed}:1`);
    }
  }
  return results;
};

describe('the page against the stub server', () => {
  before(async () => {
    stub = new StubServer({ pageDirs: [path.join(sourceDir, 'tools/web/page'), builtPageDir] });
    await stub.start();
    browser = await chromium.launch({ executablePath: chromiumPath(), args: chromiumArguments() });
  });

  after(async () => {
    await browser?.close();
    await stub?.stop();
  });

  beforeEach(() => {
    stub.refuse = null;
    stub.token = null;
    stub.pairing = null;
    stub.commandError = null;
    stub.commands = [];
    stub.playlistRequests = [];
    stub.releasePlaylist();
    stub.entries = playlistOf(10000);
    stub.state = runningState({ playlist: { count: 10000, current: 7000 } });
  });

  test('a 10,000-entry playlist: few rows drawn, current in view, search, jump to current', async () => {
    await openPage();
    await waitLive();
    await eventually(async () => (await page.locator('#playlist-count').textContent()) === '(10000)', 'the count');
    // On load the list shows the current entry, and draws only about a view of rows.
    await eventually(currentRowInView, 'entry 7001 in view on load');
    const rows = await drawnRows();
    assert.ok(rows.length > 0 && rows.length < 60, `${rows.length} rows drawn of 10,000`);
    assert.deepEqual(rows.filter(([, , current]) => current).map(([index]) => index), [7000]);
    await assertAccessible('the page playing, its playlist in');

    // A track change while the person has not scrolled: followed.
    stub.setState({ ...stub.state, playlist: { count: 10000, current: 8000 } });
    await eventually(async () => (await currentRowInView())
      && (await drawnRows()).some(([index, , current]) => index === 8000 && current), 'entry 8001 followed');

    // Once the person scrolls the list, a track change leaves it where it is.
    await page.locator('#playlist-scroller').evaluate((scroller) => { scroller.scrollTop = 0; });
    await eventually(async () => (await drawnRows())[0]?.[0] === 0, 'the top of the list');
    stub.setState({ ...stub.state, track: { ...stub.state.track, title: 'Next Title' },
      playlist: { count: 10000, current: 8001 } });
    await eventually(async () => (await page.locator('#track-title').textContent()) === 'Next Title', 'the event');
    assert.equal((await drawnRows())[0][0], 0, 'the list stayed at its top');
    assert.equal(await currentRowInView(), false);

    // The search filters by title as one types; the count says how many match.
    const search = page.getByRole('searchbox', { name: 'Search the playlist by title' });
    await search.pressSequentially('harb');
    await eventually(async () => (await page.locator('#playlist-count').textContent()) === '(1429 of 10000)',
      'the count of matches');
    const matches = await drawnRows();
    assert.ok(matches.length > 0 && matches.every(([index, title]) => index % 7 === 0 && /harbour/.test(title)),
      JSON.stringify(matches.slice(0, 5)));
    await search.fill('Entry 9999 ');
    await eventually(async () => JSON.stringify(await drawnRows()) === JSON.stringify([[9998, 'Entry 9999 field', false]]),
      'one match');
    await search.fill('no such title');
    await page.getByText('No title matches.').waitFor({ timeout: WAIT_MS });
    await assertAccessible('a search without a match');

    // Jump to current: the search that hides it goes, and the current row shows.
    await page.getByRole('button', { name: 'Jump to current' }).click();
    await eventually(currentRowInView, 'entry 8002 in view after the jump');
    assert.equal(await search.inputValue(), '');
    // ... and from then on the list follows the track again.
    stub.setState({ ...stub.state, playlist: { count: 10000, current: 20 } });
    await eventually(async () => (await currentRowInView())
      && (await drawnRows()).some(([index, , current]) => index === 20 && current), 'entry 21 followed');
    assert.deepEqual(pageErrors, []);
  });

  test('a long playlist shows each page as it arrives: the rows in view first, how far it got, a search of what came', async () => {
    stub.holdPlaylist = true;
    await openPage();
    await waitLive();
    // The first page asked for is the rows around the current entry, and only those.
    await eventually(() => stub.playlistRequests.length >= 2, 'a second page asked for');
    const [{ offset, limit }] = stub.playlistRequests;
    assert.ok(offset <= 7000 && 7000 < offset + limit && limit <= 60, JSON.stringify(stub.playlistRequests));
    // Those rows are drawn, titled, while the rest of the playlist is still held.
    await eventually(currentRowInView, 'entry 7001 in view with the first page');
    const rows = await drawnRows();
    assert.deepEqual(rows.find(([, , current]) => current), [7000, 'Entry 7001 harbour', true]);
    const loading = page.locator('#playlist-loading');
    assert.equal(await loading.textContent(), `Loading titles: ${limit} of 10,000 titles`);
    assert.equal(await page.locator('#playlist-count').textContent(), '(10000)');

    // A search looks through what has come and says that more is coming.
    const search = page.getByRole('searchbox', { name: 'Search the playlist by title' });
    await search.fill('harb');
    await eventually(async () => (await loading.textContent()) === `Searched ${limit} of 10,000 titles; more are coming.`,
      'the search of the arrived titles');
    const matches = await drawnRows();
    assert.ok(matches.length > 0 && matches.every(([index]) => index % 7 === 0 && index >= offset && index < offset + limit),
      JSON.stringify(matches));
    await search.fill('Entry 9999');
    await eventually(async () => (await loading.textContent())
      === `No match in the first ${limit} of 10,000 titles; more are coming.`, 'no match yet');
    assert.equal(await page.locator('#playlist-no-match').isHidden(), true, '"No title matches" while titles are coming');
    await assertAccessible('titles still coming');

    // The rest arrives: the match shows, and the loading line goes.
    stub.releasePlaylist();
    await eventually(async () => JSON.stringify(await drawnRows()) === JSON.stringify([[9998, 'Entry 9999 field', false]]),
      'the match from a later page');
    await loading.waitFor({ state: 'hidden', timeout: WAIT_MS });
    await search.fill('');
    await eventually(async () => (await page.locator('#playlist-count').textContent()) === '(10000)', 'the count');
    // Every title asked for once.
    const asked = stub.playlistRequests.reduce((sum, request) => sum + request.limit, 0);
    assert.equal(asked, 10000, JSON.stringify(stub.playlistRequests));
    assert.deepEqual(pageErrors, []);
  });

  test('the keyboard walks the playlist: one tab stop, arrows, Home and End, the focus kept as rows are redrawn', async () => {
    await openPage();
    await waitLive();
    await eventually(async () => (await page.locator('#playlist-loading').isHidden())
      && (await page.locator('#playlist-count').textContent()) === '(10000)', 'the whole playlist');
    // The focused element: a row's entry, whether its focus shows and the row is in view; else the element's id.
    const focused = () => page.evaluate(() => {
      const element = document.activeElement;
      if (!element?.closest('#playlist')) return element?.id || element?.tagName;
      const box = element.getBoundingClientRect();
      const view = document.getElementById('playlist-scroller').getBoundingClientRect();
      return {
        entry: Number(element.dataset.index),
        visible: element.matches(':focus-visible') && getComputedStyle(element).boxShadow !== 'none',
        inView: box.top >= view.top - 1 && box.bottom <= view.bottom + 1,
      };
    });
    // Waits for the frames in which a scroll redraws the rows.
    const redrawn = () => page.evaluate(() => new Promise((resolve) => {
      requestAnimationFrame(() => requestAnimationFrame(resolve));
    }));
    const search = page.getByRole('searchbox', { name: 'Search the playlist by title' });
    await search.focus();
    await page.keyboard.press('Tab');
    await redrawn();
    assert.deepEqual(await focused(), { entry: 7000, visible: true, inView: true }, 'Tab lands on the current entry');
    // key, the entry it focuses; each beyond the view, so rows are replaced on the way.
    const steps = [
      ...Array.from({ length: 30 }, (unused, at) => ['ArrowDown', 7001 + at]),
      ['ArrowUp', 7029], ['Home', 0], ['ArrowUp', 0], ['End', 9999], ['ArrowDown', 9999], ['ArrowUp', 9998],
    ];
    for (const [key, entry] of steps) {
      await page.keyboard.press(key);
      await redrawn();
      assert.deepEqual(await focused(), { entry, visible: true, inView: true }, `${key} to entry ${entry + 1}`);
    }
    const pageDown = await page.keyboard.press('PageUp').then(focused);
    assert.ok(pageDown.entry < 9990 && pageDown.inView, JSON.stringify(pageDown));
    await page.keyboard.press('PageDown');
    assert.equal((await focused()).entry, 9998);
    assert.equal(await page.locator('#playlist button[tabindex="0"]').count(), 1, 'one tab stop in the list');
    await assertAccessible('a row focused');
    // Scrolled away by the wheel, the focused row stays drawn and focused.
    await page.locator('#playlist-scroller').evaluate((scroller) => { scroller.scrollTop = 0; });
    await eventually(async () => (await drawnRows())[0]?.[0] === 0, 'the top of the list');
    assert.equal((await focused()).entry, 9998);
    // Tab leaves the list at once, Shift+Tab comes back to that row, and once more goes to the search.
    await page.keyboard.press('Tab');
    assert.equal(typeof await focused(), 'string', 'Tab left the list');
    await page.keyboard.press('Shift+Tab');
    assert.equal((await focused()).entry, 9998);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'search');
    // In the list the arrows move the focus, not the volume; Enter plays the row.
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await eventually(() => stub.commands.some((command) => command.route === 'POST /api/v1/playlist/9998/play'),
      'entry 9999 played');
    assert.deepEqual(stub.commands.filter((command) => command.route !== 'POST /api/v1/playlist/9998/play'), []);

    // A filtered list: the arrows visit the matches, one after another.
    await search.fill('harb');
    await page.keyboard.press('Tab');
    await redrawn();
    const first = await focused();
    assert.ok(first.entry % 7 === 0 && first.inView && first.visible, JSON.stringify(first));
    for (let step = 1; step <= 25; step++) {
      await page.keyboard.press('ArrowDown');
      await redrawn();
      assert.deepEqual(await focused(), { entry: first.entry + 7 * step, visible: true, inView: true }, `match ${step}`);
    }
    assert.deepEqual(pageErrors, []);
  });

  test('without the token: one prompt, and the controls greyed and out of reach', async () => {
    stub.refuse = 401;
    await openPage();
    const prompt = page.getByRole('heading', { name: 'Open this page with the phone link' });
    await prompt.waitFor({ state: 'visible', timeout: WAIT_MS });
    assert.equal(await page.locator('#main').evaluate((main) => main.inert), true, 'the controls are inert');
    assert.equal(await page.locator('#main').evaluate((main) => getComputedStyle(main).opacity), '0.4');
    assert.equal(await page.locator('#message').isHidden(), true, 'no second message');
    // The header keeps a short word, not the whole explanation.
    assert.equal(await page.locator('#connection').textContent(), 'Needs the phone link');
    await assertAccessible('locked');
    // With the token (here: the stub accepting again) the page comes back by itself.
    stub.refuse = null;
    await eventually(async () => (await page.locator('#connection').textContent()) === 'Live', 'live again', 30000);
    assert.equal(await prompt.isHidden(), true);
    assert.equal(await page.locator('#main').evaluate((main) => main.inert), false);
  });

  test('the computer\'s own tab, opened while phones were off, stays in when they go on', async () => {
    stub.entries = playlistOf(3);
    stub.state = runningState({ playlist: { count: 3, current: 0 } });
    await openPage();
    await waitLive();
    await page.evaluate(() => {
      const locked = document.getElementById('locked');
      window.lockedShown = false;
      new MutationObserver(() => { window.lockedShown ||= !locked.hidden; }).observe(locked, { attributes: true });
    });
    // Phones on: the server comes back on every address and wants the token,
    // which its pairing API gives to this computer alone.
    const token = '0123456789abcdef0123456789abcdef';
    stub.pairing = { phonesOn: true, phoneLinks: [`http://192.168.1.20:8642/?token=${token}`],
      addresses: ['192.168.1.20'], canSwitch: true, message: null };
    stub.token = token;
    for (const stream of stub.streams) stream.destroy();
    // The cookie too: the old stream can still count, and the page still
    // say Live, before the page has noticed the drop and paired.
    await eventually(async () => stub.streams.size === 1
      && (await page.locator('#connection').textContent()) === 'Live'
      && (await context.cookies(stub.origin)).length > 0, 'live again, with the token');
    assert.equal(await page.evaluate(() => window.lockedShown), false, 'the tab never locked');
    const cookies = await context.cookies(stub.origin);
    assert.deepEqual(cookies.map((cookie) => [cookie.name, cookie.value, cookie.httpOnly]),
      [[stub.cookieName(), stub.cookieValue(), true]]);
    await page.getByRole('button', { name: 'Next' }).click();
    await eventually(() => stub.commands.some((command) => command.route === 'POST /api/v1/next'), 'a command taken');
    assert.deepEqual(pageErrors, []);
  });

  test('a player that does not answer, a command it did not take, and another player', async () => {
    stub.entries = playlistOf(3);
    stub.state = runningState({ playlist: { count: 3, current: 0 } });
    await openPage();
    await waitLive();
    const notAnswering = page.getByRole('heading', { name: 'The player is not answering' });
    assert.equal(await notAnswering.isHidden(), true);
    stub.setState({ ...stub.state, player: { ...stub.state.player, responding: false } });
    await notAnswering.waitFor({ state: 'visible', timeout: WAIT_MS });
    await assertAccessible('the player not answering');

    // A command refused with 503 player-not-answering is said, not dropped.
    stub.commandError = { status: 503, code: 'player-not-answering' };
    await page.getByRole('button', { name: 'Next' }).click();
    await eventually(async () => /not answering: that command was not carried out/
      .test(await page.locator('#message').textContent()) && page.locator('#message').isVisible(), 'the refusal');
    await assertAccessible('a refused command said');
    assert.deepEqual(stub.commands.map((command) => command.route), ['POST /api/v1/next']);

    stub.setState({ ...stub.state, player: { ...stub.state.player, responding: true } });
    await notAnswering.waitFor({ state: 'hidden', timeout: WAIT_MS });

    // The followed player exits and another runs: the page says which.
    const following = page.locator('#following');
    assert.equal(await following.isHidden(), true);
    stub.setState({ player: { running: false } });
    await page.getByRole('heading', { name: 'Player not running' }).waitFor({ timeout: WAIT_MS });
    await assertAccessible('no player');
    stub.setState(runningState({
      player: { running: true, pid: 5151, name: 'other', executable: 'C:\\Other Player\\other.exe', maxVolume: 255 },
      playlist: { count: 3, current: 1 },
    }));
    await eventually(async () => (await following.textContent()) === 'Now following other.exe (process 5151)'
      && following.isVisible(), 'the notice of the other player');
    await assertAccessible('another player followed');
    assert.deepEqual(pageErrors, []);
  });

  test('playback, not status, sets the play button when the server gives it', async () => {
    stub.entries = playlistOf(3);
    stub.state = runningState({ status: 'playing', playback: 'paused', playlist: { count: 3, current: 0 } });
    await openPage();
    await waitLive();
    const button = page.locator('#play-pause');
    assert.equal(await button.getAttribute('aria-label'), 'Play');
    await button.click();
    await eventually(() => stub.commands.some((command) => command.route === 'POST /api/v1/play'), 'play sent');
    // The system's media controls hear the same.
    assert.deepEqual(await page.evaluate(() => [navigator.mediaSession.playbackState,
      navigator.mediaSession.metadata?.title]), ['paused', 'Stub Title']);
    stub.setState({ ...stub.state, playback: 'playing' });
    await eventually(async () => (await button.getAttribute('aria-label')) === 'Pause', 'the pause label');
    assert.equal(await page.evaluate(() => navigator.mediaSession.playbackState), 'playing');
  });

  test('mute remembers the level and restores it; the volume reads as a percentage', async () => {
    stub.entries = playlistOf(3);
    stub.state = runningState({ volume: 200, playlist: { count: 3, current: 0 } });
    await openPage();
    await waitLive();
    assert.equal(await page.locator('#volume-text').textContent(), '78%');
    await page.getByRole('button', { name: 'Mute' }).click();
    await eventually(() => stub.commands.some((c) => c.route === 'PUT /api/v1/volume' && c.body.level === 0), 'muted');
    stub.setState({ ...stub.state, volume: 0 });
    await page.getByRole('button', { name: 'Unmute', pressed: true }).click();
    await eventually(() => stub.commands.some((c) => c.route === 'PUT /api/v1/volume' && c.body.level === 200),
      `restored to 200: ${JSON.stringify(stub.commands)}`);
  });

  // Every text the page draws, in both colour schemes, at WCAG AA: 4.5:1, or
  // 3:1 for large text; inactive (disabled) controls are exempt, as WCAG says.
  for (const colorScheme of ['light', 'dark']) {
    test(`every text meets WCAG AA contrast in ${colorScheme} mode`, async () => {
      stub.entries = playlistOf(30);
      stub.state = runningState({ playlist: { count: 30, current: 2 } });
      await openPage({ colorScheme });
      await waitLive();
      await eventually(async () => (await drawnRows()).some(([, , current]) => current), 'the current row');
      // The notices too, which normally show one at a time.
      await page.evaluate(() => {
        for (const id of ['message', 'following', 'not-answering', 'locked', 'playlist-no-match']) {
          const element = document.getElementById(id);
          element.hidden = false;
          if (!element.textContent.trim()) element.textContent = 'Sample text';
        }
      });
      const failures = await page.evaluate(contrastFailures);
      assert.ok(await page.locator('#playlist button[aria-current="true"] .entry-title').count() === 1,
        'the current row was measured');
      assert.deepEqual(failures, []);
      // The player not answering, then not running, as each is drawn.
      for (const [next, drawn] of [[{ ...stub.state, player: { ...stub.state.player, responding: false } }, 'not-answering'],
        [{ player: { running: false } }, 'stopped']]) {
        stub.setState(next);
        await eventually(() => page.locator('#main').evaluate((main, want) => main.dataset.player === want, drawn), drawn);
        assert.deepEqual(await page.evaluate(contrastFailures), [], drawn);
      }

      // The pairing page, with its notice of phones off shown as well.
      stub.pairing = { phonesOn: true, phoneLinks: [`${stub.origin}/?token=0123456789abcdef`],
        addresses: ['192.168.1.20'], canSwitch: true, message: null };
      await page.goto(`${stub.origin}/pair`);
      await page.getByRole('img', { name: 'QR code of the phone link' }).waitFor({ timeout: WAIT_MS });
      await page.evaluate(() => {
        document.getElementById('phones-off').hidden = false;
        document.getElementById('message').hidden = false;
        document.getElementById('message').textContent = 'Sample text';
      });
      assert.deepEqual(await page.evaluate(contrastFailures), []);
    });
  }

  // A finger needs 44 px: every control on a 360 px phone is at least that
  // high and wide, on the page and on the pairing page.
  test('every touch target is at least 44 by 44 px on a 360 px phone', async () => {
    const smallTargets = () => page.evaluate(() => [...document.querySelectorAll(
      'button, a[href], input:not([type="radio"]), .rating label, select, textarea')]
      .filter((element) => element.getClientRects().length > 0)
      .map((element) => [element.id || element.getAttribute('for') || element.textContent.trim().slice(0, 20),
        element.getBoundingClientRect()])
      .filter(([, box]) => box.width < 44 || box.height < 44)
      .map(([name, box]) => `${name}: ${Math.round(box.width)} x ${Math.round(box.height)}`));
    stub.entries = playlistOf(30);
    stub.state = runningState({ playlist: { count: 30, current: 2 } });
    await openPage();
    await waitLive();
    await eventually(async () => (await drawnRows()).length > 0, 'the rows');
    assert.deepEqual(await smallTargets(), []);
    stub.pairing = { phonesOn: true, phoneLinks: [`${stub.origin}/?token=0123456789abcdef`],
      addresses: ['192.168.1.20'], canSwitch: true, message: null };
    await page.goto(`${stub.origin}/pair`);
    await page.getByRole('img', { name: 'QR code of the phone link' }).waitFor({ timeout: WAIT_MS });
    await page.evaluate(() => { document.getElementById('phones-off').hidden = false; });
    assert.deepEqual(await smallTargets(), []);
  });

  test('with the network briefly gone the page still opens from its kept files, and the API is never kept', async () => {
    stub.entries = playlistOf(3);
    stub.state = runningState({ playlist: { count: 3, current: 0 } });
    await openPage();
    await waitLive();
    await eventually(() => page.evaluate(() => navigator.serviceWorker.controller !== null), 'the service worker in control');
    // Every page file kept once, so that the cache holds the full set.
    await eventually(() => page.evaluate(async () => {
      const names = await caches.keys();
      const cache = names.length === 1 ? await caches.open(names[0]) : null;
      return cache && (await cache.keys()).map((request) => new URL(request.url).pathname).sort().join(' ');
    }), 'the kept files');
    const kept = await page.evaluate(async () => {
      const cache = await caches.open((await caches.keys())[0]);
      return (await cache.keys()).map((request) => new URL(request.url).pathname).sort();
    });
    assert.deepEqual(kept, ['/', '/app.css', '/app.js', '/apple-touch-icon.png', '/icon-192.png', '/icon-512.png',
      '/icon.svg', '/manifest.webmanifest']);

    // The server gone: the page opens all the same and says the server is away.
    const port = new URL(stub.origin).port;
    for (const stream of stub.streams) stream.destroy();
    stub.server.closeAllConnections();
    await new Promise((resolve) => stub.server.close(resolve));
    await page.reload();
    await page.getByRole('heading', { name: 'Zentrel Remote' }).waitFor({ timeout: WAIT_MS });
    assert.equal(await page.locator('#play-pause').count(), 1, 'the page drawn from its kept files');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).fontFamily.length > 0), true);
    await eventually(async () => /cannot be reached|reconnecting/i.test(await page.locator('#connection').textContent()),
      'the server said to be away');
    await assertAccessible('the server away');
    const apiWithoutServer = await page.evaluate(() => fetch('/api/v1/state').then((r) => r.status, () => 'failed'));
    assert.equal(apiWithoutServer, 'failed', 'the API is not answered from a copy');

    // Back on the same address: live again without a reload.
    await new Promise((resolve) => stub.server.listen(Number(port), '127.0.0.1', resolve));
    await eventually(async () => (await page.locator('#connection').textContent()) === 'Live', 'live again', 30000);
    assert.deepEqual(pageErrors, []);
  });

  test('the pairing page shows its link and addresses before the QR code\'s library arrives', async () => {
    const link = `${stub.origin}/?token=0123456789abcdef0123456789abcdef`;
    stub.pairing = { phonesOn: true, phoneLinks: [link], addresses: ['192.168.1.20'], canSwitch: true, message: null };
    stub.holdFile('qrcode.js');
    try {
      await openPage({ viewport: { width: 800, height: 1000 } });
      // Not waiting for the load event: a script still coming holds that back.
      await page.goto(`${stub.origin}/pair`, { waitUntil: 'commit' });
      await eventually(async () => (await page.locator('#status').textContent()) === 'Ready to pair.', 'the page drawn');
      assert.equal(await page.getByRole('textbox', { name: 'Phone link' }).inputValue(), link);
      assert.deepEqual(await page.locator('#addresses li').allTextContents(), ['192.168.1.20']);
      stub.releaseFile('qrcode.js');
      await eventually(() => page.locator('#qr path').count(), 'the code drawn once its library came');
    } finally {
      stub.releaseFile('qrcode.js');
    }
    assert.deepEqual(pageErrors, []);
  });

  test('the pairing page: the code of the first link, the link to copy, and phones switched on', async () => {
    const link = `${stub.origin}/?token=0123456789abcdef0123456789abcdef`;
    stub.pairing = {
      phonesOn: false, phoneLinks: [], addresses: ['192.168.1.20', '10.0.0.5'], canSwitch: true, message: null,
      linksWhenOn: [link, 'http://10.0.0.5:8642/?token=0123456789abcdef0123456789abcdef'],
    };
    await context?.close();
    context = await browser.newContext({ viewport: { width: 800, height: 1000 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stub.origin });
    page = await context.newPage();
    await page.goto(`${stub.origin}/pair`);
    await page.getByRole('heading', { name: 'Phones are off' }).waitFor({ timeout: WAIT_MS });
    await assertAccessible('the pairing page, phones off');
    assert.deepEqual(await page.locator('#addresses li').allTextContents(), ['192.168.1.20', '10.0.0.5']);
    await page.getByRole('button', { name: 'Turn phones on' }).click();
    await page.getByRole('heading', { name: 'Scan this with the phone\'s camera' }).waitFor({ timeout: WAIT_MS });
    const sent = stub.commands.find((command) => command.route === 'POST /api/v1/pairing/phones');
    assert.deepEqual([JSON.parse(sent.body), sent.contentType], [{ on: true }, 'application/json']);
    assert.equal(await page.getByRole('textbox', { name: 'Phone link' }).inputValue(), link);
    await page.getByRole('button', { name: 'Copy' }).click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);
    assert.ok(await page.getByRole('img', { name: 'QR code of the phone link' }).isVisible());
    await assertAccessible('the pairing page, phones on');
  });
});
