// A stand-in for the program's session and desktop behind devhost: answers
// calls from JavaScript fixtures, records every call and pushes events.
//
//   const fake = fakeHost(h, {
//     'desk.info': {version: '1.2.3', lang: '', sysLang: 'de'},   // a value: {r: value}
//     echo: (a) => a,                                             // a function of the arguments
//     slow: async () => { await later; return 1; },
//     fail: () => { throw Object.assign(new Error('no'), {code: {k: 'ui.err.x'}}); },
//     bytes: () => ({r64: 'AAEC'}),                               // {r64}, {r} or {err} as they stand
//   });
//   fake.calls          [{m, a, b64}] in arrival order
//   fake.set(m, f)      add or replace one method
//   fake.push(ev, d)    an event of the session
//
// An unknown method is answered {err: "no such method: <m>"}.
const ANSWER_KEYS = ['r', 'r64', 'err'];

export function fakeHost(h, methods = {}) {
  const table = new Map(Object.entries(methods));
  const calls = [];
  h.onCall(async ({ m, a, b64 }) => {
    calls.push({ m, a, b64 });
    if (!table.has(m)) return { err: `no such method: ${m}` };
    const f = table.get(m);
    try {
      const v = typeof f === 'function' ? await f(a, b64) : f;
      if (v !== null && typeof v === 'object' && ANSWER_KEYS.some((k) => Object.hasOwn(v, k))) return v;
      return { r: v === undefined ? null : v };
    } catch (e) {
      return e.code ? { err: e.message, code: e.code } : { err: e.message };
    }
  });
  return {
    calls,
    set: (m, f) => table.set(m, f),
    push: (ev, d) => h.event(ev, d),
  };
}
