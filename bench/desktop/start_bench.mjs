// The real program's cold start and memory on the 500-chat account:
//   xvfb-run -a dbus-run-session -- taskset -c 0,1 node bench/desktop/start_bench.mjs BUILD_DIR
// BUILD_DIR is a Release build with ZELVO_BENCH and ZELVO_TEST_HOOKS on.
//
// 1. No PIN (the key in a TPM, swtpm here, PIN protection declined): from
//    starting `zelvo` to the chat list drawn, with the browser profile warmed
//    by one start before; the median of ZELVO_BENCH_RUNS starts (5).
// 2. A PIN at the real costs (no TPM: the Argon2id keeper): from the correct
//    PIN entered on the lock screen to the chat list drawn, against the bare
//    Argon2id runs of the unlock timed in the same run by desktop_bench_root.
// 3. The program process's resident memory (the browser's processes are its
//    children and are not counted) once the chat list is drawn, and after
//    every chat was opened, so all 50,000 lines were loaded.
// The page is read through the test hooks' DevTools port; a poll of 100 ms
// on the port file adds up to that much to each start.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const build = resolve(process.argv[2] || 'build/rel');
process.env.ZELVO_RELAY_BIN = join(build, 'tools/relay/zelvo-relay');
process.env.ZELVO_PKI_BIN = join(build, 'tools/relay/zelvo-test-pki');
process.env.ZELVO_PROGRAM = join(build, 'src/app/zelvo');
const seedTool = join(build, 'bench/desktop/desktop_bench_root');
const runs = Number(process.env.ZELVO_BENCH_RUNS || 5);
const PIN = '2580147963';

const { chromium, exited, readText, startKeyring, startProgram, startRelay, until } = await import(
  '../../tests/app/program_kit.mjs'
);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rssKiB = (pid, field) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`))[1]);

async function freePortPair() {
  for (;;) {
    const port = await new Promise((ok) => {
      const s = createServer().listen(0, '127.0.0.1', () => {
        const p = s.address().port;
        s.close(() => ok(p));
      });
    });
    const next = await new Promise((ok) => {
      const s = createServer().once('error', () => ok(false)).listen(port + 1, '127.0.0.1', () => s.close(() => ok(true)));
    });
    if (next) return port;
  }
}

// The program's page once its DevTools port is up.
async function pageOf(root) {
  const port = await until(() => readText(join(root, 'devtools-port.txt')), 'the DevTools port file', 120000);
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await until(
    () => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith('https://zelvo.invalid/web/')),
    'the program page',
    120000,
  );
  return { browser, page };
}

const CHAT_ROW = '[data-key=chat-list] [data-key]';

// Programs still running, ended if the run fails half-way.
const running = new Set();
function launch(root, port, dir, env) {
  const program = startProgram(root, port, dir, env);
  running.add(program);
  program.once('exit', () => running.delete(program));
  return program;
}

async function stop(program, browser) {
  if (browser) await browser.close().catch(() => {});
  program.kill('SIGTERM');
  const code = await exited(program);
  if (code !== 0) throw new Error(`the program ended with ${code}`);
}

// One start to the chat list (no PIN); its time, and the program itself.
async function startToHome(root, port, dir, env) {
  rmSync(join(root, 'devtools-port.txt'), { force: true });
  const t0 = performance.now();
  const program = launch(root, port, dir, env);
  const { browser, page } = await pageOf(root);
  await page.waitForSelector(CHAT_ROW, { timeout: 120000 });
  return { ms: performance.now() - t0, program, browser, page };
}

async function main() {
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-start-bench-'));
  const keyring = await startKeyring(dir);
  const { relay, port } = await startRelay(dir);
  const tpmPort = await freePortPair();
  mkdirSync(join(dir, 'tpm'));
  const swtpm = spawn('swtpm', ['socket', '--tpm2', '--server', `type=tcp,bindaddr=127.0.0.1,port=${tpmPort}`, '--ctrl',
    `type=tcp,bindaddr=127.0.0.1,port=${tpmPort + 1}`, '--tpmstate', `dir=${join(dir, 'tpm')}`, '--flags', 'not-need-init,startup-clear'],
  { stdio: 'ignore' });
  const out = {};
  try {
    // 1 and 3: no PIN, the key in the TPM.
    const tpm = `swtpm:host=127.0.0.1,port=${tpmPort}`;
    const root = join(dir, 'desk');
    await until(() => {
      try {
        execFileSync(seedTool, [root, tpm], { stdio: ['ignore', 'ignore', 'pipe'] });
        return true;
      } catch (e) {
        rmSync(root, { recursive: true, force: true });
        return false;
      }
    }, 'the data root written (swtpm answering)', 60000);
    const env = { ZELVO_TEST_TPM: tpm };
    const warm = await startToHome(root, port, dir, env);
    await stop(warm.program, warm.browser);
    const starts = [];
    for (let i = 0; i < runs; ++i) {
      const r = await startToHome(root, port, dir, env);
      starts.push(r.ms);
      if (i < runs - 1) {
        await stop(r.program, r.browser);
        continue;
      }
      // The last start stays up for the memory figures.
      const rows = await r.page.$$eval(CHAT_ROW, (els) => els.length);
      out.home_rows = rows;
      out.rss_home_mb = rssKiB(r.program.pid, 'VmRSS') / 1024;
      // Every chat opened in turn, so its lines are loaded.
      const ids = await r.page.$$eval(CHAT_ROW, (els) => els.map((e) => e.dataset.key));
      let opened = 0;
      for (const id of ids) {
        // A row the list redrew away meanwhile is not counted.
        if (await r.page.click(`[data-key=chat-list] [data-key="${id}"]`, { timeout: 5000 }).then(() => true, () => false)) {
          opened += 1;
        }
      }
      await new Promise((ok) => setTimeout(ok, 1000));
      out.chats_opened = opened;
      out.rss_loaded_mb = rssKiB(r.program.pid, 'VmRSS') / 1024;
      out.rss_peak_mb = rssKiB(r.program.pid, 'VmHWM') / 1024;
      await stop(r.program, r.browser);
    }
    out.start_ms = starts.map((x) => Math.round(x));
    out.start_median_ms = Math.round(median(starts));

    // 2: a PIN at the real costs, no TPM.
    const pinRoot = join(dir, 'desk-pin');
    const seeded = execFileSync(seedTool, [pinRoot, 'none', PIN], { stdio: ['ignore', 'pipe', 'inherit'] }).toString();
    const bare = JSON.parse(seeded.trim().split('\n').pop());
    Object.assign(out, bare);
    out.bare_ms = Math.round(bare.duress_hash_ms + bare.keeper_hash_ms);
    out.pin_limit_ms = out.bare_ms + 1000;
    const unlocks = [];
    for (let i = 0; i < runs + 1; ++i) {
      rmSync(join(pinRoot, 'devtools-port.txt'), { force: true });
      const program = launch(pinRoot, port, dir, { ZELVO_TEST_TPM: 'none' });
      const { browser, page } = await pageOf(pinRoot);
      await page.waitForSelector('[data-key=lock-pin]', { timeout: 120000 });
      await page.fill('[data-key=lock-pin]', PIN);
      const t0 = performance.now();
      await page.click('[data-act=unlock]');
      await page.waitForSelector(CHAT_ROW, { timeout: 120000 });
      // The first start warms the profile.
      if (i > 0) unlocks.push(performance.now() - t0);
      await stop(program, browser);
    }
    out.pin_to_home_ms = unlocks.map((x) => Math.round(x));
    out.pin_to_home_median_ms = Math.round(median(unlocks));
  } finally {
    for (const p of running) {
      p.kill('SIGKILL');
      await exited(p);
    }
    for (const p of [swtpm, relay, keyring]) p.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  }
  console.log(JSON.stringify(out, null, 1));
}

await main();
