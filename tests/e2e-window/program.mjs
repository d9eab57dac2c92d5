// The desktop program of a test-hooks build as a process of the run: its own
// data root, the run's relay and test root, the DevTools port its hooks
// open, and playwright-core connected to the browser the program started.
import { mkdirSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { tracePage } from './pagelog.mjs';
import { exited, need, readText, until } from './world.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

export const PAGE_ORIGIN = 'https://zelvo.invalid/web/';

export class Program {
  constructor(world, name) {
    this.world = world;
    this.name = name;
    this.root = join(world.dir, `desk-${name}`);
    this.starts = 0;
  }

  // Starts the program and connects to its page.
  async start() {
    rmSync(join(this.root, 'devtools-port.txt'), { force: true });
    rmSync(join(this.root, 'dev-link.txt'), { force: true });
    this.starts += 1;
    const run = `program-${this.name}-${this.starts}`;
    this.child = this.world.start(run, need('ZELVO_PROGRAM'), [], {
      stamped: true,
      env: {
        ...process.env,
        LANGUAGE: 'en',
        LANG: 'C.UTF-8',
        XDG_SESSION_ID: 'c1',
        ZELVO_ROOT: this.root,
        ZELVO_TEST_DEVTOOLS: '1',
        ZELVO_TEST_LOG: '1',
        ZELVO_TEST_FAKE_MEDIA: '1',
        ZELVO_RELAY: this.world.base,
        ZELVO_RELAY_ROOT: this.world.root,
      },
    });
    const early = exited(this.child).then((code) => {
      throw new Error(`program ${this.name} ended (${code}) while starting`);
    });
    const port = await Promise.race([
      until(() => readText(join(this.root, 'devtools-port.txt')), `program ${this.name}'s DevTools port`, 60000),
      early,
    ]);
    this.browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    this.page = await until(
      () => this.browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(PAGE_ORIGIN)),
      `program ${this.name}'s page`, 60000,
    );
    // Beside the process logs, not among them: the page's own words are no
    // log the program keeps, and stay out of the search for leaks.
    const pages = join(dirname(this.world.logs), 'page-logs');
    mkdirSync(pages, { recursive: true });
    await tracePage(this.page, join(pages, `${run}.log`));
    early.catch(() => {});
    return this.page;
  }

  // The processes the program started (its browser), by their IDs.
  children() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return [];
    const pid = this.child.pid;
    const out = [];
    try {
      for (const task of readdirSync(`/proc/${pid}/task`)) {
        out.push(...readText(`/proc/${pid}/task/${task}/children`).split(/\s+/).filter(Boolean).map(Number));
      }
    } catch {
      // it ended meanwhile
    }
    return out;
  }

  // Stops the program by its process ID, then whatever it started that
  // outlived it (a browser left behind by a program that had to be killed).
  async stop() {
    await this.disconnect();
    if (!this.child) return;
    const browsers = this.children();
    await this.world.stop(this.child);
    for (const pid of browsers) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
  }

  async disconnect() {
    if (this.browser) await this.browser.close().catch(() => {});
    this.browser = undefined;
  }
}
