// Where a benchmark's processor time goes: the CPU seconds of this process
// and all its descendants, summed by kind (chromium's renderers, its GPU
// process, its other utilities, the browser process, turnserver, devhost,
// tools/sfu, and this node process, the driver),
// read from /proc between two snapshots.
import fs from 'node:fs';

const TICKS = 100; // USER_HZ on Linux

function read(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null; // the process ended meanwhile
  }
}

// The kind of process `pid` from its program and arguments (chromium's
// children rewrite their command line into one string).
function kindOf(pid) {
  const cmd = read(`/proc/${pid}/cmdline`);
  if (cmd === null) return null;
  let exe;
  try {
    exe = fs.readlinkSync(`/proc/${pid}/exe`).split('/').at(-1);
  } catch {
    return null;
  }
  if (pid === process.pid) return 'node (the driver)';
  if (exe === 'node' && cmd.includes('sfu/server.mjs')) return 'tools/sfu';
  if (exe.includes('chrom')) {
    const type = /--type=(\S+)/.exec(cmd)?.[1];
    if (!type) return 'chromium browser';
    if (type !== 'utility') return `chromium ${type}`;
    const sub = /--utility-sub-type=(\S+)/.exec(cmd)?.[1] ?? '';
    return `chromium utility ${sub.split('.')[0]}`;
  }
  return exe;
}

// pid → {ppid, ticks (user + system)} for every process now.
function table() {
  const out = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = read(`/proc/${name}/stat`);
    if (stat === null) continue;
    // The command may hold spaces and parentheses: fields follow the last ")".
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    out.set(Number(name), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
  }
  return out;
}

function descendants(all, root) {
  const kids = new Map();
  for (const [pid, p] of all) {
    if (!kids.has(p.ppid)) kids.set(p.ppid, []);
    kids.get(p.ppid).push(pid);
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) out.push(...(kids.get(out[i]) ?? []));
  return out;
}

// Ticks of each thread of `pid` by thread name ("pid/tid" → {name, ticks}).
function threads(pid, into) {
  let tids;
  try {
    tids = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return;
  }
  for (const tid of tids) {
    const stat = read(`/proc/${pid}/task/${tid}/stat`);
    if (stat === null) continue;
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    into.set(`${pid}/${tid}`, { name, ticks: Number(f[11]) + Number(f[12]) });
  }
}

// A snapshot: pid → {kind, ticks} of this process tree, and the threads
// of the processes of `threadsOf` kinds.
export function cpuSnapshot(threadsOf = ['chromium renderer']) {
  const all = table();
  const snap = new Map();
  snap.threads = new Map();
  for (const pid of descendants(all, process.pid)) {
    const kind = kindOf(pid);
    if (!kind) continue;
    snap.set(pid, { kind, ticks: all.get(pid).ticks });
    if (threadsOf.includes(kind)) threads(pid, snap.threads);
  }
  return snap;
}

// CPU seconds per thread name between two snapshots, busiest first (the
// numbered names of a pool, "ThreadPoolForeg" and the like, count as one).
export function threadsBetween(a, b) {
  const by = new Map();
  for (const [id, t] of b.threads) {
    const used = (t.ticks - (a.threads.get(id)?.ticks ?? 0)) / TICKS;
    by.set(t.name, (by.get(t.name) ?? 0) + used);
  }
  return [...by].sort((x, y) => y[1] - x[1]);
}

// CPU seconds per kind between two snapshots, and how many processes of
// each kind; processes born between them count from zero.
export function cpuBetween(a, b) {
  const by = new Map();
  for (const [pid, p] of b) {
    const used = (p.ticks - (a.get(pid)?.ticks ?? 0)) / TICKS;
    const s = by.get(p.kind) ?? { secs: 0, n: 0 };
    s.secs += used;
    s.n++;
    by.set(p.kind, s);
  }
  return [...by].sort((x, y) => y[1].secs - x[1].secs);
}

// The share of `wallSecs` each process's thread named `name` ran, for
// every process of the later snapshot that has one (by pid).
export function threadShares(a, b, name, wallSecs) {
  const by = new Map();
  for (const [id, t] of b.threads) {
    if (t.name !== name) continue;
    const pid = id.split('/')[0];
    const used = (t.ticks - (a.threads.get(id)?.ticks ?? 0)) / TICKS;
    by.set(pid, (by.get(pid) ?? 0) + used / wallSecs);
  }
  return [...by.values()];
}

// One line per kind: cores busy over `wallSecs` (1.00 = one core), the
// number of processes; then the renderers' busiest threads.
export function cpuReport(a, b, wallSecs) {
  const rows = cpuBetween(a, b);
  const total = rows.reduce((s, [, r]) => s + r.secs, 0);
  const cores = (secs) => `${(secs / wallSecs).toFixed(2)} cores`;
  const lines = rows.filter(([, r]) => r.secs > 0.005 * wallSecs)
    .map(([kind, r]) => `    ${kind.padEnd(30)} ${cores(r.secs)}  (${r.n} proc)`);
  const named = threadsBetween(a, b).filter(([, secs]) => secs > 0.005 * wallSecs)
    .map(([name, secs]) => `      ${name.padEnd(28)} ${cores(secs)}`);
  return [`    total                          ${cores(total)}`, ...lines, '    renderer threads:', ...named].join('\n');
}
