// A call page's frame counters read in its frame worker itself, with the
// moment they were read there. The page's own way (a {stats} message and
// its answer) gives up after 1 s and hands back the counters it had before,
// so on a loaded machine a page that decrypts on could read as stalled.
//
//   const w = await frameWorker(page);      // the page's worker.js, once it runs
//   const c = await frameCounts(w);         // {enc, dec, bad, ..., at: epoch ms}

const isFrameWorker = (w) => w.url().includes('/call/worker.js');

// The page's frame worker (playwright Worker), or null while there is none.
export function frameWorker(page) {
  return page.workers().find(isFrameWorker) ?? null;
}

// The worker's counters: its answer to a {stats} message taken on its own
// thread before it reaches the page, and the worker's clock at that moment.
export function frameCounts(worker) {
  return worker.evaluate(() => {
    let got = null;
    const post = globalThis.postMessage;
    globalThis.postMessage = (m) => {
      got = m;
    };
    try {
      globalThis.onmessage({ data: { stats: 1 } });
    } finally {
      globalThis.postMessage = post;
    }
    return { ...got.stats, at: Date.now() };
  });
}
