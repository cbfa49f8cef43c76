// The browser the tests drive: Debian's Chromium, never one of Playwright's
// own (it cannot download one here, and must not).
import fs from 'node:fs';
import path from 'node:path';

// Debian's chromium from PATH, never a browser of Playwright's own.
export function chromiumPath() {
  for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(folder, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('no chromium on PATH (scripts/setup installs Debian\'s chromium)');
}

export function chromiumArguments() {
  const args = ['--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run'];
  // Chromium's sandbox refuses to run as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return args;
}

// What axe-core finds wrong with the page as it is now, in light and in dark
// mode, as "scheme rule: element"; the page is left in the scheme it had.
export async function accessibilityViolations(page) {
  const { AxeBuilder } = await import('@axe-core/playwright');
  const dark = await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches);
  const found = [];
  for (const colorScheme of dark ? ['light', 'dark'] : ['dark', 'light']) {
    await page.emulateMedia({ colorScheme });
    const { violations } = await new AxeBuilder({ page }).analyze();
    for (const violation of violations) {
      for (const node of violation.nodes) found.push(`${colorScheme} ${violation.id}: ${node.target.join(' ')}`);
    }
  }
  return found;
}
