// The project's Windows programs as the browser tests run them: under Wine
// through cmake/wine-run when CTest names it, directly on Windows. The paths
// come from CTest (tests/CMakeLists.txt).
import { spawn } from 'node:child_process';
import path from 'node:path';

const binDir = requiredEnvironment('ZENTREL_BIN_DIR');
const wineRun = process.env.ZENTREL_WINE_RUN ?? '';
const winePrefix = process.env.ZENTREL_WINE_PREFIX ?? '';
export const sourceDir = requiredEnvironment('ZENTREL_SOURCE_DIR');
export const outputDir = requiredEnvironment('ZENTREL_OUTPUT_DIR');

function requiredEnvironment(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the browser tests through CTest`);
  return value;
}

function commandLine(program, args) {
  const file = path.join(binDir, program);
  return wineRun ? [wineRun, [winePrefix, file, ...args]] : [file, args];
}

// A program running beside the tests, its stdout kept as lines.
export class Program {
  constructor(program, args) {
    const [command, commandArgs] = commandLine(program, args);
    this.name = program;
    this.lines = [];
    this.errors = '';
    this.waiters = new Set();
    // Its own process group, so that stopping it reaches Wine's processes
    // under the wrapper too.
    this.child = spawn(command, commandArgs, { cwd: sourceDir, detached: true });
    this.exited = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => {
        this.exitCode = code ?? signal;
        this.notify();
        resolve(this.exitCode);
      });
    });
    let partial = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (text) => {
      const parts = (partial + text).split('\n');
      partial = parts.pop();
      this.lines.push(...parts.map((line) => line.replace(/\r$/, '')));
      this.notify();
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (text) => { this.errors += text; });
  }

  get running() {
    return this.exitCode === undefined;
  }

  notify() {
    for (const waiter of this.waiters) waiter();
  }

  // The first line of stdout matching the pattern; waits for it at most
  // timeoutMs and fails with what the program printed.
  waitForLine(pattern, timeoutMs = 60000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const line = this.lines.find((candidate) => pattern.test(candidate));
        if (line !== undefined) return finish(() => resolve(line));
        if (!this.running) {
          return finish(() => reject(new Error(
            `${this.name} ended (${this.exitCode}) before printing ${pattern}:\n${this.output()}`)));
        }
        return undefined;
      };
      const timer = setTimeout(() => finish(() => reject(new Error(
        `${this.name} did not print ${pattern} within ${timeoutMs} ms:\n${this.output()}`))), timeoutMs);
      const finish = (settle) => {
        clearTimeout(timer);
        this.waiters.delete(check);
        settle();
      };
      this.waiters.add(check);
      check();
    });
  }

  output() {
    return [...this.lines, this.errors].join('\n');
  }

  // Interrupts it as Ctrl+C would, then ends it if it does not go.
  async stop(timeoutMs = 10000) {
    if (!this.running) return this.exitCode;
    this.signal('SIGINT');
    const timer = setTimeout(() => this.signal('SIGKILL'), timeoutMs);
    await this.exited;
    clearTimeout(timer);
    return this.exitCode;
  }

  signal(name) {
    try {
      process.kill(-this.child.pid, name);
    } catch {
      // already gone
    }
  }
}

// Runs a program to its end; resolves with its exit code and output.
export async function run(program, args) {
  const child = new Program(program, args);
  const timer = setTimeout(() => child.signal('SIGKILL'), 60000);
  const code = await child.exited;
  clearTimeout(timer);
  return { code, output: child.output() };
}

export { chromiumArguments, chromiumPath } from './browser.mjs';
