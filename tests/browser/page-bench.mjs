// The page's speed with a 10,000-entry playlist in this machine's Chromium,
// against the stub server (the same page files zentrel-web compiles in):
//   first rows:   from the navigation to the frame that shows the first
//                 titled rows (those around the current entry, read first);
//   whole list:   from the navigation to the frame after the last title
//                 arrived (the page draws each page as it comes);
//   keystroke:    from a key pressed in the search field to the frame that
//                 shows the filtered list (all titles there).
// Each opening twice: from a stub that answers at once, and from one that
// takes TITLE_COST_MS per title, as zentrel-web reading them from the player.
// Run by scripts/bench: node tests/browser/page-bench.mjs [--rounds N]
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { chromiumArguments, chromiumPath } from './browser.mjs';
import { playlistOf, runningState, StubServer } from './stub-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.resolve(here, '../..');
const builtPageDir = process.env.ZENTREL_BUILT_PAGE_DIR ?? path.join(sourceDir, 'build/tools/web/page');
const roundsAt = process.argv.indexOf('--rounds');
const rounds = roundsAt > 0 ? Number(process.argv[roundsAt + 1]) : 15;
const ENTRIES = 10000;
// 3 s for 10,000 titles: what zentrel-web may take to read them.
const TITLE_COST_MS = 0.3;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Stamps, in the page, the frame after the list first shows a titled row,
// and the frame after the loading line went (every title in).
function watchPlaylist() {
  const afterFrame = (resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
  const whenSeen = (ready, options) => new Promise((resolve) => {
    document.addEventListener('DOMContentLoaded', () => {
      const observer = new MutationObserver(() => {
        if (!ready()) return;
        observer.disconnect();
        afterFrame(resolve);
      });
      observer.observe(document.getElementById('playlist-scroller').parentElement, options);
    });
  });
  window.benchFirstRows = whenSeen(() => document.querySelector('#playlist button:not(.pending)'),
    { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  window.benchWholeList = whenSeen(() => {
    const loading = document.getElementById('playlist-loading');
    return document.querySelector('#playlist button') && loading.hidden;
  }, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden', 'class'] });
}

async function main() {
  const stub = new StubServer({ pageDirs: [path.join(sourceDir, 'tools/web/page'), builtPageDir] });
  stub.entries = playlistOf(ENTRIES);
  stub.state = runningState({ playlist: { count: ENTRIES, current: 7000 } });
  await stub.start();
  const browser = await chromium.launch({ executablePath: chromiumPath(), args: chromiumArguments() });
  const figures = { firstRows: [], wholeList: [], pacedFirstRows: [], pacedWholeList: [], keystrokes: [] };
  try {
    for (let round = 0; round < rounds; round++) {
      for (const paced of [false, true]) {
        stub.titleCostMs = paced ? TITLE_COST_MS : 0;
        const context = await browser.newContext({ viewport: { width: 360, height: 740 } });
        const page = await context.newPage();
        await page.addInitScript(watchPlaylist);
        await page.goto(stub.origin);
        const [firstRows, wholeList] = await page.evaluate(() => Promise.all([window.benchFirstRows, window.benchWholeList]));
        figures[paced ? 'pacedFirstRows' : 'firstRows'].push(firstRows);
        figures[paced ? 'pacedWholeList' : 'wholeList'].push(wholeList);
        if (!paced) await typeInSearch(page, figures.keystrokes);
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await stub.stop();
  }
  const row = (name, values) => console.log(
    `${name.padEnd(52)} ${median(values).toFixed(1).padStart(8)} ${Math.max(...values).toFixed(1).padStart(8)}`);
  console.log(`page, ${ENTRIES} playlist entries, ${rounds} rounds (Chromium)           median ms   max ms`);
  row('opening to the first rows, stub at once', figures.firstRows);
  row('opening to the whole list, stub at once', figures.wholeList);
  row(`opening to the first rows, ${TITLE_COST_MS} ms a title`, figures.pacedFirstRows);
  row(`opening to the whole list, ${TITLE_COST_MS} ms a title`, figures.pacedWholeList);
  row('one keystroke in the search field', figures.keystrokes);
}

async function typeInSearch(page, keystrokes) {
  const search = page.locator('#search');
  await search.focus();
  await page.evaluate(() => {
    document.getElementById('search').addEventListener('keydown', (event) => {
      window.benchKey = new Promise((resolve) => {
        const pressed = event.timeStamp;
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - pressed), 0));
      });
    }, { capture: true });
  });
  for (const key of ['h', 'a', 'r', 'Backspace', 'Backspace', 'Backspace']) {
    await search.press(key);
    keystrokes.push(await page.evaluate(() => window.benchKey));
  }
}

await main();
