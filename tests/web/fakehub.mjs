// A fake of the calls hub's page routes for the call page's tests: one record
// per page number with its state, its scripted events (long-polled like the
// hub's), the answers of "/api/sdp", requests held forever, and every request
// the page made.
//
//   const hub = fakeHub();
//   await h.page.exposeFunction('fakeHub', hub.handle);
//   const pg = hub.page('3', {role: 'caller', ...});
//   pg.push({op: 'ring'});  pg.sdpAnswer = {error: 'busy'};  pg.hang.add('/api/end');
//   pg.requests          [{path, data, at (the page's clock)}] in order
export function fakeHub() {
  const pages = new Map();

  function page(no, state) {
    const pg = {
      state,
      requests: [],
      events: [],
      seq: 0,
      sdpAnswer: {},
      hang: new Set(),
      onSdp: null,
      wake: [],
      push(ev) {
        pg.events.push({ ...ev, seq: ++pg.seq });
        for (const w of pg.wake.splice(0)) w();
      },
      posted: (path) => pg.requests.filter((r) => r.path === path),
    };
    pages.set(String(no), pg);
    return pg;
  }

  async function handle(no, fullPath, data, at = 0) {
    const pg = pages.get(String(no));
    const url = new URL(fullPath, 'https://hub.invalid');
    if (!pg || url.searchParams.get('p') !== String(no)) return { status: 404, body: '' };
    const path = url.pathname;
    pg.requests.push({ path, data, at });
    if (pg.hang.has(path)) return { status: 0 };
    const json = (v) => ({ status: 200, body: JSON.stringify(v) });
    switch (path) {
      case '/api/state':
        return json(pg.state);
      case '/api/sdp':
        if (pg.onSdp) await pg.onSdp(data);
        return json(pg.sdpAnswer);
      case '/api/events': {
        const after = Number(url.searchParams.get('after'));
        for (;;) {
          const out = pg.events.filter((e) => e.seq > after);
          if (out.length) return json({ events: out });
          if (pg.stale) return json({ stale: true });
          await new Promise((r) => pg.wake.push(r));
        }
      }
      default:
        return json({});
    }
  }

  return { page, handle, pages };
}
