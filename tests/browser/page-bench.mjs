// The page's speed with a 10,000-entry playlist in this machine's Chromium,
// against the stub server (the same page files zentrel-web compiles in):
//   first render: from the last playlist page's arrival to the frame that
//                 shows the list (the page parses, filters and draws it);
//   opening:      from the navigation to that frame (with the ten playlist
//                 pages read from the local stub);
//   keystroke:    from a key pressed in the search field to the frame that
//                 shows the filtered list.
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

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Stamps, in the page, the moment the list first holds rows and the frame
// after it, so the figure covers drawing, not only the script.
function watchFirstRows() {
  window.benchFirstRows = new Promise((resolve) => {
    const start = () => {
      const list = document.getElementById('playlist');
      new MutationObserver((changes, observer) => {
        if (!list.querySelector('button')) return;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => {
          const pages = performance.getEntriesByType('resource')
            .filter((entry) => new URL(entry.name).pathname === '/api/v1/playlist');
          const shown = performance.now();
          resolve({ render: shown - Math.max(...pages.map((entry) => entry.responseEnd)), load: shown });
        }, 0));
      }).observe(list, { childList: true });
    };
    document.addEventListener('DOMContentLoaded', start);
  });
}

async function main() {
  const stub = new StubServer({ pageDirs: [path.join(sourceDir, 'tools/web/page'), builtPageDir] });
  stub.entries = playlistOf(ENTRIES);
  stub.state = runningState({ playlist: { count: ENTRIES, current: 7000 } });
  await stub.start();
  const browser = await chromium.launch({ executablePath: chromiumPath(), args: chromiumArguments() });
  const renders = [];
  const loads = [];
  const keystrokes = [];
  try {
    for (let round = 0; round < rounds; round++) {
      const context = await browser.newContext({ viewport: { width: 360, height: 740 } });
      const page = await context.newPage();
      await page.addInitScript(watchFirstRows);
      await page.goto(stub.origin);
      const first = await page.evaluate(() => window.benchFirstRows);
      renders.push(first.render);
      loads.push(first.load);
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
      await context.close();
    }
  } finally {
    await browser.close();
    await stub.stop();
  }
  const row = (name, values) => console.log(
    `${name.padEnd(44)} ${median(values).toFixed(1).padStart(8)} ${Math.max(...values).toFixed(1).padStart(8)}`);
  console.log(`page, ${ENTRIES} playlist entries, ${rounds} rounds (Chromium)   median ms   max ms`);
  row('first render of the playlist', renders);
  row('opening the page to the list shown', loads);
  row('one keystroke in the search field', keystrokes);
}

await main();
