// What the page shows only for a while: the texts of its pop-up line
// (".toast") and the lines highlighted after a jump (".hl", by their
// data-key), recorded in the page as they appear, so that a check cannot
// miss one that came and went (or was replaced) between two of its looks at
// a slow page.
//
//   await context.addInitScript(recordFleeting);       // every page of the context
//   const text = await toastShown(page, 'Saved');      // or a RegExp
//   await toastsSince(page);                           // [] when none came since
//   await highlighted(page, 'm1');                     // the line m1 was highlighted
//
// The record lives as long as the document: a new page load starts an empty
// one.

// The init script: records each text put into the toast box as the page
// would show it (white space collapsed), in window.__zelvoToasts, and the
// data-key of each element that takes the class "hl", in window.__zelvoLit.
export function recordFleeting() {
  if (window !== window.top) return; // the box and the lines are the top page's
  const seen = [];
  seen.next = 0; // the first text a check has not yet taken
  const lit = [];
  Object.defineProperty(window, '__zelvoToasts', { value: seen });
  Object.defineProperty(window, '__zelvoLit', { value: lit });
  const shown = (text) => text.replace(/[ \t\n\r\f]+/g, ' ').trim();
  const take = (node) => {
    const text = shown(node.textContent || '');
    if (text) seen.push(text);
  };
  const watch = (box) => {
    take(box);
    new MutationObserver((records) => {
      for (const r of records) {
        // A text set as a whole replaces the box's children: each added
        // child is one text, even when two were set within one task.
        if (r.type === 'childList') r.addedNodes.forEach(take);
        else take(box);
      }
    }).observe(box, { childList: true, characterData: true, subtree: true });
  };
  const find = new MutationObserver(() => {
    const box = document.querySelector('.toast');
    if (!box) return;
    find.disconnect();
    watch(box);
  });
  find.observe(document, { childList: true, subtree: true });
  // A line is highlighted in place: its class changes. A class taken and
  // dropped within one task shows as the old value of the later change.
  new MutationObserver((records) => {
    for (const { target, oldValue } of records) {
      const had = (oldValue || '').split(/\s+/).includes('hl');
      if ((had || target.classList.contains('hl')) && target.dataset.key) lit.push(target.dataset.key);
    }
  }).observe(document, { attributes: true, attributeFilter: ['class'], attributeOldValue: true, subtree: true });
}

// Waits until the page has shown a toast that `want` matches (the text
// itself, or a RegExp) after the one the previous wait on this page took,
// and gives its text; that toast and every one before it are taken. Fails
// after `ms` naming what was awaited and every text shown.
export async function toastShown(page, want, ms = 30000) {
  // A RegExp goes over as its source; without g or y it keeps no state.
  const [source, flags] = want instanceof RegExp ? [want.source, want.flags.replace(/[gy]/g, '')] : [null, null];
  try {
    const found = await page.waitForFunction(
      ({ want, source, flags }) => {
        const seen = window.__zelvoToasts;
        if (!seen) return false;
        const re = source === null ? null : new RegExp(source, flags);
        for (let i = seen.next; i < seen.length; i++) {
          if (re ? re.test(seen[i]) : seen[i] === want) {
            seen.next = i + 1;
            return seen[i];
          }
        }
        return false;
      },
      { want: source === null ? String(want) : null, source, flags },
      { timeout: ms, polling: 50 },
    );
    return await found.jsonValue();
  } catch (e) {
    const seen = await page.evaluate(() => [...(window.__zelvoToasts || [])]).catch(() => '?');
    throw new Error(`no toast ${want instanceof RegExp ? want : JSON.stringify(want)} came; shown: ${JSON.stringify(seen)}\n${e.message.split('\n')[0]}`);
  }
}

// The texts the page showed after the last toast a wait took.
export function toastsSince(page) {
  return page.evaluate(() => window.__zelvoToasts.slice(window.__zelvoToasts.next));
}

// Waits until the line with data-key `key` has been highlighted since the
// page loaded. Fails after `ms` naming it and the lines that were.
export async function highlighted(page, key, ms = 30000) {
  try {
    await page.waitForFunction((key) => (window.__zelvoLit || []).includes(key), key, { timeout: ms, polling: 50 });
  } catch (e) {
    const lit = await page.evaluate(() => [...(window.__zelvoLit || [])]).catch(() => '?');
    throw new Error(`the line ${key} was not highlighted; highlighted: ${JSON.stringify(lit)}\n${e.message.split('\n')[0]}`);
  }
}
